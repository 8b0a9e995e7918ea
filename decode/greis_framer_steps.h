// The steps of the framer (greis_framer.h), written as templates over the
// decoder that takes the records: included by the one file that instantiates
// them with the decoder (javad_framing.cpp), so that the steps and the
// decoder's length check and body handling are compiled together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode/greis_framer.h"
#include "platform/kernel/Error_Handler.h"

namespace greis {
// The framer's own helpers and report lines.
namespace framing {

// Source lines of the framing's reports.
constexpr int kLineBadStateOn70 = 849;
constexpr int kLineIdBytesMissing = 869;
constexpr int kLineBadLengthChar = 920;
constexpr int kLineBodyShort = 933;
constexpr int kLineBadStateOn80 = 1040;

constexpr int kMsgBadState = 215;
constexpr int kMsgBadLengthChar = 2005;

constexpr char kLineEnd = '\n';

inline Error_Handler& report_at(int line) { return Error_Handler::Set(kReportSource, line); }

// The value of each byte as a hexadecimal digit, -1 for the others: one load
// per length digit instead of three range tests.
struct HexDigits {
  signed char value[256];
};
constexpr HexDigits make_hex_digits() {
  HexDigits t{};
  for (int c = 0; c < 256; ++c) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    t.value[c] = static_cast<signed char>(v);
  }
  return t;
}
constexpr HexDigits kHexDigits = make_hex_digits();

// c: a byte, or -1 when none came.
inline int hex_digit_value(int c) { return static_cast<unsigned>(c) < 256 ? kHexDigits.value[c] : -1; }

// The first line end in [p + at, p + n) (at < n), or null, as memchr finds
// it: sixteen bytes compared at once, the last ones among the sixteen that
// end the range, so that no load leaves it (memchr searches a range shorter
// than that). Inline: line search passes over every record the table does
// not know, mostly a few dozen bytes long.
inline const unsigned char* find_line_end(const unsigned char* p, long at, long n) {
#if defined(__SSE2__)
  constexpr long kLanes = 16;
  if (n >= kLanes) {
    const __m128i line_end = _mm_set1_epi8(kLineEnd);
    const auto hits_at = [&](long from) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_end)));
    };
    for (; at + kLanes <= n; at += kLanes) {
      const unsigned hits = hits_at(at);
      if (hits != 0) return p + at + __builtin_ctz(hits);
    }
    if (at == n) return nullptr;
    // Lane t of the last sixteen is byte n - 16 + t: those before `at` are
    // shifted out.
    const unsigned hits = hits_at(n - kLanes) >> (kLanes - (n - at));
    return hits != 0 ? p + at + __builtin_ctz(hits) : nullptr;
  }
#endif
  return static_cast<const unsigned char*>(std::memchr(p + at, kLineEnd, static_cast<std::size_t>(n - at)));
}

// The framing's reads within the server's own delivery on this thread: the
// server's inline reads of its buffer, no lock, no virtual call.
struct DeliveredReads {
  Byte_Server& server;
  bool sync(unsigned char c) { return server.DeliveredSync(c); }
  long bytes(void* destination, long n) { return server.DeliveredBytes(destination, n); }
  // The two id bytes, taken one by one into registers (a two-byte copy to
  // memory read back as one word would stall on store forwarding).
  long id(char (&id)[2]) {
    long got = 0;
    while (got < 2 && server.DeliveredAvail() > 0) id[got++] = static_cast<char>(server.DeliveredByte());
    return got;
  }
  unsigned short byte() { return server.DeliveredByte(); }
  void unget(unsigned char c) { server.DeliveredUnGet(c); }
  void request(long n) { server.DeliveryRequest(n); }
};

// The same through the server's virtual calls: another kind of server, or a
// call from outside a delivery.
struct ServerReads {
  Byte_Server& server;
  bool sync(unsigned char c) { return server.Sync_Byte(c); }
  long bytes(void* destination, long n) { return server.GetNBytes(destination, n); }
  long id(char (&id)[2]) { return server.GetNBytes(id, 2); }
  unsigned short byte() { return server.GetByte(); }
  void unget(unsigned char c) { server.UnGetByte(c); }
  void request(long n) { server.Request(n); }
};

}  // namespace framing

