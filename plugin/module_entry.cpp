// The module's entry point, run when the shared library is loaded and
// unloaded: extension-module start-up, the resource chain that makes dialog
// template 21399 findable, and the raw-entry hook before it.
#include "platform/window/app.h"
#include "platform/window/extension_module.h"
#include "plugin/JavadFactory.h"
#include "plugin/resource.h"

namespace {

AFX_EXTENSION_MODULE javad_module;

// An extension module must not hand the host's class and factory lists to
// its own start-up: save their heads and clear them.
void* saved_class_list = nullptr;
void* saved_factory_list = nullptr;

BOOL raw_entry(HINSTANCE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    AFX_MODULE_STATE* state = AfxGetModuleState();
    saved_class_list = state->m_pClassInit;
    saved_factory_list = state->m_pFactoryInit;
    state->m_pClassInit = nullptr;
    state->m_pFactoryInit = nullptr;
  }
  return TRUE;
}

BOOL module_entry(HINSTANCE instance, DWORD reason, void*) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      const BOOL initialised = AfxInitExtensionModule(javad_module, instance);
      // The module's own lists are taken: the host's come back.
      AFX_MODULE_STATE* state = AfxGetModuleState();
      state->m_pClassInit = saved_class_list;
      state->m_pFactoryInit = saved_factory_list;
      if (!initialised) return FALSE;
    }
      new CDynLinkLibrary(javad_module);
      return TRUE;
    case DLL_PROCESS_DETACH:
      AfxTermExtensionModule(javad_module);
      return TRUE;
    default:  // thread attach and detach: nothing
      return TRUE;
  }
}

ModuleEntryBinding binding(&kJavadModuleResources, raw_entry, module_entry);

}  // namespace

bool module_attached() { return binding.attached(); }
