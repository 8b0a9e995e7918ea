// The voltage client: each supply-voltage record reaches the host unchanged
// as a VoltageBlock.
#pragma once

#include "platform/kernel/servers.h"

class QzHostTarget;
class QzRawDecoder;

class VoltageClient : public Voltage_Client {
 public:
  VoltageClient(QzHostTarget* target, QzRawDecoder* raw_decoder);
  bool Send(Object_Server& server, CL_Mesg msg) override;

 private:
  QzHostTarget* target_;
  QzRawDecoder* raw_decoder_;
};
