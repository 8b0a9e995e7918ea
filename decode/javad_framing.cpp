// GREIS record framing and the message table.
//
// The framing is a small state machine driven by the byte server: on 70 it
// asks for exactly the bytes its state needs (1 while searching a line end, 2
// for the id, 1 per length digit, then the whole body at once), on 80 it
// consumes them. Any failure returns it to line search, so the rest of the
// line is skipped and the next record is searched after the next newline.
// Handlers only ever see a checked body at receiveBuffer[0].
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "decode/JAVAD_Base.h"
#include "decode/greis_checksum.h"
#include "platform/kernel/Error_Handler.h"

namespace {

using greis::kReportSource;

// Source lines of the framing's reports.
constexpr int kLineNoRowAtLengthCheck = 788;
constexpr int kLineTooLong = 796;
constexpr int kLinePartialDataSet = 809;
constexpr int kLineNoSetsTooLong = 813;
constexpr int kLineLengthened = 815;
constexpr int kLineSetsOverLimit = 825;
constexpr int kLineSetCountDiffers = 835;
constexpr int kLineBadStateOn70 = 849;
constexpr int kLineIdBytesMissing = 869;
constexpr int kLineBadLengthChar = 920;
constexpr int kLineBodyShort = 933;
constexpr int kLineNoRowAfterBody = 940;
constexpr int kLineChecksumTooShort = 949;
constexpr int kLineChecksumMismatch = 981;
constexpr int kLineTwiceInEpoch = 999;
constexpr int kLineHandlerFailedEpoch = 1013;
constexpr int kLineHandlerFailed = 1031;
constexpr int kLineBadStateOn80 = 1040;
constexpr int kLineMessageFormat = 2459;  // four reports, lines 2459 .. 2462

constexpr int kMsgBadState = 215;
constexpr int kMsgPartialDataSet = 2003;
constexpr int kMsgNoSetsTooLong = 2004;
constexpr int kMsgBadLengthChar = 2005;
constexpr int kMsgChecksum = 2006;
constexpr int kMsgHandlerFailed = 2007;
constexpr int kMsgTooLong = 2016;
constexpr int kMsgSetCountDiffers = 2188;

Error_Handler& report_at(int line) { return Error_Handler::Set(kReportSource, line); }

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

constexpr JAVAD_Base::data_flag flag(std::uint32_t bits) { return static_cast<JAVAD_Base::data_flag>(bits); }

// Records whose body later firmware has lengthened by appending fields (the
// GLONASS almanac and ephemeris, the GPS time, the dilutions of precision):
// the fields the table knows lead the body unchanged.
constexpr char kLengthenedIds[][2] = {{'N', 'E'}, {'N', 'A'}, {'G', 'T'}, {'D', 'P'}};

// The signal-to-noise bits of the measurement masks, one per band.
constexpr std::uint32_t kSnrBits = 0x70000;
constexpr unsigned kSnrFirstBit = 16;
constexpr unsigned kSnrFineShift = 3;  // the fine form's bits follow the whole-dB form's
constexpr unsigned kSnrWholeForms = 0x7;  // snr_form_bit of the whole-dB rows lies within

// body / set_size (1 without data sets). Most set sizes are small powers of
// two: a shift, without a division and without a jump on the size.
inline std::uint32_t data_set_count(std::uint32_t body, std::uint32_t set_size) {
  static constexpr signed char kShift[9] = {-1, 0, 1, -1, 2, -1, -1, -1, 3};
  if (set_size == 0) return 1;
  const int shift = set_size < 9 ? kShift[set_size] : -1;
  return shift >= 0 ? body >> shift : body / set_size;
}

int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

extern "C" int compare_rows(const void* a, const void* b) {
  return JAVAD_Base::command_tabelle_compare(static_cast<const JAVAD_Base::command_entry*>(a),
                                             static_cast<const JAVAD_Base::command_entry*>(b));
}

// Direct index beside the sorted table, built by the first sort: for each of
// the 65536 two-byte ids, 1 + its row in the sorted table, or 0 when the id
// has none. Every record is looked up, so the lookup is one load.
unsigned char row_of_id[256 * 256];

inline unsigned id_key(char c0, char c1) {
  return static_cast<unsigned>(static_cast<unsigned char>(c0)) << 8 | static_cast<unsigned char>(c1);
}

}  // namespace

const char* const JAVAD_Base::Name = "JAVAD_Base";
const unsigned JAVAD_Base::size_of_checksum[3] = {0, 1, 2};
const unsigned long JAVAD_Base::COM_SPEED[JAVAD_Base::MAX_COM_SPEED] = {4800,  9600,   19200,  38400,
                                                                        57600, 115200, 230400, 460800};

