/*
 * Answers a data-ready message by taking one met record, parsing its text into a met block and
 * reading a weather or tilt block out of that, delivered in that order. Other messages go to the
 * shared protocol answers.
 */
#include "blocks/MetClient.h"

#include "blocks/client_protocol.h"
#include "hostapi/delivery.h"

MetClient::MetClient(QzHostTarget* target, QzRawDecoder* raw_decoder)
    : Object("MetClient"),
      Client_Server("MetClient"),
      Met_Client("MetClient"),
      target_(target),
      raw_decoder_(raw_decoder) {}

bool MetClient::Send(Object_Server& server, CL_Mesg msg) {
  if (msg != CL_DATA_READY) return client_protocol::answer<Met_Client>(*this, server, msg);
  Met_Server& met = static_cast<Met_Server&>(server);
  Met_Data* record = met.getMet();
  if (record == nullptr) return true;
  // The array's size bounds the read, so a text filling the field without a zero byte stays within
  // it.
  if (MetTiltData* text_block = ParseMetText(record->text, sizeof record->text, record->week)) {
    // Decoded before the met block is posted: once posted it is the host's.
    ADataBlock* decoded = ParseMetSentence(text_block);
    DeliverBlock(text_block, target_, raw_decoder_);
    if (decoded != nullptr) {
      if (dynamic_cast<WeatherData*>(decoded) != nullptr || dynamic_cast<TiltData*>(decoded) != nullptr) {
        DeliverBlock(decoded, target_, raw_decoder_);  // released when not posted
      } else {
        decoded->Delete();
      }
    }
  }
  // Malformed text also ends here, so a record taken is handed back either way.
  met.Free_Met(record);
  return true;
}
