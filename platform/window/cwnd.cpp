// CWnd and CDialog of the window framework stand-in.
#include "platform/window/cwnd.h"

#include "platform/window/extension_module.h"

namespace window_detail {
// Ties CWnd objects to the window services and runs dialogs on top of them. attach_new_window
// registers the object with a new window, so a message dispatched to that handle comes back
// through SendMessage into WindowProc, which passes timers to OnTimer and commands to OnCommand.
// In a dialog OnCommand leads to OnOK or OnCancel, and these call EndDialog, whose flag ends the
// loop in DoModal. A non-null m_hWnd keeps an object from being given a second window.
HWND create_for(CWnd* wnd);
CWnd* permanent_of(HWND hwnd);
void forget_wnd(HWND hwnd);
}  // namespace window_detail

CWnd::~CWnd() {
  if (m_hWnd != nullptr) {
    // The derived parts are gone: messages of the dying window must not reach
    // their handlers any more.
    window_detail::forget_wnd(m_hWnd);
    ::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
  }
}

BOOL CWnd::attach_new_window() {
  if (m_hWnd != nullptr) return FALSE;
  m_hWnd = window_detail::create_for(this);
  return m_hWnd != nullptr ? TRUE : FALSE;
}

BOOL CWnd::CreateMessageWindow() { return attach_new_window(); }

BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  HWND hwnd = m_hWnd;
  // WM_DESTROY is sent during this call, so m_hWnd is cleared only afterwards and handlers can
  // still use it.
  const BOOL done = ::DestroyWindow(hwnd);
  m_hWnd = nullptr;
  return done;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, void* unused) { return ::SetTimer(m_hWnd, id, elapse, unused); }
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessage(m_hWnd, message, wParam, lParam);
}
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessage(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wParam));
      return 0;
    case WM_COMMAND:
      if (OnCommand(wParam, lParam)) return 0;
      break;
    default:
      break;
  }
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT, WPARAM, LPARAM) { return 0; }
void CWnd::OnTimer(UINT_PTR id) { DefWindowProc(WM_TIMER, id, 0); }
BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }

CWnd* CWnd::FromHandlePermanent(HWND hwnd) { return window_detail::permanent_of(hwnd); }

BOOL CDialog::Create(UINT id_template, CWnd* parent) {
  if (m_hWnd != nullptr) return FALSE;
  const DialogTemplate* found = AfxFindDialogTemplate(id_template);
  if (found == nullptr) return FALSE;
  m_nIDTemplate = id_template;
  m_pParentWnd = parent;
  if (!attach_new_window()) return FALSE;
  // Set before OnInitDialog, so that GetTemplate already answers there.
  template_ = found;
  OnInitDialog();
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  if (m_hWnd != nullptr) return -1;
  const DialogTemplate* found = AfxFindDialogTemplate(m_nIDTemplate);
  if (found == nullptr) return -1;
  if (!attach_new_window()) return -1;
  template_ = found;
  if (m_pParentWnd != nullptr) m_pParentWnd->EnableWindow(FALSE);
  // Set before OnInitDialog, so that an EndDialog called from there keeps the loop from starting.
  modal_running_ = true;
  modal_result_ = IDCANCEL;
  OnInitDialog();
  // The modal loop pumps every window of this thread until EndDialog.
  while (modal_running_) {
    MSG msg;
    // FALSE here means 50 ms without a message, not an end; the flag is then looked at again.
    if (::GetMessage(&msg, nullptr, 50)) ::DispatchMessage(&msg);
  }
  if (m_pParentWnd != nullptr) m_pParentWnd->EnableWindow(TRUE);
  // Clears m_hWnd, without which a second DoModal would answer -1.
  DestroyWindow();
  return modal_result_;
}

// Only ends the loop; the window itself is destroyed by DoModal, so a dialog made with Create
// keeps its window.
void CDialog::EndDialog(int result) {
  modal_result_ = result;
  modal_running_ = false;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL save_and_validate) {
  CDataExchange dx(this, save_and_validate);
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::BeginModalState() { EnableWindow(FALSE); }
void CDialog::EndModalState() { EnableWindow(TRUE); }

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
  // The command id is the low 16 bits: 0x00030001 gives 1.
  switch (static_cast<int>(wParam & 0xFFFF)) {
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      OnCancel();
      return TRUE;
    default:
      return FALSE;
  }
}
