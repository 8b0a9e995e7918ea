// The message table and the decoder's part of the framing.
//
// The framer (greis_framer.h) finds a record's header and reads its body;
// here the decoder checks the record's length against its row once the
// header is read, checks the body's checksum and hands the body to the row's
// handler. Handlers only ever see a checked body at receiveBuffer[0].
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "decode/JAVAD_Base.h"
#include "decode/greis_checksum.h"
#include "decode/greis_framer_steps.h"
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
constexpr int kLineNoRowAfterBody = 940;
constexpr int kLineChecksumTooShort = 949;
constexpr int kLineChecksumMismatch = 981;
constexpr int kLineTwiceInEpoch = 999;
constexpr int kLineHandlerFailedEpoch = 1013;
constexpr int kLineHandlerFailed = 1031;
constexpr int kLineMessageFormat = 2459;  // four reports, lines 2459 .. 2462

constexpr int kMsgPartialDataSet = 2003;
constexpr int kMsgNoSetsTooLong = 2004;
constexpr int kMsgChecksum = 2006;
constexpr int kMsgHandlerFailed = 2007;
constexpr int kMsgTooLong = 2016;
constexpr int kMsgSetCountDiffers = 2188;

Error_Handler& report_at(int line) { return Error_Handler::Set(kReportSource, line); }

// The reports of the length check and of the body, kept out of the two
// functions every record passes through: these stay small for the records
// that pass.
#if defined(__GNUC__)
#define GREIS_FRAMING_COLD __attribute__((noinline, cold))
#else
#define GREIS_FRAMING_COLD
#endif

GREIS_FRAMING_COLD void report_critical(int line, const char* text) {
  report_at(line).Print_Out(ST_CRITICAL, ERR_INTERNAL, "%s", text);
}
GREIS_FRAMING_COLD void report_too_long(const char* description, std::uint32_t length, int limit) {
  report_at(kLineTooLong).Print_Out(ST_CRITICAL, ERR_INTERNAL, CST(kMsgTooLong), description, length, limit);
}
GREIS_FRAMING_COLD void report_partial_data_set(const char* description, std::uint32_t sets, std::uint32_t set_size,
                                                std::uint32_t base_size, std::uint32_t length) {
  report_at(kLinePartialDataSet)
      .Print_Out(ST_ERROR, ERR_LIMITS, CST(kMsgPartialDataSet), description, sets, set_size, base_size,
                 sets * set_size + base_size, length);
}
GREIS_FRAMING_COLD void report_no_sets_too_long(const char* description, std::uint32_t base_size,
                                                std::uint32_t length) {
  report_at(kLineNoSetsTooLong).Print_Out(ST_ERROR, ERR_LIMITS, CST(kMsgNoSetsTooLong), description, base_size, length);
}
GREIS_FRAMING_COLD void report_sets_over_limit(std::uint32_t sets, const char* description) {
  report_at(kLineSetsOverLimit)
      .Print_Out(ST_ERROR, ERR_LIMITS, "No. of data sets %02u over limit 24 Sat's in \"%s\"", sets, description);
}
GREIS_FRAMING_COLD void report_set_count_differs(std::uint32_t sets, std::uint32_t satellites,
                                                 const char* description) {
  report_at(kLineSetCountDiffers)
      .Print_Out(ST_ERROR, ERR_LIMITS, CST(kMsgSetCountDiffers), sets, satellites, description);
}
GREIS_FRAMING_COLD void report_checksum_too_short(const char* description) {
  report_at(kLineChecksumTooShort)
      .Print_Out(ST_ERROR, ERR_CHECKSUM, "Internal: Not enough bytes for checksum in \"%s\"-Record.", description);
}
GREIS_FRAMING_COLD void report_checksum_mismatch(unsigned computed, unsigned received, const char* description) {
  report_at(kLineChecksumMismatch)
      .Print_Out(ST_ERROR, ERR_CHECKSUM, CST(kMsgChecksum), computed, received, description);
}
GREIS_FRAMING_COLD void report_twice_in_epoch(const char* short_name) {
  report_at(kLineTwiceInEpoch)
      .Print_Out(ST_ERROR, "Receiving \"%s\"-Record twice for this epoch, epoch not valid!", short_name);
}
GREIS_FRAMING_COLD void report_handler_failed(int line, const char* description) {
  report_at(line).Print_Out(ST_ERROR, ERR_LIMITS, CST(kMsgHandlerFailed), description);
}

