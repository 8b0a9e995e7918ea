// CSelectDecoderType: the receiver-model choice, answered by the host's chooser.
#include "platform/host/select_decoder_type.h"

#include <mutex>
#include <utility>

namespace {
std::mutex chooser_mutex;
// A function-local static is built on first use, so a chooser installed while other globals are
// still being initialised finds it ready. Callers hold chooser_mutex while they use the reference.
DecoderTypeChooser& installed_chooser() {
  static DecoderTypeChooser chooser;
  return chooser;
}
}  // namespace

DecoderTypeChooser SetDecoderTypeChooser(DecoderTypeChooser chooser) {
  std::lock_guard<std::mutex> lock(chooser_mutex);
  DecoderTypeChooser previous = std::move(installed_chooser());
  installed_chooser() = std::move(chooser);
  return previous;
}

CSelectDecoderType::CSelectDecoderType(const CString& text, CWnd* parent) : CDialog(0, parent), text_(text) {}

void CSelectDecoderType::Add(const char* entry_text, int code) {
  entries_.push_back(DecoderTypeEntry{CString(entry_text), code});
}

INT_PTR CSelectDecoderType::DoModal() {
  selected_ = kNoSelection;
  DecoderTypeChooser chooser;
  {
    // The chooser is copied under the lock and called after its release, so it may itself call
    // SetDecoderTypeChooser; chooser_mutex is not recursive.
    std::lock_guard<std::mutex> lock(chooser_mutex);
    chooser = installed_chooser();
  }
  if (!chooser) return IDCANCEL;
  if (m_pParentWnd != nullptr) m_pParentWnd->EnableWindow(FALSE);
  const int index = chooser(text_, entries_);
  if (m_pParentWnd != nullptr) m_pParentWnd->EnableWindow(TRUE);
  // With three entries only 0 to 2 pass; -1 or 3 cancels and leaves selected_ at kNoSelection.
  if (index < 0 || index >= static_cast<int>(entries_.size())) return IDCANCEL;
  selected_ = entries_[static_cast<std::size_t>(index)].code;
  return IDOK;
}
