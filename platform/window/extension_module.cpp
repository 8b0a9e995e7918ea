// Extension-module start-up and the resource chain.
#include "platform/window/extension_module.h"

#include "platform/window/app.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {
// Keeps a process-wide list of the modules whose resources can be searched, and runs a module's
// entry points at load and unload. AfxInitExtensionModule must fill the state first, since a
// CDynLinkLibrary copies its handles from there and then adds itself to the list. Each access to
// the list holds the chain's mutex.
struct ResourceChain {
  std::mutex mutex;
  std::vector<CDynLinkLibrary*> libraries;  // in chaining order
};
ResourceChain& chain() {
  static ResourceChain* instance = new ResourceChain;  // outlives every module
  return *instance;
}
}  // namespace

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HINSTANCE instance) {
  if (instance == nullptr) return FALSE;
  // A repeated call succeeds and keeps what the first one recorded.
  if (state.bInitialized) return TRUE;
  AFX_MODULE_STATE* module_state = AfxGetModuleState();
  state.hModule = instance;
  state.hResource = instance;
  state.pFirstSharedClass = module_state->m_pClassInit;
  state.pFirstSharedFactory = module_state->m_pFactoryInit;
  state.bInitialized = TRUE;
  return TRUE;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL) {
  std::vector<CDynLinkLibrary*> ours;
  {
    ResourceChain& c = chain();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (CDynLinkLibrary* library : c.libraries) {
      if (library->m_hModule == state.hModule) ours.push_back(library);
    }
  }
  // Deleted after the lock is released: the destructor takes the same mutex and erases from the
  // list that the loop above walks.
  for (CDynLinkLibrary* library : ours) delete library;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL system)
    : m_hModule(state.hModule), m_hResource(state.hResource), m_bSystem(system) {
  ResourceChain& c = chain();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.libraries.push_back(this);
}

CDynLinkLibrary::~CDynLinkLibrary() {
  ResourceChain& c = chain();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.libraries.erase(std::remove(c.libraries.begin(), c.libraries.end(), this), c.libraries.end());
}

const DialogTemplate* AfxFindDialogTemplate(UINT id) {
  ResourceChain& c = chain();
  std::lock_guard<std::mutex> lock(c.mutex);
  // Newest first: when two modules hold the same id, the one chained later wins.
  for (auto it = c.libraries.rbegin(); it != c.libraries.rend(); ++it) {
    const ModuleResources* resources = (*it)->m_hResource;
    if (resources == nullptr) continue;
    for (int i = 0; i < resources->dialog_count; ++i) {
      // Points into the module's own table, so it outlasts the lock but not that table.
      if (resources->dialogs[i].id == id) return &resources->dialogs[i];
    }
  }
  return nullptr;
}

ModuleEntryBinding::ModuleEntryBinding(HINSTANCE instance, DllEntryPoint raw_entry, DllEntryPoint entry)
    : instance_(instance), entry_(entry) {
  // When raw_entry fails, entry is not called and attached_ stays false, so the destructor sends
  // no detach.
  if (raw_entry != nullptr && !raw_entry(instance, DLL_PROCESS_ATTACH, nullptr)) return;
  attached_ = entry != nullptr && entry(instance, DLL_PROCESS_ATTACH, nullptr);
}

ModuleEntryBinding::~ModuleEntryBinding() {
  if (attached_) entry_(instance_, DLL_PROCESS_DETACH, nullptr);
}
