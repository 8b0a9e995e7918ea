// The decoder's reports that the host counts: the epochs it throws away and
// the receiver clock steps it sees. Found by source and line (the texts are
// the decoder's and may change; where they are made does not).
#pragma once

#include "platform/kernel/Error_Handler.h"

namespace greis_host {

enum class DecoderReport {
  kOther,
  kIncompleteEpoch,  // an epoch ended without every record it needs: discarded
  kRecordTwice,      // a measurement record came twice in one epoch: discarded
  kClockJump,        // the receiver clock stepped by whole milliseconds
};

DecoderReport classify_report(const ReportRecord& record);

// The step of a clock-jump report in milliseconds ("%d ms jump on ..."); 0
// when the text holds none.
int clock_jump_ms(const ReportRecord& record);

}  // namespace greis_host
