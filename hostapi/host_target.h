// The host target: what a host hands to a raw decoder's Attach so that its
// clients can find the window that receives the data blocks.
#pragma once

#include "platform/window/win_types.h"

class QzHostTarget {
 public:
  // A name for reports and diagnostics; the module does not rely on it.
  virtual const char* GetTargetName() { return ""; }
  // The window that receives WM_DATA_BLOCK (null: blocks are released).
  virtual HWND GetWindow() = 0;

 protected:
  virtual ~QzHostTarget() = default;
};