template <class Row>
template <class Records>
void GreisFramer<Row>::framer_send(Byte_Server& from, CL_Mesg msg, Records& records) {
  const bool direct = from.InOwnDelivery();
  if (direct && msg == CL_DATA_READY) {
    // While the delivery would answer at once with the next 80 (the bytes
    // asked for are there, no pause, still our server), that 80 is handled
    // here: the same steps in the same order, without one virtual call and
    // thread check per state of the record.
    // Whether a pause is wanted is looked at before each step: by the first
    // step itself, then by DeliveryGoesOn after each step.
    bool no_pause_seen = false;
    while ((parseState == SEEK_LINE && take_usual_record(from, records, no_pause_seen)) ||
           take_from_ring(from, records)) {
      if (!from.DeliveryGoesOn(&records)) return;
      from.DeliveryRequest(0);
      no_pause_seen = true;
    }
  }
  if (direct) {
    framing::DeliveredReads reads{from};
    if (msg == CL_DATA_READY) {
      on_data_ready(reads, records);
    } else {
      on_may_request(reads, records);
    }
  } else {
    framing::ServerReads reads{from};
    if (msg == CL_DATA_READY) {
      on_data_ready(reads, records);
    } else {
      on_may_request(reads, records);
    }
  }
}

template <class Row>
bool GreisFramer<Row>::take_id(Header& h, char c0, char c1) const {
  Row* const row = row_of(rows_, c0, c1);
  if (row != nullptr) {
    h.row = row;
    h.length = 0;
    h.state = READ_LEN1;
    return true;
  }
  if (c0 != framing::kLineEnd) h.state = SEEK_LINE;
  return false;
}

template <class Row>
bool GreisFramer<Row>::take_length_digit(Header& h, std::int16_t c) {
  h.length *= 16;
  if (c == framing::kLineEnd) {
    h.state = READ_ID;  // a new record may start here
    return true;
  }
  const int v = framing::hex_digit_value(c);
  if (v >= 0) {
    h.length += static_cast<std::uint32_t>(v);
    h.state += 1;
    return true;
  }
  h.state = SEEK_LINE;
  return false;
}

template <class Row>
template <class Records>
void GreisFramer<Row>::report_bad_length_char(std::int16_t c, Records& records) {
  framing::report_at(framing::kLineBadLengthChar)
      .Print_Out(ST_ERROR, ERR_STREAM, CST(framing::kMsgBadLengthChar), records.GetName(), c, c, c);
}

// Each step taken here is exactly the step the general way would take on
// its 80 (same bytes taken, same reports, same state, same request); what is
// saved is the round trip through the delivery between them.
template <class Row>
template <class Records>
bool GreisFramer<Row>::take_from_ring(Byte_Server& from, Records& records) {
  switch (parseState) {
    case SEEK_LINE:
    case READ_ID:
    case READ_LEN1:
    case READ_LEN2:
    case READ_LEN3:
      return take_header_from_run(from, records);
    case READ_BODY: {
      // The body at once: handed over where it lies when the run of the ring
      // holds all of it (the decoder copies it into receiveBuffer before it
      // does anything else: no byte can reach the ring while its own
      // delivery runs), else copied across the end of the ring first.
      const std::uint32_t length = recordLength;
      if (length > kReceiveBufferSize || from.DeliveredAvail() < static_cast<long>(length)) return false;
      parseState = SEEK_LINE;
      long run;
      const unsigned char* const body = from.DeliveredRun(run);
      if (run >= static_cast<long>(length)) {
        from.DeliveredSkip(static_cast<long>(length));
        records.take_body(body);
      } else {
        from.DeliveredBytes(receiveBuffer, static_cast<long>(length));
        records.take_body(receiveBuffer);
      }
      framing::DeliveredReads reads{from};
      request_for_state(reads);
      return true;
    }
    default:
      return false;
  }
}