int JAVAD_Base::command_tabelle_size = 0;

// The rows are grouped by family here; command_tabelle_init sorts them by id
// once, and every lookup and walk uses the sorted order.
//  handler, id, setSize, baseSize, checkSetCount, mask, checksumKind, epochRecord, shortName, description
// clang-format off
JAVAD_Base::command_entry JAVAD_Base::command_tabelle[65] = {
    // time, date and epoch structure
    {&JAVAD_Base::ReceiverDate, {'R', 'D'}, 0, 7, false, flag(0x1), 1, false, "GPS-Week", "Receiver Date"},
    {&JAVAD_Base::ReceiverTime, {'~', '~'}, 0, 4, false, flag(0x2), 1, false, "GPS-Sec", "Receiver Time"},
    {&JAVAD_Base::GPS_Time, {'G', 'T'}, 0, 6, false, flag(0x3), 1, false, "Week/Sec", "GPS-Time"},
    {&JAVAD_Base::EpochEndTime, {':', ':'}, 0, 4, false, flag(0x2), 1, false, "End Time", "End of Epoch Time"},
    {&JAVAD_Base::EpochEnd, {'|', '|'}, 0, 0, false, flag(0), 1, false, "End Epo", "End of Epoch"},
    {&JAVAD_Base::Event, {'=', '='}, 1, 0, false, flag(0), 1, false, "Event", "Event"},
    // satellite list
    {&JAVAD_Base::SatellitesIndex, {'S', 'I'}, 1, 0, false, flag(0x4), 1, false, "index", "Satellites Index"},
    {&JAVAD_Base::GlonassSatellitesNumbers, {'N', 'N'}, 1, 0, false, flag(0x8), 1, false, "Freq",
     "GLONASS Satellites Numbers"},
    {&JAVAD_Base::Elevation, {'E', 'L'}, 1, 0, true, flag(0x100000), 1, true, "Elev", "Satellites Elevation"},
    {&JAVAD_Base::Azimuth, {'A', 'Z'}, 1, 0, true, flag(0x200000), 1, true, "Azim", "Satellites Azimuth"},
    {&JAVAD_Base::CA_Code_Tracking_Time, {'T', 'C'}, 2, 0, true, flag(0x80000), 1, true, "LLI",
     "CA Code Tracking Time (LLI)"},
    // code
    {&JAVAD_Base::CA_Code, {'R', 'C'}, 8, 0, true, flag(0x10), 1, true, "CA -Code", "C/A  Code Measurement"},
    {&JAVAD_Base::L1P_Code, {'R', '1'}, 8, 0, true, flag(0x20), 1, true, "L1P-Code", "L1 P Code Measurement"},
    {&JAVAD_Base::L2P_Code, {'R', '2'}, 8, 0, true, flag(0x40), 1, true, "L2P-Code", "L2 P Code Measurement"},
    {&JAVAD_Base::CA_Code_Int, {'r', 'c'}, 4, 0, true, flag(0x10), 1, true, "CA -Code",
     "C/A  Code Measurement (int)"},
    {&JAVAD_Base::L1P_Code_Int, {'r', '1'}, 4, 0, true, flag(0x20), 1, true, "L1P-Code",
     "L1 P Code Measurement (int)"},
    {&JAVAD_Base::L2P_Code_Int, {'r', '2'}, 4, 0, true, flag(0x40), 1, true, "L2P-Code",
     "L2 P Code Measurement (int)"},
    {&JAVAD_Base::L1P_Code_Delta, {'1', 'R'}, 4, 0, true, flag(0x20), 1, true, "L1P-Code",
     "L1 P Code Measurement Delta"},
    {&JAVAD_Base::L2P_Code_Delta, {'2', 'R'}, 4, 0, true, flag(0x40), 1, true, "L2P-Code",
     "L2 P Code Measurement Delta"},
    {&JAVAD_Base::L1P_Code_Int_Delta, {'1', 'r'}, 2, 0, true, flag(0x20), 1, true, "L1P-Code",
     "L1 P Code Measurement Delta (int)"},
    {&JAVAD_Base::L2P_Code_Int_Delta, {'2', 'r'}, 2, 0, true, flag(0x40), 1, true, "L2P-Code",
     "L2 P Code Measurement Delta (int)"},
    // code smoothing corrections
    {&JAVAD_Base::CA_Code_Smooth_Correction, {'C', 'C'}, 6, 0, true, flag(0x80), 1, true, "CA -Code",
     "C/A  Code Smooth Correction"},
    {&JAVAD_Base::L1P_Code_Smooth_Correction, {'C', '1'}, 6, 0, true, flag(0x100), 1, true, "L1P-Code",
     "L1 P Code Smooth Correction"},
    {&JAVAD_Base::L2P_Code_Smooth_Correction, {'C', '2'}, 6, 0, true, flag(0x200), 1, true, "L2P-Code",
     "L2 P Code Smooth Correction"},
    {&JAVAD_Base::CA_Code_Int_Smooth_Correction, {'c', 'c'}, 2, 0, true, flag(0x80), 1, true, "CA -Code",
     "C/A  Code Smooth Correction (int)"},
    {&JAVAD_Base::L1P_Code_Int_Smooth_Correction, {'c', '1'}, 2, 0, true, flag(0x100), 1, true, "L1P-Code",
     "L1 P Code Smooth Correction (int)"},
    {&JAVAD_Base::L2P_Code_Int_Smooth_Correction, {'c', '2'}, 2, 0, true, flag(0x200), 1, true, "L2P-Code",
     "L2 P Code Smooth Correction (int)"},
    // phase
    {&JAVAD_Base::CA_Phase, {'P', 'C'}, 8, 0, true, flag(0x400), 1, true, "CA -Phase", "C/A Phase Measurements"},
    {&JAVAD_Base::L1P_Phase, {'P', '1'}, 8, 0, true, flag(0x800), 1, true, "L1P-Phase", "L1  Phase Measurements"},
    {&JAVAD_Base::L2P_Phase, {'P', '2'}, 8, 0, true, flag(0x1000), 1, true, "L2P-Phase", "L2  Phase Measurements"},
    {&JAVAD_Base::CA_Phase_Int, {'p', 'c'}, 4, 0, true, flag(0x400), 1, true, "CA -Phase",
     "C/A Phase Measurements (int)"},
    {&JAVAD_Base::L1P_Phase_Int, {'p', '1'}, 4, 0, true, flag(0x800), 1, true, "L1P-Phase",
     "L1  Phase Measurements (int)"},
    {&JAVAD_Base::L2P_Phase_Int, {'p', '2'}, 4, 0, true, flag(0x1000), 1, true, "L2P-Phase",
     "L2  Phase Measurements (int)"},
    {&JAVAD_Base::CA_Phase_Delta, {'C', 'P'}, 4, 0, true, flag(0x400), 1, true, "CA -Phase",
     "C/A Phase Measurements Delta"},
    {&JAVAD_Base::L1P_Phase_Delta, {'1', 'P'}, 4, 0, true, flag(0x800), 1, true, "L1P-Phase",
     "L1  Phase Measurements Delta"},
    {&JAVAD_Base::L2P_Phase_Delta, {'2', 'P'}, 4, 0, true, flag(0x1000), 1, true, "L2P-Phase",
     "L2  Phase Measurements Delta"},
    {&JAVAD_Base::CA_Phase_Int_Delta, {'c', 'p'}, 4, 0, true, flag(0x400), 1, true, "CA -Phase",
     "C/A Phase Measurements Delta (int)"},
    {&JAVAD_Base::L1P_Phase_Int_Delta, {'1', 'p'}, 4, 0, true, flag(0x800), 1, true, "L1P-Phase",
     "L1  Phase Measurements Delta (int)"},
    {&JAVAD_Base::L2P_Phase_Int_Delta, {'2', 'p'}, 4, 0, true, flag(0x1000), 1, true, "L2P-Phase",
     "L2  Phase Measurements Delta (int)"},
    // Doppler and signal-to-noise
    {&JAVAD_Base::CA_Doppler, {'D', 'C'}, 4, 0, true, flag(0x2000), 1, true, "CA -Dopp", "CA  Doppler Measurements"},
    {&JAVAD_Base::L1P_Doppler, {'D', '1'}, 4, 0, true, flag(0x4000), 1, true, "L1P-Dopp", "L1  Doppler Measurements"},
    {&JAVAD_Base::L2P_Doppler, {'D', '2'}, 4, 0, true, flag(0x8000), 1, true, "L2P-Dopp", "L2  Doppler Measurements"},
    {&JAVAD_Base::CA_Energy_Potential, {'E', 'C'}, 1, 0, true, flag(0x10000), 1, true, "CA -SNR",
     "C/A Energy Potential (SNR)"},
    {&JAVAD_Base::L1P_Energy_Potential, {'E', '1'}, 1, 0, true, flag(0x20000), 1, true, "L1P-SNR",
     "L1P Energy Potential (SNR)"},
    {&JAVAD_Base::L2P_Energy_Potential, {'E', '2'}, 1, 0, true, flag(0x40000), 1, true, "L2P-SNR",
     "L2P Energy Potential (SNR)"},
    {&JAVAD_Base::CA_Energy_Potential_Fine, {'C', 'E'}, 1, 0, true, flag(0x10000), 1, true, "CA -SNR",
     "C/A Energy Potential (SNR, fine)"},
    {&JAVAD_Base::L1P_Energy_Potential_Fine, {'1', 'E'}, 1, 0, true, flag(0x20000), 1, true, "L1P-SNR",
     "L1P Energy Potential (SNR, fine)"},
    {&JAVAD_Base::L2P_Energy_Potential_Fine, {'2', 'E'}, 1, 0, true, flag(0x40000), 1, true, "L2P-SNR",
     "L2P Energy Potential (SNR, fine)"},
    // navigation messages
    {&JAVAD_Base::GPS_Almanac, {'G', 'A'}, 0, 46, false, flag(0), 1, false, "GPS-Alm", "GPS Almanac"},
    {&JAVAD_Base::GPS_Ephemeris, {'G', 'E'}, 0, 122, false, flag(0), 1, false, "GPS-Eph", "GPS Ephemeris"},
    {&JAVAD_Base::GLN_Almanac, {'N', 'A'}, 0, 45, false, flag(0), 1, false, "GLN-Alm", "GLO Almanac"},
    {&JAVAD_Base::GLN_Ephemeris, {'N', 'E'}, 0, 79, false, flag(0), 1, false, "GLN-Eph", "GLO Ephemeris"},
    {&JAVAD_Base::IONO, {'I', 'O'}, 0, 38, false, flag(0), 1, false, "IONO", "IONO Ionospheric Parameters"},
    {&JAVAD_Base::UTC2GPS, {'U', 'O'}, 0, 23, false, flag(0), 1, false, "UTC2GPS", "UTC Universal Coordinated Time"},
    // position
    {&JAVAD_Base::Cartesian_Position, {'P', 'O'}, 0, 29, false, flag(0), 1, false, "Pos", "Cartesian Position"},
    {&JAVAD_Base::Position_And_Velocity, {'P', 'V'}, 0, 45, false, flag(0), 1, false, "Pos/Velo",
     "Cartesian Position and Velocity"},
    {&JAVAD_Base::Satellite_Navigation_Status, {'S', 'S'}, 1, 1, false, flag(0), 1, false, "Nav.Stat",
     "Satellite navigation status"},
    // accepted and skipped
    {&JAVAD_Base::Ignore, {'D', 'P'}, 13, 0, false, flag(0), 1, false, "GDOP", "Dilutions of precision (GDOP)"},
    {&JAVAD_Base::Ignore, {'T', 'O'}, 8, 0, false, flag(0), 1, false, "CLKerr", "Receiver Time to Base Time Offset"},
    {&JAVAD_Base::Ignore, {'D', 'O'}, 4, 0, false, flag(0), 1, false, "CLKDrift",
     "Derivation of Receiver Time Offset"},
    {&JAVAD_Base::MessageFormat, {'M', 'F'}, 0, 7, false, flag(0), 2, false, "Format",
     "Messages Format and Identifier"},
    // replies (text, no checksum)
    {&JAVAD_Base::ASCII_Reply, {'R', 'E'}, 1, 0, false, flag(0), 0, false, "Reply", "Receiver Reply"},
    {&JAVAD_Base::ASCII_Error, {'E', 'R'}, 1, 0, false, flag(0), 0, false, "Error", "Receiver Error"},
    {&JAVAD_Base::ASCII_Echo, {'>', '>'}, 1, 0, false, flag(0), 0, false, "Error", "Echo Data"},
    // terminating row
    {&JAVAD_Base::Ignore, {'\0', '\0'}, 0, 0, false, flag(0), 0, false, nullptr, nullptr},
};
// clang-format on

