/*
 * Wraps each voltage record it is given in a VoltageBlock, delivers that and returns the record to
 * its server; messages other than data-ready get the shared answers.
 */
#include "blocks/VoltageClient.h"

#include "blocks/client_protocol.h"
#include "hostapi/delivery.h"
#include "platform/host/nav_blocks.h"

VoltageClient::VoltageClient(QzHostTarget* target, QzRawDecoder* raw_decoder)
    : Object("VoltageClient"),
      Client_Server("VoltageClient"),
      Voltage_Client("VoltageClient"),
      target_(target),
      raw_decoder_(raw_decoder) {}

bool VoltageClient::Send(Object_Server& server, CL_Mesg msg) {
  if (msg != CL_DATA_READY) return client_protocol::answer<Voltage_Client>(*this, server, msg);
  Voltage_Server& voltages = static_cast<Voltage_Server&>(server);
  Voltage_Data* record = voltages.Get_Voltage();
  if (record == nullptr) return true;
  DeliverBlock(new VoltageBlock(record), target_, raw_decoder_);
  // Freed last, because the block is built from the record.
  voltages.Free_Voltage(record);
  return true;
}