// The usual records straight from the run of the ring: line search (a
// record the table does not know is passed over up to the next line end, as
// the header steps below do), then a known id, three length digits, the
// length check and the body where it lies: what the general way does over
// six 80s and a 70, with the same reports and requests. Whatever is not that
// (no line end in the run, a length digit that is none, an empty body, a body
// beyond the run) is left to the general way at the line end before it, in
// line search: the state the general way is in there. Left out is a look at
// the pause between the header and the body, which only another thread can
// ask for there; the delivery stops after this step instead.
template <class Row>
template <class Records>
bool GreisFramer<Row>::take_usual_record(Byte_Server& from, Records& records, bool no_pause_seen) {
  constexpr long kHeaderBytes = 6;  // line end, id, three length digits
  if (!no_pause_seen && from.DeliveryPauseWanted()) return false;
  long n;
  const unsigned char* const p = from.DeliveredRun(n);
  long at = 0;  // the next byte of line search
  for (;;) {
    if (at >= n) break;
    if (p[at] != framing::kLineEnd) {
      const unsigned char* const hit = framing::find_line_end(p, at, n);
      if (hit == nullptr) break;
      at = hit - p;
    }
    if (n - at <= kHeaderBytes) break;
    const unsigned char* const h = p + at;
    Row* const row = row_of(rows_, static_cast<char>(h[1]), static_cast<char>(h[2]));
    if (row == nullptr) {
      // A pair that names no row: after two line ends the second one begins
      // the next try, else line search goes on from the pair's second byte.
      at += h[1] == framing::kLineEnd ? 1 : 2;
      continue;
    }
    const int d0 = framing::kHexDigits.value[h[3]];
    const int d1 = framing::kHexDigits.value[h[4]];
    const int d2 = framing::kHexDigits.value[h[5]];
    if ((d0 | d1 | d2) < 0) break;
    const auto length = static_cast<std::uint32_t>(d0 << 8 | d1 << 4 | d2);
    // An empty body is taken on the 70 itself (on_may_request).
    if (length == 0 || length > static_cast<std::uint32_t>(n - at - kHeaderBytes)) break;
    currentEntry = row;
    recordLength = length;
    // The header and, when the length passes, the body are passed over in
    // one step (the length check does not read the ring).
    const bool passes = records.check_length(row, length);
    from.DeliveredSkip(at + kHeaderBytes + (passes ? static_cast<long>(length) : 0));
    if (passes) records.take_body(h + kHeaderBytes);
    // Back in line search, as after almost every record: one byte.
    from.DeliveryRequest(parseState == SEEK_LINE ? 1 : bytes_wanted());
    return true;
  }
  if (at == 0) return false;
  from.DeliveredSkip(at);
  from.DeliveryRequest(bytes_wanted());
  return true;
}

// The header steps straight from the run of the ring, one after another while
// the run holds the bytes the next one asks for: the usual record has its
// whole header there and is at its body after one call. The first step is the
// current 80's; each further one stands for a following 80 that the delivery
// would send at once, so none is taken here when a pause is wanted (the
// general way then takes the current step alone), and none after a step that
// reports. Line search looks for the newline within the run (as the line
// search's own look does, the run being where it looks first), also after a
// pair that names no row: a record the table does not know is passed over
// here up to the next line end. Only when the run holds no newline does line
// search go the general way, which searches the whole ring.
template <class Row>
template <class Records>
bool GreisFramer<Row>::take_header_from_run(Byte_Server& from, Records& records) {
  long n;
  const unsigned char* const p = from.DeliveredRun(n);
  if (from.DeliveryPauseWanted()) return false;
  Header h = header();
  long at = 0;
  for (;;) {
    if (h.state == SEEK_LINE) {
      if (at >= n) break;
      const void* hit = p[at] == framing::kLineEnd
                            ? p + at
                            : std::memchr(p + at, framing::kLineEnd, static_cast<std::size_t>(n - at));
      if (hit == nullptr) break;  // the general way searches on, into the rest of the ring
      at = static_cast<const unsigned char*>(hit) - p + 1;
      h.state = READ_ID;
    }
    if (h.state == READ_ID) {
      if (n - at < 2) break;
      const bool named = take_id(h, static_cast<char>(p[at]), static_cast<char>(p[at + 1]));
      at += named ? 2 : 1;   // the second byte of a pair that names no row is left for the next try
      if (!named) continue;  // line search (newline + byte: again an id, the byte may begin it)
    }
    while (h.state >= READ_LEN1 && h.state <= READ_LEN3 && at < n) {
      const auto c = static_cast<std::int16_t>(p[at++]);
      if (!take_length_digit(h, c)) {
        set_header(h);
        from.DeliveredSkip(at);
        report_bad_length_char(c, records);
        framing::DeliveredReads reads{from};
        request_for_state(reads);
        return true;
      }
    }
    if (h.state != READ_ID) break;  // else a newline stood in place of a length digit
  }
  if (at == 0) return false;
  set_header(h);
  from.DeliveredSkip(at);
  if (parseState == READ_BODY) {
    // The 70 that the delivery sends next, while bytes are there and no
    // pause is wanted: the length check and the body's request.
    from.DeliveryRequest(0);
    if (from.DeliveredAvail() > 0 && !from.DeliveryPauseWanted()) {
      framing::DeliveredReads reads{from};
      on_may_request(reads, records);
    }
  } else {
    framing::DeliveredReads reads{from};
    request_for_state(reads);
  }
  return true;
}

