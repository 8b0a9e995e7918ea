// Hand-over of a block to the host window.
#include "hostapi/delivery.h"

#include "hostapi/host_target.h"
#include "platform/window/win_services.h"

bool DeliverBlock(ADataBlock* block, QzHostTarget* target, QzRawDecoder* raw_decoder) {
  if (block == nullptr) return false;
  HWND window = target != nullptr ? target->GetWindow() : nullptr;
  // PostMessage refuses what is not (or no longer) a window: no separate
  // IsWindow check, which would take the window registry's lock once more.
  if (window != nullptr &&
      PostMessage(window, WM_DATA_BLOCK, reinterpret_cast<WPARAM>(block), reinterpret_cast<LPARAM>(raw_decoder))) {
    return true;  // the host's from now on
  }
  block->Release();
  return false;
}