constexpr JAVAD_Base::data_flag flag(std::uint32_t bits) { return static_cast<JAVAD_Base::data_flag>(bits); }

// The checksum's bytes of a checksum kind, as size_of_checksum holds them
// (kinds beyond the table have none).
constexpr std::uint32_t checksum_bytes(std::uint32_t kind) { return kind == 1 ? 1 : (kind == 2 ? 2 : 0); }
// A data set's size as a shift: most set sizes are small powers of two.
constexpr std::int32_t set_shift(std::uint32_t set_size) {
  return set_size == 1 ? 0 : (set_size == 2 ? 1 : (set_size == 4 ? 2 : (set_size == 8 ? 3 : -1)));
}

// One row of the message table, its id written as a string.
constexpr JAVAD_Base::command_entry row(const char (&id)[3], JAVAD_Base::record_handler handler, std::uint32_t set_size,
                                        std::uint32_t base_size, bool check_set_count, JAVAD_Base::data_flag mask,
                                        std::uint32_t checksum_kind, bool epoch_record, const char* short_name,
                                        const char* description) {
  const std::uint32_t checksum = checksum_bytes(checksum_kind);
  return JAVAD_Base::command_entry{handler,
                                   {id[0], id[1]},
                                   set_size,
                                   base_size,
                                   check_set_count,
                                   mask,
                                   checksum_kind,
                                   epoch_record,
                                   short_name,
                                   description,
                                   checksum,
                                   base_size + checksum,
                                   set_shift(set_size),
                                   0};
}

// Records whose body later firmware has lengthened by appending fields (the
// GLONASS almanac and ephemeris, the GPS time, the dilutions of precision):
// the fields the table knows lead the body unchanged.
constexpr char kLengthenedIds[][2] = {{'N', 'E'}, {'N', 'A'}, {'G', 'T'}, {'D', 'P'}};

// The signal-to-noise bits of the measurement masks, one per band.
constexpr std::uint32_t kSnrBits = 0x70000;
constexpr unsigned kSnrFirstBit = 16;
constexpr unsigned kSnrFineShift = 3;     // the fine form's bits follow the whole-dB form's
constexpr unsigned kSnrWholeForms = 0x7;  // snr_form_bit of the whole-dB rows lies within

// body / setSize of a row (1 without data sets): a shift for the usual set
// sizes, without a division.
inline std::uint32_t data_set_count(std::uint32_t body, const JAVAD_Base::command_entry& row) {
  if (row.setSize == 0) return 1;
  return row.setShift >= 0 ? body >> row.setShift : body / row.setSize;
}

extern "C" int compare_rows(const void* a, const void* b) {
  return JAVAD_Base::command_tabelle_compare(static_cast<const JAVAD_Base::command_entry*>(a),
                                             static_cast<const JAVAD_Base::command_entry*>(b));
}

}  // namespace

const char* const JAVAD_Base::Name = "JAVAD_Base";
const unsigned JAVAD_Base::size_of_checksum[3] = {0, 1, 2};
const unsigned long JAVAD_Base::COM_SPEED[JAVAD_Base::MAX_COM_SPEED] = {4800,  9600,   19200,  38400,
                                                                        57600, 115200, 230400, 460800};

int JAVAD_Base::command_tabelle_size = 0;

