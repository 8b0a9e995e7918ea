// The application object and the module state of the window framework
// stand-in. A host makes one CWinApp (or a class derived from it, for example
// one that also implements the block accounting interface); the module finds
// it through AfxGetModuleState()->m_pCurrentWinApp and casts it at run time.
#pragma once

#include "platform/window/cstring.h"
#include "platform/window/cwnd.h"

class CWinApp : public CObject {
 public:
  // Becomes the current application object of the module state.
  explicit CWinApp(const char* app_name = nullptr);
  // Stops being the current application object (if it still is).
  ~CWinApp() override;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  CString m_pszAppName;
  CWnd* m_pMainWnd = nullptr;
};

// One per process: the host and the loaded module share it.
struct AFX_MODULE_STATE {
  CWinApp* m_pCurrentWinApp = nullptr;
  // Heads of the run-time class list and the object factory list. An extension
  // module saves and clears them when it attaches.
  void* m_pClassInit = nullptr;
  void* m_pFactoryInit = nullptr;
};

AFX_MODULE_STATE* AfxGetModuleState();
CWinApp* AfxGetApp();
