// Hand-over of a finished block to the host, shared by every client.
#pragma once

#include "hostapi/ADataBlock.h"

class QzHostTarget;
class QzRawDecoder;

// Asks the target (when there is one) for its window; if that is a window,
// posts WM_DATA_BLOCK with the block and the raw decoder: the host then owns
// the block and the module must not touch it again. Otherwise (no target, no
// window, refused post) the block is released at once. True when posted.
bool DeliverBlock(ADataBlock* block, QzHostTarget* target, QzRawDecoder* raw_decoder);

// Recovers the two message parameters on the host side.
inline ADataBlock* BlockFromMessage(WPARAM wParam) { return reinterpret_cast<ADataBlock*>(wParam); }
inline QzRawDecoder* RawDecoderFromMessage(LPARAM lParam) { return reinterpret_cast<QzRawDecoder*>(lParam); }