// The rows are grouped by family here; command_tabelle_init sorts them by id
// once, and every lookup and walk uses the sorted order.
// Each row names its id first, as a string, so that a search for an id finds
// its row and its handler at once:
//  id, handler, setSize, baseSize, checkSetCount, mask, checksumKind, epochRecord, shortName, description
// clang-format off
JAVAD_Base::command_entry JAVAD_Base::command_tabelle[65] = {
    // time, date and epoch structure
    row("RD", &JAVAD_Base::ReceiverDate, 0, 7, false, flag(0x1), 1, false, "GPS-Week", "Receiver Date"),
    row("~~", &JAVAD_Base::ReceiverTime, 0, 4, false, flag(0x2), 1, false, "GPS-Sec", "Receiver Time"),
    row("GT", &JAVAD_Base::GPS_Time, 0, 6, false, flag(0x3), 1, false, "Week/Sec", "GPS-Time"),
    row("::", &JAVAD_Base::EpochEndTime, 0, 4, false, flag(0x2), 1, false, "End Time", "End of Epoch Time"),
    row("||", &JAVAD_Base::EpochEnd, 0, 0, false, flag(0), 1, false, "End Epo", "End of Epoch"),
    row("==", &JAVAD_Base::Event, 1, 0, false, flag(0), 1, false, "Event", "Event"),
    // satellite list
    row("SI", &JAVAD_Base::SatellitesIndex, 1, 0, false, flag(0x4), 1, false, "index", "Satellites Index"),
    row("NN", &JAVAD_Base::GlonassSatellitesNumbers, 1, 0, false, flag(0x8), 1, false, "Freq",
        "GLONASS Satellites Numbers"),
    row("EL", &JAVAD_Base::Elevation, 1, 0, true, flag(0x100000), 1, true, "Elev", "Satellites Elevation"),
    row("AZ", &JAVAD_Base::Azimuth, 1, 0, true, flag(0x200000), 1, true, "Azim", "Satellites Azimuth"),
    row("TC", &JAVAD_Base::CA_Code_Tracking_Time, 2, 0, true, flag(0x80000), 1, true, "LLI",
        "CA Code Tracking Time (LLI)"),
    // code
    row("RC", &JAVAD_Base::CA_Code, 8, 0, true, flag(0x10), 1, true, "CA -Code", "C/A  Code Measurement"),
    row("R1", &JAVAD_Base::L1P_Code, 8, 0, true, flag(0x20), 1, true, "L1P-Code", "L1 P Code Measurement"),
    row("R2", &JAVAD_Base::L2P_Code, 8, 0, true, flag(0x40), 1, true, "L2P-Code", "L2 P Code Measurement"),
    row("rc", &JAVAD_Base::CA_Code_Int, 4, 0, true, flag(0x10), 1, true, "CA -Code",
        "C/A  Code Measurement (int)"),
    row("r1", &JAVAD_Base::L1P_Code_Int, 4, 0, true, flag(0x20), 1, true, "L1P-Code",
        "L1 P Code Measurement (int)"),
    row("r2", &JAVAD_Base::L2P_Code_Int, 4, 0, true, flag(0x40), 1, true, "L2P-Code",
        "L2 P Code Measurement (int)"),
    row("1R", &JAVAD_Base::L1P_Code_Delta, 4, 0, true, flag(0x20), 1, true, "L1P-Code",
        "L1 P Code Measurement Delta"),
    row("2R", &JAVAD_Base::L2P_Code_Delta, 4, 0, true, flag(0x40), 1, true, "L2P-Code",
        "L2 P Code Measurement Delta"),
    row("1r", &JAVAD_Base::L1P_Code_Int_Delta, 2, 0, true, flag(0x20), 1, true, "L1P-Code",
        "L1 P Code Measurement Delta (int)"),
    row("2r", &JAVAD_Base::L2P_Code_Int_Delta, 2, 0, true, flag(0x40), 1, true, "L2P-Code",
        "L2 P Code Measurement Delta (int)"),
    // code smoothing corrections
    row("CC", &JAVAD_Base::CA_Code_Smooth_Correction, 6, 0, true, flag(0x80), 1, true, "CA -Code",
        "C/A  Code Smooth Correction"),
    row("C1", &JAVAD_Base::L1P_Code_Smooth_Correction, 6, 0, true, flag(0x100), 1, true, "L1P-Code",
        "L1 P Code Smooth Correction"),
    row("C2", &JAVAD_Base::L2P_Code_Smooth_Correction, 6, 0, true, flag(0x200), 1, true, "L2P-Code",
        "L2 P Code Smooth Correction"),
    row("cc", &JAVAD_Base::CA_Code_Int_Smooth_Correction, 2, 0, true, flag(0x80), 1, true, "CA -Code",
        "C/A  Code Smooth Correction (int)"),
    row("c1", &JAVAD_Base::L1P_Code_Int_Smooth_Correction, 2, 0, true, flag(0x100), 1, true, "L1P-Code",
        "L1 P Code Smooth Correction (int)"),
    row("c2", &JAVAD_Base::L2P_Code_Int_Smooth_Correction, 2, 0, true, flag(0x200), 1, true, "L2P-Code",
        "L2 P Code Smooth Correction (int)"),
    // phase
    row("PC", &JAVAD_Base::CA_Phase, 8, 0, true, flag(0x400), 1, true, "CA -Phase", "C/A Phase Measurements"),
    row("P1", &JAVAD_Base::L1P_Phase, 8, 0, true, flag(0x800), 1, true, "L1P-Phase", "L1  Phase Measurements"),
    row("P2", &JAVAD_Base::L2P_Phase, 8, 0, true, flag(0x1000), 1, true, "L2P-Phase", "L2  Phase Measurements"),
    row("pc", &JAVAD_Base::CA_Phase_Int, 4, 0, true, flag(0x400), 1, true, "CA -Phase",
        "C/A Phase Measurements (int)"),
    row("p1", &JAVAD_Base::L1P_Phase_Int, 4, 0, true, flag(0x800), 1, true, "L1P-Phase",
        "L1  Phase Measurements (int)"),
    row("p2", &JAVAD_Base::L2P_Phase_Int, 4, 0, true, flag(0x1000), 1, true, "L2P-Phase",
        "L2  Phase Measurements (int)"),
    row("CP", &JAVAD_Base::CA_Phase_Delta, 4, 0, true, flag(0x400), 1, true, "CA -Phase",
        "C/A Phase Measurements Delta"),
    row("1P", &JAVAD_Base::L1P_Phase_Delta, 4, 0, true, flag(0x800), 1, true, "L1P-Phase",
        "L1  Phase Measurements Delta"),
    row("2P", &JAVAD_Base::L2P_Phase_Delta, 4, 0, true, flag(0x1000), 1, true, "L2P-Phase",
        "L2  Phase Measurements Delta"),
    row("cp", &JAVAD_Base::CA_Phase_Int_Delta, 4, 0, true, flag(0x400), 1, true, "CA -Phase",
        "C/A Phase Measurements Delta (int)"),
    row("1p", &JAVAD_Base::L1P_Phase_Int_Delta, 4, 0, true, flag(0x800), 1, true, "L1P-Phase",
        "L1  Phase Measurements Delta (int)"),
    row("2p", &JAVAD_Base::L2P_Phase_Int_Delta, 4, 0, true, flag(0x1000), 1, true, "L2P-Phase",
        "L2  Phase Measurements Delta (int)"),
    // Doppler and signal-to-noise
    row("DC", &JAVAD_Base::CA_Doppler, 4, 0, true, flag(0x2000), 1, true, "CA -Dopp", "CA  Doppler Measurements"),
    row("D1", &JAVAD_Base::L1P_Doppler, 4, 0, true, flag(0x4000), 1, true, "L1P-Dopp", "L1  Doppler Measurements"),
    row("D2", &JAVAD_Base::L2P_Doppler, 4, 0, true, flag(0x8000), 1, true, "L2P-Dopp", "L2  Doppler Measurements"),
    row("EC", &JAVAD_Base::CA_Energy_Potential, 1, 0, true, flag(0x10000), 1, true, "CA -SNR",
        "C/A Energy Potential (SNR)"),
    row("E1", &JAVAD_Base::L1P_Energy_Potential, 1, 0, true, flag(0x20000), 1, true, "L1P-SNR",
        "L1P Energy Potential (SNR)"),
    row("E2", &JAVAD_Base::L2P_Energy_Potential, 1, 0, true, flag(0x40000), 1, true, "L2P-SNR",
        "L2P Energy Potential (SNR)"),
    row("CE", &JAVAD_Base::CA_Energy_Potential_Fine, 1, 0, true, flag(0x10000), 1, true, "CA -SNR",
        "C/A Energy Potential (SNR, fine)"),
    row("1E", &JAVAD_Base::L1P_Energy_Potential_Fine, 1, 0, true, flag(0x20000), 1, true, "L1P-SNR",
        "L1P Energy Potential (SNR, fine)"),
    row("2E", &JAVAD_Base::L2P_Energy_Potential_Fine, 1, 0, true, flag(0x40000), 1, true, "L2P-SNR",
        "L2P Energy Potential (SNR, fine)"),
    // navigation messages
    row("GA", &JAVAD_Base::GPS_Almanac, 0, 46, false, flag(0), 1, false, "GPS-Alm", "GPS Almanac"),
    row("GE", &JAVAD_Base::GPS_Ephemeris, 0, 122, false, flag(0), 1, false, "GPS-Eph", "GPS Ephemeris"),
    row("NA", &JAVAD_Base::GLN_Almanac, 0, 45, false, flag(0), 1, false, "GLN-Alm", "GLO Almanac"),
    row("NE", &JAVAD_Base::GLN_Ephemeris, 0, 79, false, flag(0), 1, false, "GLN-Eph", "GLO Ephemeris"),
    row("IO", &JAVAD_Base::IONO, 0, 38, false, flag(0), 1, false, "IONO", "IONO Ionospheric Parameters"),
    row("UO", &JAVAD_Base::UTC2GPS, 0, 23, false, flag(0), 1, false, "UTC2GPS", "UTC Universal Coordinated Time"),
    // position
    row("PO", &JAVAD_Base::Cartesian_Position, 0, 29, false, flag(0), 1, false, "Pos", "Cartesian Position"),
    row("PV", &JAVAD_Base::Position_And_Velocity, 0, 45, false, flag(0), 1, false, "Pos/Velo",
        "Cartesian Position and Velocity"),
    row("SS", &JAVAD_Base::Satellite_Navigation_Status, 1, 1, false, flag(0), 1, false, "Nav.Stat",
        "Satellite navigation status"),
    // accepted and skipped
    row("DP", &JAVAD_Base::Ignore, 13, 0, false, flag(0), 1, false, "GDOP", "Dilutions of precision (GDOP)"),
    row("TO", &JAVAD_Base::Ignore, 8, 0, false, flag(0), 1, false, "CLKerr", "Receiver Time to Base Time Offset"),
    row("DO", &JAVAD_Base::Ignore, 4, 0, false, flag(0), 1, false, "CLKDrift",
        "Derivation of Receiver Time Offset"),
    row("MF", &JAVAD_Base::MessageFormat, 0, 7, false, flag(0), 2, false, "Format",
        "Messages Format and Identifier"),
    // replies (text, no checksum)
    row("RE", &JAVAD_Base::ASCII_Reply, 1, 0, false, flag(0), 0, false, "Reply", "Receiver Reply"),
    row("ER", &JAVAD_Base::ASCII_Error, 1, 0, false, flag(0), 0, false, "Error", "Receiver Error"),
    row(">>", &JAVAD_Base::ASCII_Echo, 1, 0, false, flag(0), 0, false, "Error", "Echo Data"),
    // terminating row
    row("\0\0", &JAVAD_Base::Ignore, 0, 0, false, flag(0), 0, false, nullptr, nullptr),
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
  for (int r = 0; r < rows; ++r) command_tabelle[r].snrForm = snr_form_bit(command_tabelle[r]);
  static_assert(sizeof command_tabelle / sizeof command_tabelle[0] < 256, "the index holds rows in one byte");
  index_rows(command_tabelle, rows);
  command_tabelle_size = rows;
}

