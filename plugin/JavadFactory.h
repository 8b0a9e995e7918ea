// The module's factory, registered with the host's interface manager under
// ID_JAVAD_COMPACT_FACTORY by LoadApp, and the small smart pointer through
// which the module looks the manager up.
#pragma once

#include "hostapi/host_interface.h"

// Looks interface 102 up on a host object and releases it when it goes.
template <class Interface>
class QzPtr {
 public:
  explicit QzPtr(QzUnknown* host) : interface_(nullptr), host_(host) { interface_ = Lookup(); }
  virtual Interface* Lookup() {
    return host_ != nullptr ? static_cast<Interface*>(host_->GetInterface(ID_INTERFACE_MANAGER)) : nullptr;
  }
  virtual ~QzPtr() {
    if (interface_ != nullptr) interface_->Release();
  }
  QzPtr(const QzPtr&) = delete;
  QzPtr& operator=(const QzPtr&) = delete;

  Interface* get() const { return interface_; }
  Interface* operator->() const { return interface_; }
  explicit operator bool() const { return interface_ != nullptr; }

 private:
  Interface* interface_;
  QzUnknown* host_;
};

class CJavadCompactFactory : public QzJavadCompactFactory {
 public:
  CJavadCompactFactory() = default;
  ~CJavadCompactFactory() override = default;

  void* GetInterface(int id) override;
  int Release() override;
  QzRawDecoder* CreateDecoder(int first, int second, int third) override;
  QzRawDecoder* CreateRawDecoder(int first, int second) override;
  const char* GetName() override;

  void SetHost(QzUnknown* host) { host_ = host; }

 private:
  QzUnknown* host_ = nullptr;
};

// The one factory of the module.
CJavadCompactFactory& the_factory();
// False when the module's start-up failed: the module then offers nothing.
bool module_attached();
