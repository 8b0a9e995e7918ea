// The GREIS stream decoder common to the receiver variants JAVAD and JAVAD_9600.
//
// JAVAD_Base is a byte client of the receiver stream: its Send hands the
// byte server's 70 ("you may ask") and 80 to its framer (greis_framer.h),
// which asks for the bytes its state needs and takes them. Records are found
// after line ends, looked up in the sorted message table (command_tabelle),
// checked (length, data-set count, checksum) and handed to the row's handler
// with the body in receiveBuffer. Handlers fill the epoch being built (currentEpoch); epoch
// completion (CheckForSend) delivers or discards it. In the other direction the
// decoder writes GREIS command lines to its command channel.
//
// Source files (one per family; each handler is findable from its record id
// through the one message table in javad_framing.cpp):
//   greis_framer.*      framing: line search, id, length digits, body
//   javad_framing.cpp   message table, length check, checksum, "MF", Ignore
//   javad_startup.cpp   construction, Init_Data, Init
//   javad_epoch.cpp     epoch completion: CheckForSend, "||", "::"
//   javad_commands.cpp  command lines and the command set
//   javad_replies.cpp   "RE", "ER", ">>" and the identification values
//   javad_obs.cpp       satellite list and measurement records
//   javad_time.cpp      "RD", "~~", "GT", "=="
//   javad_clockjump.cpp millisecond clock-jump vote
//   javad_nav.cpp       navigation-message records
//   javad_pos.cpp       position records
// Every handler reads its body through the one bounds-checked little-endian
// reader of body_reader.h (record_body()).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "decode/GPS_GLONASS_Decoder.h"
#include "decode/body_reader.h"
#include "decode/greis_framer.h"
#include "platform/kernel/EPO_DATA.h"
#include "platform/kernel/Error_Handler.h"

struct almanac;
class JavadTestAccess;
class JAVAD_Base;

namespace greis {

// kReportSource, the source of every report of the decoder: greis_framer.h.
// Epoch times before GPS week 900 (in seconds) mean that no time has been
// decoded yet.
constexpr double kWeek900 = 544320000.0;

}  // namespace greis

// The message table's types, JAVAD_Base's own through inheritance: declared
// ahead of the decoder so that its framer can hold a row.
struct JavadMessageTypes {
  // Record bits of receivedMask / requiredMask (the message table's masks).
  enum data_flag : std::uint32_t {
    no_data = 0,
    date_data = 0x1,
    time_data = 0x2,
    position_data = 0x2,  // the time bit the position records need
    sat_index_data = 0x4,
    glonass_numbers_data = 0x8,
    reset_epoch = 0x3FFFF0,  // the per-epoch measurement bits 4 .. 21
  };

  // One row of the message table.
  typedef bool (JAVAD_Base::*record_handler)();
  struct command_entry {
    record_handler handler;      // decodes the body in receiveBuffer; true = accepted
    char id[2];                  // record id (case matters)
    std::uint32_t setSize;       // bytes per data set; 0 = no data sets
    std::uint32_t baseSize;      // bytes outside the data sets and the checksum
    bool checkSetCount;          // data-set count checked against 24 and the satellite count
    data_flag mask;              // bits added to receivedMask when the handler succeeds
    std::uint32_t checksumKind;  // 0 none, 1 one byte, 2 two hex characters
    bool epochRecord;            // part of the open epoch (dropped when none is open)
    const char* shortName;       // duplicate-record message, list of missing records
    const char* description;     // the other messages about the record
    // Derived from the fields above, for the checks every record passes: set
    // where the row is made, snrForm when the table is sorted.
    std::uint32_t checksumBytes;  // the checksum's bytes at the body's end (size_of_checksum; 0 for other kinds)
    std::uint32_t fixedBytes;     // baseSize + checksumBytes: the body outside the data sets
    std::int32_t setShift;        // setSize of 1, 2, 4 or 8 bytes as a shift; -1 for the other sizes
    std::uint32_t snrForm;        // snr_form_bit of the row
  };
};