JAVAD_Base::command_entry* JAVAD_Base::Find_Command(const char* id) {
  if (id == nullptr || command_tabelle_size < 1) return nullptr;
  return row_of(command_tabelle, id[0], id[1]);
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

bool JAVAD_Base::Send(Byte_Server& from, CL_Mesg msg) {
  if (msg != CL_DATA_READY && msg != CL_MAY_REQUEST) return GPS_GLONASS_Decoder::Send(from, msg);
  framer_send(from, msg, *this);
  return true;
}

template void greis::GreisFramer<JavadMessageTypes::command_entry>::framer_send<JAVAD_Base>(Byte_Server&, CL_Mesg,
                                                                                            JAVAD_Base&);

// Inline in the framer's steps (this file instantiates them): it runs for
// every record, and its reports are kept out of it.
GREIS_FRAMER_INLINE bool JAVAD_Base::check_length(const command_entry* e, std::uint32_t length) {
  if (e == nullptr) {
    report_critical(kLineNoRowAtLengthCheck, "INTERNAL: act_data_struct==NULL after decoding size");
    return false;
  }
  if (length > kReceiveBufferSize) {
    report_too_long(e->description, length, static_cast<int>(kReceiveBufferSize));
    return false;
  }
  // Unsigned on purpose: a record shorter than its base part wraps here and is
  // then accepted when it has no data sets (its handler reads what it needs).
  const std::uint32_t body = length - e->fixedBytes;
  const std::uint32_t sets = data_set_count(body, *e);
  const auto rest = static_cast<std::int32_t>(body - sets * e->setSize);
  // A record too short for its base part holds no data sets at all; never
  // hand a handler a count its body cannot hold.
  dataSetCount = (e->setSize > 0 && length < e->fixedBytes) ? 0 : sets;
  if (rest > 0 && !accept_lengthened(*e, length)) {
    if (e->setSize > 0) {
      report_partial_data_set(e->description, sets, e->setSize, e->baseSize, length);
    } else {
      report_no_sets_too_long(e->description, e->baseSize, length);
    }
    return false;
  }
  if (e->checkSetCount) {
    if (sets > MAX_SATS) {
      report_sets_over_limit(sets, e->description);
      return false;
    }
    if (satelliteCount != 0 && sets != satelliteCount) {
      report_set_count_differs(sets, satelliteCount, e->description);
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

GREIS_FRAMER_INLINE void JAVAD_Base::take_body(const std::uint8_t* body) {
  const std::uint32_t length = recordLength;
  command_entry* e = currentEntry;
  // Checked are the records of the kinds with a checksum (checksumBytes 1
  // or 2).
  const std::uint32_t cs = e != nullptr ? e->checksumBytes : 0;
  const bool checked = cs != 0;
  // The bytes the checksum folds: the body before its checksum.
  const std::uint32_t folded = checked && length >= cs ? length - cs : 0;
  // The body into the receive buffer, when it is not there yet, with the
  // checksum's lanes gathered in the same pass.
  const std::uint32_t lanes = body == receiveBuffer
                                  ? greis::checksum_detail::lane_xor(receiveBuffer, folded)
                                  : greis::checksum_detail::copy_and_lane_xor(receiveBuffer, body, length, folded);
  if (e == nullptr) {
    report_critical(kLineNoRowAfterBody, "INTERNAL: act_data_struct==NULL after receiving data");
    return;
  }
  if (checked) {
    if (length < cs) {
      report_checksum_too_short(e->description);
      return;
    }
    recordLength = folded;
    const unsigned computed = greis::greis_record_checksum_of_lanes(e->id[0], e->id[1], length, lanes, folded);
    unsigned received;
    if (e->checksumKind == 1) {
      received = receiveBuffer[length - 1];
    } else {
      receiveBuffer[length] = 0;  // cuts the two checksum characters off for strtoul
      // Two hexadecimal digits, as they come, read at once; anything else
      // (a blank, a sign, a prefix) is read by strtoul itself.
      const int high = greis::framing::hex_digit_value(receiveBuffer[length - 2]);
      const int low = greis::framing::hex_digit_value(receiveBuffer[length - 1]);
      if (high >= 0 && low >= 0) {
        received = static_cast<unsigned>(high << 4 | low);
      } else {
        const char* characters = reinterpret_cast<const char*>(receiveBuffer + length - 2);
        received = static_cast<unsigned>(std::strtoul(characters, nullptr, 16)) & 0xFFu;
      }
    }
    if (computed != received) {
      report_checksum_mismatch(computed, received, e->description);
      return;
    }
  }
  // A record shorter than its base part is accepted; the fields it lacks read
  // as zero, never as bytes left over from an earlier record.
  if (recordLength < e->baseSize) {
    std::memset(receiveBuffer + recordLength, 0, e->baseSize - recordLength);
  }
  unsigned form = 0;
  if (e->epochRecord) {
    if (currentEpoch == nullptr) return;
    // The other form of a signal-to-noise band already received is no
    // duplicate: its values are overwritten.
    form = e->snrForm;
    if ((receivedMask & e->mask) != 0 && (form == 0 || (snrFormsReceived & form) != 0)) {
      drop_epoch();
      report_twice_in_epoch(e->shortName);
      return;
    }
  }
  if (!(this->*(e->handler))()) {
    report_handler_failed(e->epochRecord ? kLineHandlerFailedEpoch : kLineHandlerFailed, e->description);
    return;
  }
  // A handler that completed the epoch its record belongs to ("TC" where it
  // ends the epoch) leaves no bit behind: the bit would count for the next
  // epoch, whose own "TC" would then be taken for a second one.
  if (e->epochRecord && currentEpoch == nullptr) return;
  receivedMask |= e->mask;
  if (e->epochRecord) snrFormsReceived = static_cast<std::uint8_t>(snrFormsReceived | form);
}

namespace {

// One line of "MF": `lead`, then `count` body bytes from `at` as characters
// (as "%c" writes them: a zero byte ends the text), then `tail`. The lines
// are put together here and reported as they stand: they come with every
// "MF" record, and a format would be read again for each.
template <std::size_t kLead, std::size_t kTail>
void report_message_format_line(int line, const char (&lead)[kLead], const greis::BodyReader& body, std::uint32_t at,
                                std::uint32_t count, const char (&tail)[kTail]) {
  char text[kLead + 2 + kTail];
  std::memcpy(text, lead, kLead - 1);
  std::size_t n = kLead - 1;
  for (std::uint32_t k = 0; k < count && k < 2; ++k) text[n++] = static_cast<char>(body.u1(at + k));
  std::memcpy(text + n, tail, kTail);  // with its terminator
  report_at(line).Print_Text(ST_INFO, ERR_NONE, text);
}

}  // namespace

bool JAVAD_Base::MessageFormat() {
  const greis::BodyReader b = record_body();
  report_message_format_line(kLineMessageFormat, "MessageFormat => 'JP'     <=> '", b, 0, 2, "'");
  report_message_format_line(kLineMessageFormat + 1, "MessageFormat => majorVer <=> '", b, 2, 2, "'");
  report_message_format_line(kLineMessageFormat + 2, "MessageFormat => minorVer <=> '", b, 4, 2, "'");
  report_message_format_line(kLineMessageFormat + 3, "MessageFormat => order    <=> ", b, 6, 1, "");
  return true;
}
