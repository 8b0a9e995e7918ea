/*
 * Passes decoded navigation records to the host, with one client class per kind of record. Each
 * Send gives any message other than CL_DATA_READY to client_protocol::answer. On CL_DATA_READY it
 * casts the server to its own type and calls hand_on, which fetches one record, has a lambda build
 * the block, delivers that block and returns the record. What differs between the kinds sits in
 * the lambdas: almanacs are rescaled first, and some GLONASS ephemerides yield no block.
 */
#include "blocks/nav_clients.h"

#include "blocks/client_protocol.h"
#include "hostapi/delivery.h"
#include "platform/host/nav_blocks.h"

namespace {

constexpr double kNanoseconds = 1e-9;
constexpr std::uint16_t kOldestFullWeek = 1000;  // almanac weeks below this are 10-bit
constexpr std::uint16_t kWeekCycle = 1024;

// Takes one record from the server, lets make_block build the block (null:
// none), delivers it and gives the record back.
template <class Server, class Record, class MakeBlock>
void hand_on(Server& server, Record* (Server::*get)(), void (Server::*free)(Record*&), QzHostTarget* target,
             QzRawDecoder* raw_decoder, MakeBlock make_block) {
  // Get and free arrive as member pointers, so this one body serves all the server types. One call
  // handles one record at most.
  Record* record = (server.*get)();
  if (record == nullptr) return;
  // A null block skips only the delivery. The record goes back on both paths, and not before the
  // block has been built from it.
  if (ADataBlock* block = make_block(record)) DeliverBlock(block, target, raw_decoder);
  (server.*free)(record);
}

}  // namespace

// --- AlmClient ---

AlmClient::AlmClient(QzHostTarget* target, QzRawDecoder* raw_decoder)
    : Object("AlmClient"),
      Client_Server("AlmClient"),
      Alm_Client("AlmClient"),
      target_(target),
      raw_decoder_(raw_decoder) {}

bool AlmClient::Send(Object_Server& server, CL_Mesg msg) {
  // The static_cast below is not checked at run time, so a data message must come from an
  // Alm_Server. The other clients depend on their own server type in the same way.
  if (msg != CL_DATA_READY) return client_protocol::answer<Alm_Client>(*this, server, msg);
  hand_on(static_cast<Alm_Server&>(server), &Alm_Server::Get_Alm, &Alm_Server::Free_Alm, target_, raw_decoder_,
          [](almanac* r) -> ADataBlock* {
            // The decoder keeps the clock terms in ns; the host takes seconds.
            r->clock_offset *= kNanoseconds;
            r->clock_drift *= kNanoseconds;
            // Week 5 becomes 1029 and 999 becomes 2023, while 1000 to 1023 stay as they are. The
            // sum is computed as int, hence the cast back to 16 bits.
            if (r->week < kOldestFullWeek) r->week = static_cast<std::uint16_t>(r->week + kWeekCycle);
            return new RawAlmBlock(r);
          });
  // True means the message was handled; it is also the answer when the server had no record to
  // give.
  return true;
}

// --- EphClient ---

EphClient::EphClient(QzHostTarget* target, QzRawDecoder* raw_decoder)
    : Object("EphClient"),
      Client_Server("EphClient"),
      Eph_Client("EphClient"),
      target_(target),
      raw_decoder_(raw_decoder) {}

bool EphClient::Send(Object_Server& server, CL_Mesg msg) {
  if (msg != CL_DATA_READY) return client_protocol::answer<Eph_Client>(*this, server, msg);
  // Ephemerides need no change of units or week here, so the lambda only wraps the record.
  hand_on(static_cast<Eph_Server&>(server), &Eph_Server::Get_Eph, &Eph_Server::Free_Eph, target_, raw_decoder_,
          [](KeplerData* r) -> ADataBlock* { return new RawEphBlock(r); });
  return true;
}

// --- EphGloClient ---

EphGloClient::EphGloClient(QzHostTarget* target, QzRawDecoder* raw_decoder)
    : Object("EphGloClient"),
      Client_Server("EphGloClient"),
      Glo_Eph_Client("EphGloClient"),
      target_(target),
      raw_decoder_(raw_decoder) {}

bool EphGloClient::Send(Object_Server& server, CL_Mesg msg) {
  if (msg != CL_DATA_READY) return client_protocol::answer<Glo_Eph_Client>(*this, server, msg);
  hand_on(static_cast<Glo_Eph_Server&>(server), &Glo_Eph_Server::Get_Glo_Eph, &Glo_Eph_Server::Free_Glo_Eph, target_,
          raw_decoder_, [](GlonassEph* r) -> ADataBlock* {
            // Without the GPS-UTC offset the reference time is not GPS time.
            if (r->leap_seconds == 0) return nullptr;
            // Reached only with a nonzero offset. The null returned above makes hand_on drop the
            // record without a delivery but still free it.
            return new RawEphGloBlock(r);
          });
  return true;
}

// --- IonoClient ---

IonoClient::IonoClient(QzHostTarget* target, QzRawDecoder* raw_decoder)
    : Object("IonoClient"),
      Client_Server("IonoClient"),
      IONO_Client("IonoClient"),
      target_(target),
      raw_decoder_(raw_decoder) {}

bool IonoClient::Send(Object_Server& server, CL_Mesg msg) {
  if (msg != CL_DATA_READY) return client_protocol::answer<IONO_Client>(*this, server, msg);
  // The ionosphere parameters go into the block as the server gave them.
  hand_on(static_cast<IONO_Server&>(server), &IONO_Server::Get_IONO, &IONO_Server::Free_IONO, target_, raw_decoder_,
          [](IONOT* r) -> ADataBlock* { return new IonoRawBlock(r); });
  return true;
}

// --- UTCClient ---

UTCClient::UTCClient(QzHostTarget* target, QzRawDecoder* raw_decoder)
    : Object("UTCClient"),
      Client_Server("UTCClient"),
      UTC_Client("UTCClient"),
      target_(target),
      raw_decoder_(raw_decoder) {}

bool UTCClient::Send(Object_Server& server, CL_Mesg msg) {
  if (msg != CL_DATA_READY) return client_protocol::answer<UTC_Client>(*this, server, msg);
  // UTC parameters likewise pass unchanged, and the record is freed after delivery.
  hand_on(static_cast<UTC_Server&>(server), &UTC_Server::Get_UTC, &UTC_Server::Free_UTC, target_, raw_decoder_,
          [](UTCT* r) -> ADataBlock* { return new UTCTimeBlock(r); });
  return true;
}