// The framing state (parseState, currentEntry, recordLength, dataSetCount,
// receiveBuffer) and the parse states are the framer's (greis_framer.h).
class JAVAD_Base : public GPS_GLONASS_Decoder,
                   public JavadMessageTypes,
                   public greis::GreisFramer<JavadMessageTypes::command_entry> {
 public:
  // ---------------------------------------------------------------- constants
  static const char* const Name;  // "JAVAD_Base"
  static const char* ClassName() { return Name; }

  static constexpr int MAX_COM_SPEED = 8;
  static const unsigned long COM_SPEED[MAX_COM_SPEED];  // 4800 ... 460800, ascending
  static constexpr unsigned MAX_SATS = 24;
  static constexpr unsigned kSatNumbers = 256;      // receiver satellite numbers (list entry values)
  static constexpr unsigned kEpochSatNumbers = 65;  // epoch satellite numbers 0 .. 64
  static constexpr unsigned kBands = 3;             // C/A, L1 P, L2 P
  // bandStatus values: bit 0 loss of lock; 255 the value is missing.
  static constexpr std::uint8_t kLockLost = 1;
  static constexpr std::uint8_t kBandMissing = 255;
  static constexpr unsigned kPresentFlags = 38;  // GPS satellite numbers 0 .. 37

  static const unsigned size_of_checksum[3];  // by checksum kind: 0, 1, 2 bytes

  // 64 rows and the terminating row (null texts); sorted by id once.
  static command_entry command_tabelle[65];
  static int command_tabelle_size;  // 0 until the first sort

  static void command_tabelle_init();
  static int command_tabelle_compare(const command_entry* a, const command_entry* b);
  static command_entry* Find_Command(const char* id);
  // The description of the row of id (the record's name in reports), or id
  // itself when the table has no such row.
  static const char* description_of(const char* id);

  // The list of missing records of an incomplete epoch: the short names of the
  // rows (in sorted order) whose mask meets missing, joined by ", ", each row's
  // bits taken away once named. Writes at most size - 1 characters and a
  // terminator into text and returns it. Allocates nothing.
  static char* missing_records(std::uint32_t missing, char* text, std::size_t size);

  // ------------------------------------------------------ lifetime, overrides
  ~JAVAD_Base() override;

  bool Send(Byte_Server& from, CL_Mesg msg) override;
  int max_Sats() override;
  bool IsInheritedFrom(const char* name) const override;

  // Client_Server: change the line rate of the receiver link.
  bool Set_Speed(unsigned long speed) override;

  // Command_Server, in the order of its virtual operations.
  bool Receiver_Set_Elevation(unsigned short degrees) override;
  bool Set_SampleRate(unsigned long milliseconds) override;
  bool Init(Byte_Server& source, unsigned int speed) override;
  bool Stop() override;
  bool Get_Ephemeris() override;
  bool Get_Almanac() override;
  bool Get_UTC_IONO() override;
  bool Get_Info() override;
  bool Get_OrgFileData() override;
  bool Get_Data() override;

  // Further commands (not virtual; the Command_Server forms stay reachable).
  using Command_Server::Receiver_Sat;
  using Command_Server::Set_Pos;
  bool Set_Pos(double x, double y, double z);
  bool Receiver_Sat(unsigned short sat, bool on);
  bool Get_RID();

  // GLONASS almanac conversion of the navigation records (javad_nav.cpp).
  struct GlonassAlmanacInput {
    std::int16_t slot;     // orbit slot
    std::int16_t channel;  // frequency channel
    std::int16_t health;   // 0 or 0xE0
    float e;               // eccentricity
    std::int32_t day;      // day number of the almanac
    float delta_i;         // inclination correction, semicircles
    float lambda;          // node longitude at t_lambda, semicircles
    float t_lambda;        // time of the ascending-node passage, s
    float omega;           // argument of perigee, semicircles
    float delta_T;         // draconic period correction, s
    float tau_n;           // clock correction, s
  };

  // true when the almanac date lies within 52 GPS weeks of now (GPS seconds).
  static bool ConvertGlonassAlmanac(almanac& record, const GlonassAlmanacInput& input, std::uint32_t now);

 protected:
  JAVAD_Base(const char* name, Decoder::Decoder_Number number);

  void Init_Data();

  // The body of the record being handled (receiveBuffer, recordLength), read
  // through the one bounds-checked reader.
  greis::BodyReader record_body() const { return greis::BodyReader(receiveBuffer, recordLength); }
  // Whether that body holds the whole base part its row states: records
  // without data sets are accepted shorter, and a handler that decodes every
  // field of the base part refuses them.
  bool record_holds_base() const { return currentEntry != nullptr && recordLength >= currentEntry->baseSize; }

  // One command line: newline, tag "%<id> <text>%", text, "@", checksum, newline.
  bool SendString(const char* format, ...) GREIS_PRINTF_FORMAT(2, 3);

  // --- message table (javad_framing.cpp) ---
  bool Ignore();         // "DP", "TO", "DO" and the terminating row
  bool MessageFormat();  // "MF"

  // --- epoch completion (javad_epoch.cpp) ---
  bool EpochEnd();      // "||"
  bool EpochEndTime();  // "::"

  // --- replies (javad_replies.cpp) ---
  bool ASCII_Reply();  // "RE"
  bool ASCII_Error();  // "ER"
  bool ASCII_Echo();   // ">>"
  bool ASCII_Decode(bool reply);

  // --- observation records (javad_obs.cpp) ---
  bool SatellitesIndex();           // "SI"
  bool GlonassSatellitesNumbers();  // "NN"
  bool Elevation();                 // "EL"
  bool Azimuth();                   // "AZ"
  bool CA_Code_Tracking_Time();     // "TC"

  bool CA_Code();   // "RC" (fills caRange, runs CheckForMsJumps first)
  bool L1P_Code();  // "R1"
  bool L2P_Code();  // "R2"
  bool Code(ObsDataTypes type);

  bool CA_Code_Int();   // "rc" (fills caRange, runs CheckForMsJumps first)
  bool L1P_Code_Int();  // "r1"
  bool L2P_Code_Int();  // "r2"
  bool Code_Int(ObsDataTypes type);

  bool L1P_Code_Delta();  // "1R"
  bool L2P_Code_Delta();  // "2R"
  bool Code_Delta(ObsDataTypes type);

  bool L1P_Code_Int_Delta();  // "1r"
  bool L2P_Code_Int_Delta();  // "2r"
  bool Code_Int_Delta(ObsDataTypes type);

  bool CA_Code_Smooth_Correction();   // "CC"
  bool L1P_Code_Smooth_Correction();  // "C1"
  bool L2P_Code_Smooth_Correction();  // "C2"
  bool Code_Smooth_Correction(ObsDataTypes type);

  bool CA_Code_Int_Smooth_Correction();   // "cc"
  bool L1P_Code_Int_Smooth_Correction();  // "c1"
  bool L2P_Code_Int_Smooth_Correction();  // "c2"
  bool Code_Int_Smooth_Correction(ObsDataTypes type);

  bool CA_Phase();   // "PC"
  bool L1P_Phase();  // "P1"
  bool L2P_Phase();  // "P2"
  bool Phase(ObsDataTypes type);

  bool CA_Phase_Int();   // "pc"
  bool L1P_Phase_Int();  // "p1"
  bool L2P_Phase_Int();  // "p2"
  bool Phase_Int(ObsDataTypes type);

  bool CA_Phase_Delta();   // "CP"
  bool L1P_Phase_Delta();  // "1P"
  bool L2P_Phase_Delta();  // "2P"
  bool Phase_Delta(ObsDataTypes type);

  bool CA_Phase_Int_Delta();   // "cp"
  bool L1P_Phase_Int_Delta();  // "1p"
  bool L2P_Phase_Int_Delta();  // "2p"
  bool Phase_Int_Delta(ObsDataTypes type);

  bool CA_Doppler();   // "DC"
  bool L1P_Doppler();  // "D1"
  bool L2P_Doppler();  // "D2"
  bool Doppler(ObsDataTypes type);

  bool CA_Energy_Potential();   // "EC"
  bool L1P_Energy_Potential();  // "E1"
  bool L2P_Energy_Potential();  // "E2"
  bool Energy_Potential(ObsDataTypes type);

  // The fine form of signal-to-noise that current firmware sends by default:
  // one byte per satellite, C/N0 in quarters of a dB-Hz. Stored into the same
  // items, with the same bands filled, as the whole-dB records above.
  bool CA_Energy_Potential_Fine();   // "CE"
  bool L1P_Energy_Potential_Fine();  // "1E"
  bool L2P_Energy_Potential_Fine();  // "2E"
  bool Energy_Potential_Fine(ObsDataTypes type);

  // Private helpers and fields of the observation records go here.
  // Epoch slot of list entry i, or -1 when the entry has none (also for
  // entries beyond the current list).
  int slot_of_entry(unsigned i) const {
    if (i >= satelliteCount || i >= MAX_SATS) return -1;
    const int slot = slotOfEntry[i];
    return (slot >= 0 && slot < static_cast<int>(MAX_SATS)) ? slot : -1;
  }
  // Data sets a handler may read: dataSetCount, bounded by the list capacity
  // and by the body actually held (recordLength / set_size). Every
  // measurement record asks: inline.
  unsigned data_sets(unsigned set_size) const {
    unsigned n = dataSetCount;
    if (n > MAX_SATS) n = MAX_SATS;
    if (set_size > 0 && n > recordLength / set_size) n = recordLength / set_size;
    return n;
  }
  // The loop every single-band measurement record shares: for each list
  // entry with a slot, decode(i, sets, value) gives the value to store from
  // data set i of sets (DataSets<SetSize>), or false for the record's
  // missing-value code, which stores 0.0 and marks the band missing. Defined
  // beside its users in javad_obs.cpp.
  template <unsigned SetSize, typename Decode>
  bool store_band(ObsDataTypes type, int band, Decode decode);
  // gpsCount and glonassCount recounted from the slots of the current list.
  // The reduction to 15 GPS satellites lowers gpsCount for the epoch it
  // completes; the next epoch (and a later "NN") must again see the list's
  // own counts, or its slot count would leave satellites out and new
  // GLONASS slots would overlap GPS ones.
  void restore_slot_counts();

  // --- time and event records (javad_time.cpp) ---
  bool ReceiverDate();  // "RD"
  bool ReceiverTime();  // "~~"
  bool GPS_Time();      // "GT"
  bool Event();         // "=="

  // Private helpers and fields of the time and event records go here.
  // Opens a new epoch record with the slots of the current satellite list.
  void open_epoch(const Gps_Time& time);
  // Gives the epoch in progress back unsent and forgets its measurement
  // records (a record twice, an end time that is not the epoch's).
  void drop_epoch() {
    Free_Obs(currentEpoch);
    currentEpoch = nullptr;
    receivedMask &= ~static_cast<std::uint32_t>(reset_epoch);
  }

  // --- clock-jump detection ---
  void CheckForMsJumps();  // javad_clockjump.cpp; called by CA_Code and CA_Code_Int

  // --- navigation records (javad_nav.cpp) ---
  bool GPS_Almanac();    // "GA"
  bool GLN_Almanac();    // "NA"
  bool GPS_Ephemeris();  // "GE"
  bool GLN_Ephemeris();  // "NE"
  bool UTC2GPS();        // "UO"
  bool IONO();           // "IO"
  // Private helpers and fields of the navigation records go here.

  // --- position records (javad_pos.cpp) ---
  bool Position_And_Velocity();        // "PV"
  bool Cartesian_Position();           // "PO"
  bool Satellite_Navigation_Status();  // "SS"

  // Private helpers and fields of the position records go here.
  // What differs between "PV" and "PO" (javad_pos.cpp): body layout, report
  // lines and one error code; both are delivered by deliver_position.
  struct PositionLayout;
  bool deliver_position(const PositionLayout& layout);

  // ------------------------------------------------------------ data members
  // Declared in this order; start values are set by the constructor and
  // Init_Data (javad_startup.cpp).
  // Identification replies received: 1 model, 2 id, 4 board, 8 main (15 =
  // all). Written by the decoding thread, polled by Init on the caller's
  // thread: a lock-free atomic word, so the poll sees every write.
  std::atomic<std::uint32_t> infoState;
  std::uint32_t requiredMask;                    // record bits an epoch must have before it is delivered
  double caRange[MAX_SATS];                      // per list entry: C/A range of this epoch, seconds (0 = none)
  std::int32_t msJump;                           // receiver clock jump of this epoch, whole milliseconds
  double lastCaRange[kSatNumbers];               // per receiver satellite number: C/A range of the last epoch
  std::uint8_t lastCaSats[MAX_SATS];             // the numbers whose lastCaRange the last epoch set (to clear)
  std::uint32_t lastCaCount;                     // entries of lastCaSats
  std::uint32_t dayStart;                        // GPS seconds at 0 h of the receiver date; 0 = no date yet
  std::uint32_t lastDate;                        // last receiver date: year << 16 | month << 8 | day; 0 = none
  std::uint32_t lastDateStart;                   // dayStart of lastDate (the date comes with every epoch)
  double prevTimeOfDay;                          // time of day of the previous "~~", s
  double sampleInterval;                         // receiver output interval, s (0 = not set)
  double lastSentTime;                           // EPO_TIME of the last epoch handed to Send_Obs
  std::uint32_t receivedMask;                    // record bits received (bits 4 .. 21 per epoch)
  std::uint32_t epochDayStart;                   // the dayStart used for the current epoch
  double epochTime;                              // time of the current epoch, GPS seconds since the GPS origin
  std::uint32_t gpsCount;                        // GPS satellites with an epoch slot
  std::uint32_t glonassCount;                    // GLONASS satellites with an epoch slot
  std::uint32_t satelliteCount;                  // entries of the last "SI"; 0 = none yet
  std::uint8_t presentLastEpoch[kPresentFlags];  // 1 = GPS satellite was in the last delivered epoch
  std::uint8_t satelliteList[MAX_SATS];          // entries of the last "SI", in record order
  std::uint8_t satNumberOfSlot[MAX_SATS];        // per slot: the satellite number stored in the epoch
  std::uint8_t bandStatus[MAX_SATS][kBands];     // per list entry and band: bit 0 lock lost, 255 missing
  std::uint8_t lockLossBySatNumber[kEpochSatNumbers][kBands];  // pending lock-loss marks
  std::int32_t slotOfEntry[MAX_SATS];                          // per list entry: epoch slot, -1 = none
  std::uint32_t prevRawPhase[kSatNumbers][kBands];             // last raw integer phase (start 0x80000000)
  double lastSeenTime[kSatNumbers];              // epochTime of the last completed epoch with the satellite
  std::int32_t phaseWraps[kSatNumbers][kBands];  // count of 2^32 wrap-arounds
  std::uint16_t lastTrackingTime[kSatNumbers];   // last C/A tracking time of "TC"
  EPO_DATA* currentEpoch;                        // the epoch being filled; null = none open
  std::uint32_t commandCounter;                  // commands sent with SendString

  // epochTime of the epoch in which Phase_Int last unwrapped a value of this
  // receiver satellite number and band (-1.0: never). Phase_Int writes it
  // after step 6 of the unwrapping; epoch completion reads it: the gap rule
  // restarts the integer-phase state only of bands whose phase was not already
  // unwrapped in the epoch being completed, so that a band's phase stays
  // continuous from the first epoch of an arc to the next.
  double phaseStateTime[kSatNumbers][kBands];

 private:
  friend class JavadTestAccess;

  void CheckForSend();

  // The steps of epoch completion (javad_epoch.cpp), in their order.
  void deliver_epoch();                     // a complete epoch: finished and sent
  void finish_satellites(EPO_DATA& epoch);  // gap rule, pending lock loss, LLI items, P2 SNR
  void restart_after_gap(std::uint32_t entry, unsigned sat, std::uint8_t* pending);
  void reduce_gps_satellites();                               // to 15 GPS satellites
  void note_delivered_gps_satellites(const EPO_DATA& epoch);  // presentLastEpoch
  void discard_incomplete_epoch(std::uint32_t missing);       // freed, reported unless a repeat
  void report_incomplete_epoch(std::uint32_t missing);

  // The steps of the start-up dialogue Init (javad_startup.cpp).
  unsigned long init_rate(unsigned long speed, bool file_player);  // reported, cut to the table
  bool set_line_rate(unsigned long rate);         // the rate command at every table rate, then the port
  void switch_output_off();                       // "dm"
  bool await_identification(unsigned long rate);  // true when all four replies came
  void report_init_result(bool identified, unsigned long rate, bool file_player);

  // The decoder's part of the framing (javad_framing.cpp): the length check
  // on the 70 that asks for a body (of currentEntry and recordLength, handed
  // over as the framer holds them), and the body taken (checksum, epoch
  // rules, the row's handler): body is the record's recordLength bytes,
  // either receiveBuffer itself or bytes elsewhere (in the byte server's
  // ring) that are copied into receiveBuffer first.
  friend class greis::GreisFramer<command_entry>;
  bool check_length(const command_entry* e, std::uint32_t length);
  void take_body(const std::uint8_t* body);

  // Print request "%name%print,name" (javad_commands.cpp).
  bool PrintValue(const char* name);
  // Queues text on the command channel (false when refused).
  bool put_text(const char* text);

  // Identification values (javad_replies.cpp).
  void set_firmware_part(bool board, const char* value);
  char boardVersion[31];
  char mainVersion[31];

  // Signal-to-noise comes in two forms, whole dB-Hz ("EC", "E1", "E2") and
  // quarters of a dB-Hz ("CE", "1E", "2E"), that share one record bit per
  // band. A band sent in both forms within one epoch is no record received
  // twice: the later values stand. One bit per band and form received in the
  // open epoch (snr_form_bit); cleared when an epoch opens.
  std::uint8_t snrFormsReceived;
  // The bit of snrFormsReceived of a row; 0 for rows without signal-to-noise.
  static unsigned snr_form_bit(const command_entry& row);
  // The worker of both forms: each byte times unit (dB-Hz per count) is
  // stored; 255 is no value (stored as 0).
  bool store_snr(ObsDataTypes type, float unit);

  // Later firmware appends fields to some records (javad_framing.cpp). Such a
  // record is accepted longer than the table allows; the first one of each id
  // is noticed once per decoder (bit k for the k-th of those ids).
  std::uint32_t lengthenedNoticed;
  bool accept_lengthened(const command_entry& row, std::uint32_t length);

  // The conversion of the last GLONASS almanac of each orbit slot, with what
  // it was made from (javad_nav.cpp). A receiver repeats an unchanged almanac
  // at every output interval, and its conversion (powers, trigonometry and
  // three calendar dates) depends on the input and on nothing of now but its
  // GPS week and the first year of its four-year period: the same input at
  // the same week and period gives the record kept.
  struct GlonassAlmanacConversion {
    bool held;
    GlonassAlmanacInput input;
    int week;    // of now
    int period;  // first year of the four-year period of now
    almanac record;
    bool ok;
  };
  GlonassAlmanacConversion glonassAlmanacConversions[MAX_SATS];
  // The four-year period of now is that of its day: kept for the day of the
  // last almanac, which the almanacs of the day share (kNoAlmanacDay: none).
  static constexpr std::uint32_t kNoAlmanacDay = 0xFFFFFFFFu;
  std::uint32_t almanacPeriodDay;
  int almanacPeriod;
  // ConvertGlonassAlmanac through the conversion kept for the input's slot.
  bool convert_glonass_almanac(almanac& record, const GlonassAlmanacInput& input, std::uint32_t now);
};
