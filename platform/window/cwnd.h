// CObject, CWnd and CDialog of the window framework stand-in: enough for a
// hidden dialog that receives timer messages, a host's message window and a
// modal selection dialog.
#pragma once

#include "platform/window/cstring.h"
#include "platform/window/win_services.h"
#include "platform/window/win_types.h"

struct DialogTemplate;

class CObject {
 public:
  virtual ~CObject() = default;
};

class CWnd : public CObject {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  // Destroys the window if it still exists.
  ~CWnd() override;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }

  // A window with no look of its own, owned by the calling thread, whose
  // messages reach WindowProc.
  BOOL CreateMessageWindow();
  virtual BOOL DestroyWindow();

  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, void* unused = nullptr);
  BOOL KillTimer(UINT_PTR id);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;

  // Message dispatch: WM_TIMER to OnTimer, WM_COMMAND to OnCommand, everything
  // else to DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual void OnTimer(UINT_PTR id);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

  // The CWnd object of a window created through a CWnd, else null.
  static CWnd* FromHandlePermanent(HWND hwnd);

 protected:
  // Window creation shared by the derived classes.
  BOOL attach_new_window();
};

// Data exchange between a dialog and its object; the stand-in dialogs have no
// controls to exchange with.
class CDataExchange {
 public:
  explicit CDataExchange(CWnd* dialog, BOOL save) : m_pDlgWnd(dialog), m_bSaveAndValidate(save) {}
  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
};

class CDialog : public CWnd {
 public:
  CDialog() = default;
  explicit CDialog(UINT id_template, CWnd* parent = nullptr) : m_nIDTemplate(id_template), m_pParentWnd(parent) {}

  // Modeless creation from a template in the resource chain: false when the
  // template is not found or the window already exists.
  BOOL Create(UINT id_template, CWnd* parent = nullptr);
  // Runs the dialog on the calling thread until EndDialog; answers its result
  // (-1 when the template is not found).
  virtual INT_PTR DoModal();
  void EndDialog(int result);

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange* dx);
  BOOL UpdateData(BOOL save_and_validate = TRUE);

  // A modal state disables the dialog's window and ending it enables it again.
  virtual void BeginModalState();
  virtual void EndModalState();

  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  UINT GetTemplateId() const { return m_nIDTemplate; }
  // The template the window was made from (null before Create / DoModal).
  const DialogTemplate* GetTemplate() const { return template_; }
  CWnd* GetParent() const { return m_pParentWnd; }

 protected:
  UINT m_nIDTemplate = 0;
  CWnd* m_pParentWnd = nullptr;

 private:
  const DialogTemplate* template_ = nullptr;
  bool modal_running_ = false;
  int modal_result_ = 0;
};