int JAVAD_Base::command_tabelle_compare(const command_entry* a, const command_entry* b) {
  for (int i = 0; i < 2; ++i) {
    const auto ca = static_cast<unsigned char>(a->id[i]);
    const auto cb = static_cast<unsigned char>(b->id[i]);
    if (ca < cb) return -1;
    if (ca > cb) return 1;
  }
  return 0;
}

void JAVAD_Base::command_tabelle_init() {
  // Decoders may be constructed on several threads; the table is sorted once.
  static std::mutex sort_lock;
  std::lock_guard<std::mutex> guard(sort_lock);
  if (command_tabelle_size >= 1) return;
  int rows = 0;
  while (command_tabelle[rows].description != nullptr) ++rows;
  std::qsort(command_tabelle, static_cast<std::size_t>(rows), sizeof(command_entry), compare_rows);
  static_assert(sizeof command_tabelle / sizeof command_tabelle[0] < 256, "the index holds rows in one byte");
  std::memset(row_of_id, 0, sizeof row_of_id);
  for (int r = 0; r < rows; ++r)
    row_of_id[id_key(command_tabelle[r].id[0], command_tabelle[r].id[1])] = static_cast<unsigned char>(r + 1);
  command_tabelle_size = rows;
}

JAVAD_Base::command_entry* JAVAD_Base::Find_Command(const char* id) {
  if (id == nullptr || command_tabelle_size < 1) return nullptr;
  const unsigned row = row_of_id[id_key(id[0], id[1])];
  return row == 0 ? nullptr : &command_tabelle[row - 1];
}