// On 80 the bytes the state asked for are taken. When the next state's answer
// to 70 would be a bare request (line search, id, length digits), the request
// is made here at once: the same bytes are asked for, without the round trip
// through 70.
template <class Row>
template <class Reads, class Records>
void GreisFramer<Row>::on_data_ready(Reads& from, Records& records) {
  switch (parseState) {
    case SEEK_LINE:
      if (from.sync(framing::kLineEnd)) parseState = READ_ID;
      break;
    case READ_ID: {
      char id[2];
      if (from.id(id) < 2) {
        framing::report_at(framing::kLineIdBytesMissing)
            .Print_Out(ST_ERROR, ERR_STREAM, "GetNBytes(..,%d) failed in %s", 2, records.GetName());
        parseState = SEEK_LINE;
      } else {
        Header h = header();
        const bool named = take_id(h, id[0], id[1]);
        set_header(h);
        if (!named) from.unget(static_cast<unsigned char>(id[1]));
      }
      break;
    }
    case READ_LEN1:
    case READ_LEN2:
    case READ_LEN3: {
      const auto c = static_cast<std::int16_t>(from.byte());
      Header h = header();
      const bool digit = take_length_digit(h, c);
      set_header(h);
      if (!digit) report_bad_length_char(c, records);
      break;
    }
    case READ_BODY:
      read_body(from, records);
      break;
    default:
      framing::report_at(framing::kLineBadStateOn80)
          .Print_Out(ST_WARNING, ERR_INTERNAL, CST(framing::kMsgBadState), parseState);
      parseState = SEEK_LINE;
      break;
  }
  request_for_state(from);
}

template <class Row>
template <class Reads, class Records>
void GreisFramer<Row>::on_may_request(Reads& from, Records& records) {
  if (parseState == READ_BODY) {
    if (!records.check_length(currentEntry, recordLength)) {
      parseState = SEEK_LINE;
      from.request(bytes_wanted());
    } else if (recordLength > 0) {
      from.request(bytes_wanted());
    } else {
      // An empty body needs no bytes: a request for none would leave the
      // server nothing to announce, so the body is taken at once.
      read_body(from, records);
      from.request(bytes_wanted());
    }
    return;
  }
  if (bytes_wanted() > 0) {
    from.request(bytes_wanted());
    return;
  }
  framing::report_at(framing::kLineBadStateOn70)
      .Print_Out(ST_ERROR, ERR_INTERNAL, CST(framing::kMsgBadState), parseState);
  parseState = SEEK_LINE;
}

template <class Row>
template <class Reads, class Records>
void GreisFramer<Row>::read_body(Reads& from, Records& records) {
  parseState = SEEK_LINE;
  const std::uint32_t length = recordLength;
  // recordLength holds three hexadecimal digits at most (<= 4095), but the
  // buffer bound is checked here as well: this runs once per record.
  if (length > kReceiveBufferSize || from.bytes(receiveBuffer, static_cast<long>(length)) < static_cast<long>(length)) {
    framing::report_at(framing::kLineBodyShort)
        .Print_Out(ST_ERROR, ERR_OBS_DATA, "Could not get %u-Bytes from Server", length);
    return;
  }
  records.take_body(receiveBuffer);
}

}  // namespace greis
