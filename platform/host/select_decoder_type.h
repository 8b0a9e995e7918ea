// CSelectDecoderType: the host library's modal receiver-model dialog.
//
// The stand-in has no screen: DoModal asks the chooser that the host program
// installed (for example a terminal prompt, or a choice given on its command
// line). The chooser gets the dialog's text and the entries in display order
// and answers the index of the chosen entry, or -1 to cancel.
//
// Answers: after DoModal, GetSelected() is the code of the chosen entry.
// When the dialog is cancelled, when no chooser is installed, or when the
// chooser answers an index that is not an entry, DoModal answers IDCANCEL and
// GetSelected() answers kNoSelection (-1, the settings' "ask the user" code:
// the model stays undecided and is asked again at the next Open).
#pragma once

#include "platform/window/cstring.h"
#include "platform/window/cwnd.h"

#include <functional>
#include <vector>

struct DecoderTypeEntry {
  CString text;
  int code;
};

using DecoderTypeChooser = std::function<int(const char* title, const std::vector<DecoderTypeEntry>& entries)>;

// Installs the process-wide chooser (an empty function removes it); answers the
// previous one.
DecoderTypeChooser SetDecoderTypeChooser(DecoderTypeChooser chooser);

class CSelectDecoderType : public CDialog {
 public:
  static constexpr int kNoSelection = -1;

  CSelectDecoderType(const CString& text, CWnd* parent = nullptr);

  void Add(const char* entry_text, int code);
  INT_PTR DoModal() override;
  int GetSelected() const { return selected_; }

  const CString& GetText() const { return text_; }
  const std::vector<DecoderTypeEntry>& GetEntries() const { return entries_; }

 private:
  CString text_;
  std::vector<DecoderTypeEntry> entries_;
  int selected_ = kNoSelection;
};