const char* JAVAD_Base::description_of(const char* id) {
  const command_entry* row = Find_Command(id);
  return row && row->description ? row->description : id;
}

char* JAVAD_Base::missing_records(std::uint32_t missing, char* text, std::size_t size) {
  if (text == nullptr || size == 0) return text;
  std::size_t used = 0;
  text[0] = '\0';
  auto append = [&](const char* s) {
    for (; *s != '\0' && used + 1 < size; ++s) text[used++] = *s;
    text[used] = '\0';
  };
  bool any = false;
  for (int r = 0; r < command_tabelle_size && missing != 0; ++r) {
    const command_entry& row = command_tabelle[r];
    // The fine signal-to-noise rows share bits and short names with their
    // whole-dB twins, which name the band (the lists read as they always did).
    if ((row.mask & missing) == 0 || snr_form_bit(row) > kSnrWholeForms) continue;
    if (any) append(", ");
    append(row.shortName);
    any = true;
    missing &= ~static_cast<std::uint32_t>(row.mask);
  }
  return text;
}

bool JAVAD_Base::Ignore() { return true; }

int JAVAD_Base::max_Sats() { return static_cast<int>(MAX_SATS); }

bool JAVAD_Base::IsInheritedFrom(const char* name) const {
  if (is_class_name(name, Name)) return true;
  return GPS_GLONASS_Decoder::IsInheritedFrom(name);
}

