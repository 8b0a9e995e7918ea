// ObsClient: turns every completed epoch of the decoder's observation server
// into the host's RawObsBlock and posts it to the host window. It is also the
// clock of file replay: before it converts an epoch it passes the epoch's time
// to its time dispatcher, which the raw decoder registers with its pacing.
#pragma once

#include "platform/kernel/servers.h"
#include "timegeo/TimeDispatcher.h"

class EPO_DATA;
class QzHostTarget;
class QzRawDecoder;
class RawObsBlock;

class ObsClient : public Obs_Client {
 public:
  ObsClient(QzHostTarget* target, QzRawDecoder* raw_decoder);
  ~ObsClient() override;

  // 70: asks for one epoch; 80: converts and delivers it; anything else (130
  // included) goes to the kernel's Obs_Client.
  bool Send(Object_Server& server, CL_Mesg msg) override;

  TimeDispatcher& time_dispatcher() { return dispatcher_; }

 private:
  TimeDispatcher dispatcher_;
  QzHostTarget* target_;
  QzRawDecoder* raw_decoder_;
};

// The conversion of one epoch into a block (the block's epoch values, the
// observation types and dual-frequency flag the raw decoder gives, and every
// satellite numbered 1 to 64). Absent values (-1) become 0; Doppler changes
// sign.
void FillObsBlock(RawObsBlock& block, const EPO_DATA& epoch, QzRawDecoder& raw_decoder);
// The same with the epoch's time already read (epoch.ReadGPSTime()).
void FillObsBlock(RawObsBlock& block, const EPO_DATA& epoch, const Gps_Time& time, QzRawDecoder& raw_decoder);
