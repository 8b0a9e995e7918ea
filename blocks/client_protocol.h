// The notification answers every data-block client shares: 70 asks the
// server for one record, 130 is refused; 80 is the client's own work; any
// other number goes to the kernel client class.
#pragma once

#include "platform/kernel/object_server.h"

namespace client_protocol {

enum class Step { Answered, DataReady, PassOn };

// For 70 and 130 sets answer and returns Answered; 80 gives DataReady, any
// other number PassOn.
inline Step classify(Object_Server& server, CL_Mesg msg, bool& answer) {
  if (msg == CL_MAY_REQUEST) {
    server.Request(1);
    answer = true;
    return Step::Answered;
  }
  if (msg == CL_REFUSED) {
    answer = false;
    return Step::Answered;
  }
  return msg == CL_DATA_READY ? Step::DataReady : Step::PassOn;
}

}  // namespace client_protocol