// The steps of well-formed records within the server's own delivery: a
// record header (line end, known id, three length digits) that lies in one
// run of the buffer, a body that is all there. Each either takes its step
// completely, exactly as the general way would step by step (same bytes
// consumed, same reports, same state, same request), or changes nothing and
// answers false; everything else (a header split by the end of the ring or
// of the input, damage) goes the general way.
struct JAVAD_Base::UsualSteps {
#if defined(__GNUC__)
  __attribute__((always_inline))
#endif
  static bool data_ready(JAVAD_Base& d, Byte_Server& from) {
    switch (d.parseState) {
      case SEEK_LINE:
        return whole_header(d, from, 1);
      case READ_ID:
        return whole_header(d, from, 0);
      case READ_BODY: {
        const std::uint32_t length = d.recordLength;
        if (length > kReceiveBufferSize || from.DeliveredAvail() < static_cast<long>(length)) return false;
        d.parseState = SEEK_LINE;
        from.DeliveredBytes(d.receiveBuffer, static_cast<long>(length));
        d.take_body();
        request_for_state(d.parseState, from);
        return true;
      }
      default:
        return false;
    }
  }
  // The steps from line search (`line_end` 1) or from the id (0) up to the
  // body, taken in one when the newline, a known id and three length digits
  // lie in one run of the buffer and no pause is wanted: the steps one by one
  // would each find their bytes there and go on at once. Ends as the last
  // length digit's step does.
#if defined(__GNUC__)
  __attribute__((always_inline))
#endif
  static bool whole_header(JAVAD_Base& d, Byte_Server& from, long line_end) {
    constexpr long kHeader = 5;  // two id characters, three length digits
    long run;
    const unsigned char* p = from.DeliveredRun(run);
    if (run < line_end + kHeader || (line_end != 0 && p[0] != '\n')) return false;
    p += line_end;
    const unsigned r = row_of_id[id_key(static_cast<char>(p[0]), static_cast<char>(p[1]))];
    const int h0 = hex_digit_value(p[2]);
    const int h1 = hex_digit_value(p[3]);
    const int h2 = hex_digit_value(p[4]);
    if (r == 0 || (h0 | h1 | h2) < 0 || from.DeliveryPauseWanted()) return false;
    from.DeliveredSkip(line_end + kHeader);
    d.currentEntry = &command_tabelle[r - 1];
    d.recordLength = static_cast<std::uint32_t>(h0 << 8 | h1 << 4 | h2);
    d.parseState = READ_BODY;
    from.DeliveryRequest(0);
    if (from.DeliveredAvail() > 0 && !from.DeliveryPauseWanted()) {
      DeliveredReads reads{from};
      d.on_may_request(reads);
    }
    return true;
  }
  // After 80: the request of the next state when it is a bare one (line
  // search, id, length digits); the body's is made on 70, after its length
  // check.
  template <class Reads>
  static void request_for_state(int state, Reads& from) {
    switch (state) {
      case SEEK_LINE:
      case READ_LEN1:
      case READ_LEN2:
      case READ_LEN3:
        from.request(1);
        break;
      case READ_ID:
        from.request(2);
        break;
      default:
        break;
    }
  }
  static void request_for_state(int state, Byte_Server& from) {
    DeliveredReads reads{from};
    request_for_state(state, reads);
  }
};

