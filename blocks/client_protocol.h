// The notification answers every data-block client shares: 70 asks the
// server for one record, 130 is refused; 80 is the client's own work; any
// other number goes to the kernel client class.
#pragma once

#include "platform/kernel/object_server.h"

#include <type_traits>

namespace client_protocol {

// The answer to every message but 80 (CL_DATA_READY) for a client derived
// from the kernel client class KernelClient. KernelClient is named by the
// caller, never deduced: deduced from the client itself, the pass-on would
// call the client's own Send again.
template <class KernelClient>
bool answer(std::remove_reference_t<KernelClient>& client, Object_Server& server, CL_Mesg msg) {
  if (msg == CL_MAY_REQUEST) {
    server.Request(1);
    return true;
  }
  if (msg == CL_REFUSED) return false;
  return client.KernelClient::Send(server, msg);
}

}  // namespace client_protocol
