// The application object and the module state.
#include "platform/window/app.h"

namespace {
AFX_MODULE_STATE& module_state() {
  // Built on the first call, so a global CWinApp in another file can register whatever the
  // initialization order.
  static AFX_MODULE_STATE state;
  return state;
}
}  // namespace

AFX_MODULE_STATE* AfxGetModuleState() { return &module_state(); }
CWinApp* AfxGetApp() { return module_state().m_pCurrentWinApp; }

CWinApp::CWinApp(const char* app_name) : m_pszAppName(app_name) { module_state().m_pCurrentWinApp = this; }

CWinApp::~CWinApp() {
  // If A is made, then B, ending A leaves B current; ending B leaves null, not A.
  if (module_state().m_pCurrentWinApp == this) module_state().m_pCurrentWinApp = nullptr;
}