bool JAVAD_Base::Send(Byte_Server& from, CL_Mesg msg) {
  if (msg != CL_DATA_READY && msg != CL_MAY_REQUEST) return GPS_GLONASS_Decoder::Send(from, msg);
  const bool direct = from.InOwnDelivery();
  if (direct && msg == CL_DATA_READY) {
    // While the delivery would answer at once with the next 80 (the bytes
    // asked for are there, no pause, still our server), that 80 is handled
    // here: the same steps in the same order, without one virtual call and
    // thread check per state of the record.
    while (UsualSteps::data_ready(*this, from)) {
      if (!from.DeliveryGoesOn(this)) return true;
      from.DeliveryRequest(0);
    }
  }
  framing_send(from, msg, direct);
  return true;
}

void JAVAD_Base::framing_send(Byte_Server& from, CL_Mesg msg, bool direct) {
  if (direct) {
    DeliveredReads reads{from};
    if (msg == CL_DATA_READY) {
      on_data_ready(reads);
    } else {
      on_may_request(reads);
    }
  } else {
    ServerReads reads{from};
    if (msg == CL_DATA_READY) {
      on_data_ready(reads);
    } else {
      on_may_request(reads);
    }
  }
}

// On 80 the bytes the state asked for are taken. When the next state's answer
// to 70 would be a bare request (line search, id, length digits), the request
// is made here at once: the same bytes are asked for, without the round trip
// through 70.
template <class Reads>
void JAVAD_Base::on_data_ready(Reads& from) {
  switch (parseState) {
    case SEEK_LINE:
      if (from.sync(10)) {
        parseState = READ_ID;
        from.request(2);
      } else {
        from.request(1);
      }
      return;
    case READ_ID:
      read_id(from);
      break;
    case READ_LEN1:
    case READ_LEN2:
    case READ_LEN3:
      read_length_digit(from);
      break;
    case READ_BODY:
      read_body(from);
      break;
    default:
      report_at(kLineBadStateOn80).Print_Out(ST_WARNING, ERR_INTERNAL, CST(kMsgBadState), parseState);
      parseState = SEEK_LINE;
      break;
  }
  UsualSteps::request_for_state(parseState, from);
}

template <class Reads>
void JAVAD_Base::on_may_request(Reads& from) {
  switch (parseState) {
    case SEEK_LINE:
      from.request(1);
      break;
    case READ_ID:
      from.request(2);
      break;
    case 2:
    case READ_LEN1:
    case READ_LEN2:
    case READ_LEN3:
      from.request(1);
      break;
    case READ_BODY:
      if (!check_length()) {
        parseState = SEEK_LINE;
        from.request(1);
      } else if (recordLength > 0) {
        from.request(recordLength);
      } else {
        // An empty body needs no bytes: a request for none would leave the
        // server nothing to announce, so the body is taken at once.
        read_body(from);
        from.request(1);
      }
      break;
    default:
      report_at(kLineBadStateOn70).Print_Out(ST_ERROR, ERR_INTERNAL, CST(kMsgBadState), parseState);
      parseState = SEEK_LINE;
      break;
  }
}

