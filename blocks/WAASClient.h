// The WAAS client: keeps the SBAS correction state that the raw messages
// build up (blocks/waas_corrections.h) and after every message hands the host
// a WAASData block with the fast correction of every masked satellite whose
// UDRE indicator is valid. A satellite whose entry value exceeds 200.0 stays
// out of later blocks until a correction message sets its indicator again.
#pragma once

#include "blocks/waas_corrections.h"
#include "platform/kernel/servers.h"

class QzHostTarget;
class QzRawDecoder;
class WAASData;

class WAASClient : public WAAS_Client {
 public:
  static constexpr double kEntryValueLimit = 200.0;

  WAASClient(QzHostTarget* target, QzRawDecoder* raw_decoder);
  bool Send(Object_Server& server, CL_Mesg msg) override;

  // The state, for tests and diagnostics.
  const waas::CorrectionState& state() const { return state_; }

  // Applies one record to the state and builds its block; null when the
  // record is too short to hold a message type.
  WAASData* Process(const unsigned char* record, std::size_t length);

 private:
  QzHostTarget* target_;
  QzRawDecoder* raw_decoder_;
  waas::CorrectionState state_;
};
