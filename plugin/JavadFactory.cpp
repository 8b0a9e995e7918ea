// The factory and LoadApp.
#include "plugin/JavadFactory.h"

#include "plugin/CJavadRaw.h"

namespace {
// Has static storage, so the pointer registered with the host stays valid while the module is
// loaded, and nothing deletes it.
CJavadCompactFactory factory_instance;
}  // namespace

CJavadCompactFactory& the_factory() { return factory_instance; }

void* CJavadCompactFactory::GetInterface(int) { return nullptr; }

// Only withdraws the registration; the factory object lives on. Without a host or manager it
// returns -1.
int CJavadCompactFactory::Release() {
  QzPtr<QzInterMan> manager(host_);
  if (!manager) return -1;
  manager->UnregisterObject(ID_JAVAD_COMPACT_FACTORY, this);
  return 0;
}

QzRawDecoder* CJavadCompactFactory::CreateDecoder(int first, int second, int) {
  return CreateRawDecoder(first, second);
}

// Both arguments are ignored. The first constructor argument is true here and false in
// create_full_raw_decoder.
QzRawDecoder* CJavadCompactFactory::CreateRawDecoder(int, int) {
  CJavadRaw* raw = new CJavadRaw(true, nullptr);
  raw->CreateNotifyWindow(host_);
  return raw;
}

const char* CJavadCompactFactory::GetName() { return "Javad compact"; }

// Checks the manager and the module's start-up before registering, so a failure leaves the factory
// without a host.
extern "C" __attribute__((visibility("default"))) int LoadApp(QzUnknown* host) {
  QzPtr<QzInterMan> manager(host);
  if (!manager || !module_attached()) return -1;
  factory_instance.SetHost(host);
  manager->RegisterObject(ID_JAVAD_COMPACT_FACTORY, &factory_instance);
  manager->Release();
  return 0;
}

extern "C" __attribute__((visibility("default"))) QzRawDecoder* create_full_raw_decoder(QzUnknown* host) {
  if (!module_attached()) return nullptr;
  CJavadRaw* raw = new CJavadRaw(false, nullptr);
  raw->CreateNotifyWindow(host);
  return raw;
}