bool JAVAD_Base::check_length() {
  const command_entry* e = currentEntry;
  if (e == nullptr) {
    report_at(kLineNoRowAtLengthCheck)
        .Print_Out(ST_CRITICAL, ERR_INTERNAL, "INTERNAL: act_data_struct==NULL after decoding size");
    return false;
  }
  const std::uint32_t length = recordLength;
  if (length > kReceiveBufferSize) {
    report_at(kLineTooLong)
        .Print_Out(ST_CRITICAL, ERR_INTERNAL, CST(kMsgTooLong), e->description, length,
                   static_cast<int>(kReceiveBufferSize));
    return false;
  }
  const std::uint32_t cs = size_of_checksum[e->checksumKind < 3 ? e->checksumKind : 0];
  // Unsigned on purpose: a record shorter than its base part wraps here and is
  // then accepted when it has no data sets (its handler reads what it needs).
  const std::uint32_t body = length - cs - e->baseSize;
  const std::uint32_t sets = data_set_count(body, e->setSize);
  const auto rest = static_cast<std::int32_t>(body - sets * e->setSize);
  // A record too short for its base part holds no data sets at all; never
  // hand a handler a count its body cannot hold.
  dataSetCount = (e->setSize > 0 && length < cs + e->baseSize) ? 0 : sets;
  if (rest > 0 && !accept_lengthened(*e, length)) {
    if (e->setSize > 0) {
      report_at(kLinePartialDataSet)
          .Print_Out(ST_ERROR, ERR_LIMITS, CST(kMsgPartialDataSet), e->description, sets, e->setSize, e->baseSize,
                     sets * e->setSize + e->baseSize, length);
    } else {
      report_at(kLineNoSetsTooLong)
          .Print_Out(ST_ERROR, ERR_LIMITS, CST(kMsgNoSetsTooLong), e->description, e->baseSize, length);
    }
    return false;
  }
  if (e->checkSetCount) {
    if (sets > MAX_SATS) {
      report_at(kLineSetsOverLimit)
          .Print_Out(ST_ERROR, ERR_LIMITS, "No. of data sets %02u over limit 24 Sat's in \"%s\"", sets, e->description);
      return false;
    }
    if (satelliteCount != 0 && sets != satelliteCount) {
      report_at(kLineSetCountDiffers)
          .Print_Out(ST_ERROR, ERR_LIMITS, CST(kMsgSetCountDiffers), sets, satelliteCount, e->description);
      return false;
    }
  }
  return true;
}

bool JAVAD_Base::accept_lengthened(const command_entry& row, std::uint32_t length) {
  for (std::uint32_t k = 0; k < sizeof kLengthenedIds / sizeof kLengthenedIds[0]; ++k) {
    if (row.id[0] != kLengthenedIds[k][0] || row.id[1] != kLengthenedIds[k][1]) continue;
    const std::uint32_t bit = 1U << k;
    if ((lengthenedNoticed & bit) == 0) {
      lengthenedNoticed |= bit;
      const std::uint32_t cs = size_of_checksum[row.checksumKind < 3 ? row.checksumKind : 0];
      const std::uint32_t known = dataSetCount * row.setSize + row.baseSize + cs;
      report_at(kLineLengthened)
          .Print_Out(ST_INFO, ERR_NONE,
                     "\"%s\" of %u bytes, longer than the %u known here: receiver firmware newer than the "
                     "decoder; the known fields are decoded, the rest is skipped",
                     row.description, length, known);
    }
    return true;
  }
  return false;
}

unsigned JAVAD_Base::snr_form_bit(const command_entry& row) {
  const std::uint32_t bands = (row.mask & kSnrBits) >> kSnrFirstBit;
  if (bands == 0) return 0;
  const bool fine = row.handler == &JAVAD_Base::CA_Energy_Potential_Fine ||
                    row.handler == &JAVAD_Base::L1P_Energy_Potential_Fine ||
                    row.handler == &JAVAD_Base::L2P_Energy_Potential_Fine;
  return bands << (fine ? kSnrFineShift : 0);
}

template <class Reads>
void JAVAD_Base::read_id(Reads& reads) {
  char id[2];
  const long got = reads.id(id);
  if (got < 2) {
    report_at(kLineIdBytesMissing).Print_Out(ST_ERROR, ERR_STREAM, "GetNBytes(..,%d) failed in %s", 2, GetName());
    parseState = SEEK_LINE;
    return;
  }
  const unsigned r = row_of_id[id_key(id[0], id[1])];  // Find_Command, inline
  command_entry* row = r == 0 ? nullptr : &command_tabelle[r - 1];
  if (row != nullptr) {
    currentEntry = row;
    recordLength = 0;
    parseState = READ_LEN1;
    return;
  }
  // Not an id: the second byte may begin the next try (after two newlines in
  // a row the pair newline + first id character is no id).
  reads.unget(static_cast<unsigned char>(id[1]));
  if (id[0] != '\n') parseState = SEEK_LINE;
}

template <class Reads>
void JAVAD_Base::read_length_digit(Reads& from) {
  recordLength *= 16;
  const auto c = static_cast<std::int16_t>(from.byte());
  if (c == '\n') {
    parseState = READ_ID;
    return;
  }
  const int v = hex_digit_value(c);
  if (v >= 0) {
    recordLength += static_cast<std::uint32_t>(v);
    parseState += 1;
    return;
  }
  report_at(kLineBadLengthChar).Print_Out(ST_ERROR, ERR_STREAM, CST(kMsgBadLengthChar), GetName(), c, c, c);
  parseState = SEEK_LINE;
}

