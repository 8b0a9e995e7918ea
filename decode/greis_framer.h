// The framing of a GREIS byte stream: finds records after line ends, reads
// the two-character id (looked up in the index of the message table), the
// three hexadecimal length digits and the body into the receive buffer.
//
// The framer is driven by its byte server's request protocol: on 70 it says
// how many bytes it wants next (bytes_wanted: 1 while it searches a line end,
// 2 for the id, 1 per length digit, then the whole body at once), on 80 it
// takes them. Any failure returns it to line search, so the rest of the line
// is skipped and the next record is searched after the next newline.
//
// The decoder built on it (the Records of framer_send) checks the length of
// a record once its header is read (check_length, on the 70 that asks for
// the body) and takes the body (take_body(bytes)): bytes are the body's, in
// receiveBuffer already or still in the ring of the server, from where
// take_body first copies them into receiveBuffer; the framer never looks
// into a body. Within its server's own delivery the framer reads the
// server's ring directly: header steps straight from the run of the ring
// while it holds their bytes, a body where it lies in the run or copied
// across the ring end. The header steps themselves (take_id,
// take_length_digit) are the same however their bytes were read.
//
// Row is the message-table row; the framer uses its two-character `id`.
#pragma once

#include <cstdint>

#include "platform/kernel/Byte_Server.h"
#include "platform/kernel/Object.h"

// The steps of the usual record, taken on every record, are compiled into
// their caller.
#if defined(__GNUC__)
#define GREIS_FRAMER_INLINE __attribute__((always_inline)) inline
#else
#define GREIS_FRAMER_INLINE inline
#endif

namespace greis {

// The source of every report of the decoder, the framer's included.
constexpr const char* kReportSource = "DECODE\\JAVAD_Base";

// The index of the message table: for each of the 65536 two-byte ids, 1 + its
// row, or 0 when it has none. One table per process (a plain array: a shared
// library with template or inline static data could not be unloaded).
extern unsigned char framer_row_index[256 * 256];

template <class Row>
class GreisFramer {
 public:
  // Parse states (value 2 is not used).
  enum { SEEK_LINE = 0, READ_ID = 1, READ_LEN1 = 3, READ_LEN2 = 4, READ_LEN3 = 5, READ_BODY = 6 };
  // The receive buffer's size (an enumerator: no object a shared library would
  // have to keep).
  enum : unsigned { kReceiveBufferSize = 4096 };

  // The table lookup: the row of the id c0 c1 in `rows` (the table that was
  // indexed), null when it has none or was not indexed yet. One load per
  // record.
  static Row* row_of(Row* rows, char c0, char c1) {
    const unsigned r = framer_row_index[id_key(c0, c1)];
    return r == 0 ? nullptr : rows + (r - 1);
  }
  // Indexes the `count` rows of a table (at most 255) in their order.
  static void index_rows(const Row* rows, int count);

 protected:
  // rows: the message table, indexed before the first record comes.
  explicit GreisFramer(Row* rows)
      : parseState(SEEK_LINE), currentEntry(nullptr), recordLength(0), dataSetCount(0), receiveBuffer{}, rows_(rows) {}

  // Messages 70 and 80 of the byte server `from`. Records: the decoder, with
  // check_length(row, length), take_body(bytes) and GetName().
  template <class Records>
  void framer_send(Byte_Server& from, CL_Mesg msg, Records& records);

  // How many bytes the state asks for next: 1 while searching a line end (and
  // in the unused state 2), 2 for the id, 1 per length digit, the body length
  // in READ_BODY; 0 for any other state.
  long bytes_wanted() const {
    switch (parseState) {
      case SEEK_LINE:
      case 2:
      case READ_LEN1:
      case READ_LEN2:
      case READ_LEN3:
        return 1;
      case READ_ID:
        return 2;
      case READ_BODY:
        return static_cast<long>(recordLength);
      default:
        return 0;
    }
  }

  int parseState;                                      // SEEK_LINE ...
  Row* currentEntry;                                   // row of the record being read, null when none
  std::uint32_t recordLength;                          // L while reading; then the body length without checksum
  std::uint32_t dataSetCount;                          // data sets of the record being read
  std::uint8_t receiveBuffer[kReceiveBufferSize + 1];  // body of the current record (+1: terminator)

 private:
  static unsigned id_key(char c0, char c1) {
    return static_cast<unsigned>(static_cast<unsigned char>(c0)) << 8 | static_cast<unsigned char>(c1);
  }

  // The header steps, each given the bytes its state asked for. They work
  // on a Header, the part of the state a header changes, so that the steps
  // of a whole header in the ring's run are taken on values held apart from
  // the buffers.
  struct Header {
    int state;             // parseState
    Row* row;              // currentEntry
    std::uint32_t length;  // recordLength
  };
  Header header() const { return Header{parseState, currentEntry, recordLength}; }
  void set_header(const Header& h) {
    parseState = h.state;
    currentEntry = h.row;
    recordLength = h.length;
  }
  // The id pair: true when it names a row (on to the length digits); false
  // when not, and then its second byte is not taken: it may begin the next
  // try (after two newlines in a row the pair newline + first id character
  // is no id, and the state stays READ_ID).
  GREIS_FRAMER_INLINE bool take_id(Header& h, char c0, char c1) const;
  // One length digit (c is -1 when the input ended without one): a newline
  // in its place starts a new id read. False when c is neither, and the state
  // is back at line search (the caller reports it, report_bad_length_char).
  GREIS_FRAMER_INLINE static bool take_length_digit(Header& h, std::int16_t c);
  template <class Records>
  void report_bad_length_char(std::int16_t c, Records& records);

  // The steps within the server's own delivery, straight from its ring:
  // false when the current 80 cannot be handled so (the general way below
  // takes it).
  template <class Records>
  GREIS_FRAMER_INLINE bool take_from_ring(Byte_Server& from, Records& records);
  template <class Records>
  GREIS_FRAMER_INLINE bool take_header_from_run(Byte_Server& from, Records& records);
  // The usual record in line search: a line end, a known id, three length
  // digits and the body, all in the run of the ring, taken in one step (the
  // steps the general way takes on it, without the state between them).
  // False, with nothing taken, for anything else. no_pause_seen: the caller
  // has just found that no pause is wanted (else this step looks).
  template <class Records>
  GREIS_FRAMER_INLINE bool take_usual_record(Byte_Server& from, Records& records, bool no_pause_seen);

  // The general way, through Reads (the server's inline reads within its own
  // delivery, or its virtual calls).
  template <class Reads, class Records>
  void on_data_ready(Reads& from, Records& records);
  template <class Reads, class Records>
  GREIS_FRAMER_INLINE void on_may_request(Reads& from, Records& records);
  template <class Reads, class Records>
  void read_body(Reads& from, Records& records);
  // After 80: the request of the next state when it is a bare one (line
  // search, id, length digits); the body's is made on 70, after its length
  // check.
  template <class Reads>
  void request_for_state(Reads& from) const {
    if (parseState != READ_BODY && bytes_wanted() > 0) from.request(bytes_wanted());
  }

  Row* rows_;
};

}  // namespace greis
