/*
 * Feeds raw messages into a correction state that lasts from one message to the next, and builds a
 * fresh block from that whole state each time. Send takes the record, bounds its length and
 * returns it to the server; Process does the decoding and also writes to the state when it drops a
 * satellite.
 */
#include "blocks/WAASClient.h"

#include "blocks/client_protocol.h"
#include "hostapi/delivery.h"
#include "platform/host/nav_blocks.h"

WAASClient::WAASClient(QzHostTarget* target, QzRawDecoder* raw_decoder)
    : Object("WAASClient"),
      Client_Server("WAASClient"),
      WAAS_Client("WAASClient"),
      target_(target),
      raw_decoder_(raw_decoder) {}

WAASData* WAASClient::Process(const unsigned char* record, std::size_t length) {
  waas::RecordView message;
  if (!waas::read_record(record, length, message)) return nullptr;
  state_.apply(message);  // whatever the outcome, the block shows the state

  WAASData* block = new WAASData(message.time, message.number, state_.block_time);
  block->SetMessage(message.type);
  // The mask is a list filled from the front: its first kNoValue ends the loop, while a missing
  // indicator skips just that satellite.
  for (int k = 0; k < waas::kMaskSize && state_.mask[k] != waas::kNoValue; ++k) {
    if (state_.udrei[k] == waas::kNoValue) continue;
    // When Add refuses, the limit check must be skipped too, since the last entry would then
    // belong to an earlier satellite.
    if (!block->Add(state_.mask[k], state_.udrei[k], waas::fast_correction_metres(state_.fast_correction[k]),
                    state_.degradation[k])) {
      continue;
    }
    // The value of the entry just added: past the limit, the satellite stays
    // out of later blocks until a correction message sets its indicator again.
    if (block->EntryValue(block->EntryCount() - 1) > kEntryValueLimit) state_.udrei[k] = waas::kNoValue;
  }
  return block;
}

bool WAASClient::Send(Object_Server& server, CL_Mesg msg) {
  if (msg != CL_DATA_READY) return client_protocol::answer<WAAS_Client>(*this, server, msg);
  WAAS_Server& messages = static_cast<WAAS_Server&>(server);
  WAAS_Data* record = messages.Get_WAAS();
  if (record == nullptr) return true;
  // A negative length would become huge as size_t, so it counts as 0.
  std::size_t length = record->length < 0 ? 0 : static_cast<std::size_t>(record->length);
  if (length > sizeof record->data) length = sizeof record->data;
  if (WAASData* block = Process(record->data, length)) DeliverBlock(block, target_, raw_decoder_);
  messages.Free_WAAS(record);
  return true;
}