template <class Reads>
void JAVAD_Base::read_body(Reads& from) {
  parseState = SEEK_LINE;
  const std::uint32_t length = recordLength;
  // recordLength holds three hexadecimal digits at most (<= 4095), but the
  // buffer bound is checked here as well: this runs once per record.
  if (length > kReceiveBufferSize ||
      from.bytes(receiveBuffer, static_cast<long>(length)) < static_cast<long>(length)) {
    report_at(kLineBodyShort).Print_Out(ST_ERROR, ERR_OBS_DATA, "Could not get %u-Bytes from Server", length);
    return;
  }
  take_body();
}

void JAVAD_Base::take_body() {
  const std::uint32_t length = recordLength;
  command_entry* e = currentEntry;
  if (e == nullptr) {
    report_at(kLineNoRowAfterBody)
        .Print_Out(ST_CRITICAL, ERR_INTERNAL, "INTERNAL: act_data_struct==NULL after receiving data");
    return;
  }
  if (e->checksumKind == 1 || e->checksumKind == 2) {
    const std::uint32_t cs = size_of_checksum[e->checksumKind];
    if (length < cs) {
      report_at(kLineChecksumTooShort)
          .Print_Out(ST_ERROR, ERR_CHECKSUM, "Internal: Not enough bytes for checksum in \"%s\"-Record.",
                     e->description);
      return;
    }
    recordLength = length - cs;
    const unsigned computed = greis::greis_record_checksum(e->id[0], e->id[1], length, receiveBuffer, recordLength);
    unsigned received;
    if (e->checksumKind == 1) {
      received = receiveBuffer[length - 1];
    } else {
      receiveBuffer[length] = 0;  // cuts the two checksum characters off for strtoul
      received =
          static_cast<unsigned>(std::strtoul(reinterpret_cast<const char*>(receiveBuffer + length - 2), nullptr, 16)) &
          0xFFu;
    }
    if (computed != received) {
      report_at(kLineChecksumMismatch)
          .Print_Out(ST_ERROR, ERR_CHECKSUM, CST(kMsgChecksum), computed, received, e->description);
      return;
    }
  }
  // A record shorter than its base part is accepted; the fields it lacks read
  // as zero, never as bytes left over from an earlier record.
  if (recordLength < e->baseSize) {
    std::memset(receiveBuffer + recordLength, 0, e->baseSize - recordLength);
  }
  if (e->epochRecord) {
    if (currentEpoch == nullptr) return;
    // The other form of a signal-to-noise band already received is no
    // duplicate: its values are overwritten.
    const unsigned form = snr_form_bit(*e);
    if ((receivedMask & e->mask) != 0 && (form == 0 || (snrFormsReceived & form) != 0)) {
      drop_epoch();
      report_at(kLineTwiceInEpoch)
          .Print_Out(ST_ERROR, "Receiving \"%s\"-Record twice for this epoch, epoch not valid!", e->shortName);
      return;
    }
  }
  if (!(this->*(e->handler))()) {
    report_at(e->epochRecord ? kLineHandlerFailedEpoch : kLineHandlerFailed)
        .Print_Out(ST_ERROR, ERR_LIMITS, CST(kMsgHandlerFailed), e->description);
    return;
  }
  // A handler that completed the epoch its record belongs to ("TC" where it
  // ends the epoch) leaves no bit behind: the bit would count for the next
  // epoch, whose own "TC" would then be taken for a second one.
  if (e->epochRecord && currentEpoch == nullptr) return;
  receivedMask |= e->mask;
  if (e->epochRecord) snrFormsReceived = static_cast<std::uint8_t>(snrFormsReceived | snr_form_bit(*e));
}

bool JAVAD_Base::MessageFormat() {
  const greis::BodyReader b = record_body();
  report_at(kLineMessageFormat)
      .Print_Out(ST_INFO, ERR_NONE, "MessageFormat => 'JP'     <=> '%c%c'", b.u1(0), b.u1(1));
  report_at(kLineMessageFormat + 1)
      .Print_Out(ST_INFO, ERR_NONE, "MessageFormat => majorVer <=> '%c%c'", b.u1(2), b.u1(3));
  report_at(kLineMessageFormat + 2)
      .Print_Out(ST_INFO, ERR_NONE, "MessageFormat => minorVer <=> '%c%c'", b.u1(4), b.u1(5));
  report_at(kLineMessageFormat + 3).Print_Out(ST_INFO, ERR_NONE, "MessageFormat => order    <=> %c", b.u1(6));
  return true;
}
