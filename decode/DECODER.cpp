#include "decode/DECODER.h"

#include "platform/kernel/Error_Handler.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const char kClassName[] = "Decoder Basisklasse";
const char kSource[] = "DECODE\\DECODER";
const char kUnknown[] = "UNKNOWN";

// Kernel message numbers of the decoder base's reports.
constexpr int kMsgLeapSecondSwitch = 273;
constexpr int kMsgBadCode = 1309;
constexpr int kMsgBadPhase = 1310;
constexpr int kMsgBadDoppler = 1311;
constexpr int kMsgRoverOn = 1314;
constexpr int kMsgRoverOff = 1315;

// Source lines of the reports (kept stable: the reports name them).
constexpr int kLineLeapSecondSwitch = 331;
constexpr int kLineBadCode = 412;
constexpr int kLineBadPhase = 427;
constexpr int kLineBadDoppler = 442;
constexpr int kLineRoverOn = 503;
constexpr int kLineRoverOff = 507;

constexpr int kSignals = 3;  // C/A, P1, P2

inline void copy_text(char* to, const char* from) {
  std::strncpy(to, from, Decoder::kTextSize - 1);
  to[Decoder::kTextSize - 1] = '\0';
}

// NaN fails every comparison, so each check tests for the accepted range and
// rejects everything else.
inline bool code_ok(double x) { return x >= 0.0 && x <= Decoder::kMaxCodeOrPhase; }
inline bool phase_ok(double x) { return std::fabs(x) <= Decoder::kMaxCodeOrPhase; }
inline bool doppler_ok(float x) { return std::fabs(x) <= Decoder::kMaxDoppler; }

// Code or phase of one signal, when the epoch has that row: every value of
// slots 0 .. n-1 that ok refuses is reported (message msg at line, with the
// satellite number and the slot), replaced by 0.0 and marked rejected in the
// signal's loss-of-lock byte lli.
void reject_values(EPO_DATA& epoch, int n, int type, int lli, bool (*ok)(double), int line, int msg) {
  if (!epoch.is_ava_obs(type, OBS_TYPES_END)) return;
  for (int i = 0; i < n; ++i) {
    if (ok(epoch.ReadDoubleObs(type, i))) continue;
    Error_Handler::Set(kSource, line)
        .Print_Out(ST_ERROR, ERR_OBS_DATA, CST(msg), static_cast<int>(epoch.ReadUint8Obs(OBS_SAT_NUMBER, i)), i);
    epoch.StoreDoubleObs(type, 0.0, i);
    epoch.StoreUint8Obs(lli, Decoder::kLliRejected, i);
  }
}

// The bounds of a kind of rows: [lo, hi], or |x| <= hi for the bounds
// -hi .. hi (the same answer, NaN failing both, with one comparison).
struct Range {
  double lo, hi;
  bool holds(double x) const { return (x >= lo) & (x <= hi); }
#if defined(__SSE2__)
  __m128d holds(__m128d x) const {
    return _mm_and_pd(_mm_cmpge_pd(x, _mm_set1_pd(lo)), _mm_cmple_pd(x, _mm_set1_pd(hi)));
  }
#endif
};
struct Magnitude {
  double hi;
  bool holds(double x) const { return std::fabs(x) <= hi; }
#if defined(__SSE2__)
  __m128d holds(__m128d x) const { return _mm_cmple_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), x), _mm_set1_pd(hi)); }
#endif
};

// True when slots 0 .. n-1 of `count` rows (at most kSignals) all lie within
// the bounds. Runs for nine rows of every epoch: two values per step where
// the vector unit is there (a comparison result per lane, no branch per
// value), the last slot of an odd count with the one before it. The usual
// epoch has all three signals of a kind: their rows are then checked in one
// pass, the bounds loaded and the slots counted once for all three.
template <class Bounds>
bool rows_within(const double* const* rows, int count, int n, Bounds bounds) {
#if defined(__SSE2__)
  if (n >= 2) {
    const auto within = [&](const double* row, int i) { return bounds.holds(_mm_loadu_pd(row + i)); };
    __m128d in = _mm_castsi128_pd(_mm_set1_epi32(-1));  // all lanes true
    const int last = n - 2;                             // the pair that ends with slot n - 1
    if (count == 3) {
      const auto all_within = [&](int i) {
        return _mm_and_pd(within(rows[0], i), _mm_and_pd(within(rows[1], i), within(rows[2], i)));
      };
      int i = 0;
      for (; i + 2 <= n; i += 2) in = _mm_and_pd(in, all_within(i));
      if (i < n) in = _mm_and_pd(in, all_within(last));
    } else {
      for (int r = 0; r < count; ++r) {
        int i = 0;
        for (; i + 2 <= n; i += 2) in = _mm_and_pd(in, within(rows[r], i));
        if (i < n) in = _mm_and_pd(in, within(rows[r], last));
      }
    }
    return _mm_movemask_pd(in) == 3;
  }
#endif
  bool ok = true;
  for (int r = 0; r < count; ++r) {
    for (int i = 0; i < n; ++i) ok &= bounds.holds(rows[r][i]);
  }
  return ok;
}

}  // namespace

Decoder::Decoder(const char* name, Decoder_Number n, long command_size)
    : Object(name),
      Client_Server(name),
      Server(name),
      String_Byte_Server(name, kCommandChannelSize, nullptr),
      Type_Code_Phase(name),
      Byte_Client(name),
      Obs_Server(name),
      Alm_Server(name),
      Pos_Server(name),
      IONO_Server(name),
      UTC_Server(name),
      Event_Server(name),
      Met_Server(name),
      WAAS_Server(name),
      Voltage_Server(name),
      Command_Server(name, command_size),
      number(n),
      gps_utc(0),
      gps_utc_next(0),
      leap_week(0),
      leap_second(0),
      rtime(Gps_Time(0, 0.0)),
      receiver_type{},
      serial_number{},
      firmware_version{},
      used_as_rover(false) {
  // Not virtual here: during construction the derived parts do not exist yet.
  Decoder::Reset_Data();
}

Decoder::~Decoder() = default;

const char* Decoder::ClassName() { return kClassName; }

bool Decoder::IsInheritedFrom(const char* class_name) const {
  if (class_name == nullptr) return false;
  if (is_class_name(class_name, kClassName)) return true;
  if (Byte_Client::IsInheritedFrom(class_name)) return true;
  if (Command_Server::IsInheritedFrom(class_name)) return true;
  if (Type_Code_Phase::IsInheritedFrom(class_name)) return true;
  // The voltage server's class name is not among those answered.
  const char* const servers[] = {Alm_Server::ClassName(), Pos_Server::ClassName(),   Obs_Server::ClassName(),
                                 UTC_Server::ClassName(), Event_Server::ClassName(), IONO_Server::ClassName(),
                                 Met_Server::ClassName(), WAAS_Server::ClassName()};
  for (const char* server : servers)
    if (is_class_name(class_name, server)) return true;
  return false;
}

bool Decoder::IsValid() const {
  return Object::IsValid() && Type_Code_Phase::IsValid() && String_Byte_Server::IsValid() && Client_Server::IsValid();
}

bool Decoder::Send(Byte_Server& from, CL_Mesg msg) {
  switch (msg) {
    case 10:
    case 20:
    case 50:
    case 140:
    case 150:
      Forward_To_Clients(msg);
      break;
    case 20000:
      // Through the observation server's virtual operation, so that a
      // derived decoder's reset runs too.
      static_cast<Obs_Server&>(*this).Reset_Data();
      Forward_To_Clients(msg);
      break;
    case 40:
    case 200:
      Idle();
      break;
    default:
      break;
  }
  return Byte_Client::Send(from, msg);
}

void Decoder::Forward_To_Clients(CL_Mesg msg) {
  Object_Server* const servers[] = {
      static_cast<Obs_Server*>(this), static_cast<Pos_Server*>(this),   static_cast<Alm_Server*>(this),
      static_cast<UTC_Server*>(this), static_cast<Event_Server*>(this), static_cast<IONO_Server*>(this),
      static_cast<Met_Server*>(this), static_cast<WAAS_Server*>(this),  static_cast<Voltage_Server*>(this)};
  for (Object_Server* server : servers) Forward_To_Client(*server, msg);
  Byte_Client* port = String_Byte_Server::GetClient();
  if (String_Byte_Server::IsValid() && port != nullptr) port->Send(*this, msg);
}

int Decoder::max_Sats() { return 0; }
void Decoder::EnableWAAS(bool) {}
void Decoder::Idle() {}
int Decoder::Get_Receiver_ID() { return -1; }
bool Decoder::ConfigMetInterface(CString, CString, int, unsigned long, unsigned char, unsigned char, unsigned char) {
  return false;
}
void Decoder::ConfigureTrackingModes(int, int, int, int, int) {}
bool Decoder::Get_Voltage() { return true; }
void Decoder::EnablePhaseSmoothing(bool) {}
void Decoder::EnableClockSteering(bool) {}
void Decoder::EnableCodeSmoothing(bool) {}
bool Decoder::IsDualFrequency() { return true; }
void Decoder::SetDualFrequency(bool) {}

bool Decoder::Connect(Object_Client* client) {
  if (client == nullptr) return false;
  struct Probe {
    Object_Server* server;
    CL_Mesg probe;
  };
  const Probe probes[] = {
      {static_cast<Obs_Server*>(this), CL_PROBE_OBS},         {static_cast<Pos_Server*>(this), CL_PROBE_POS},
      {static_cast<Alm_Server*>(this), CL_PROBE_ALM},         {static_cast<UTC_Server*>(this), CL_PROBE_UTC},
      {static_cast<Event_Server*>(this), CL_PROBE_EVENT},     {static_cast<IONO_Server*>(this), CL_PROBE_IONO},
      {static_cast<Met_Server*>(this), CL_PROBE_MET},         {static_cast<WAAS_Server*>(this), CL_PROBE_WAAS},
      {static_cast<Voltage_Server*>(this), CL_PROBE_VOLTAGE},
  };
  for (const Probe& p : probes) {
    if (client->Send(*p.server, p.probe)) return p.server->Object_Server::Connect(client);
  }
  return false;
}

bool Decoder::Connect(Byte_Client* client) { return String_Byte_Server::Connect(client); }

void Decoder::Disconnect() {
  static_cast<Obs_Server&>(*this).Object_Server::Disconnect();
  static_cast<Pos_Server&>(*this).Object_Server::Disconnect();
  static_cast<Alm_Server&>(*this).Object_Server::Disconnect();
  static_cast<UTC_Server&>(*this).Object_Server::Disconnect();
  static_cast<Voltage_Server&>(*this).Object_Server::Disconnect();
  static_cast<Event_Server&>(*this).Object_Server::Disconnect();
  static_cast<IONO_Server&>(*this).Object_Server::Disconnect();
  static_cast<Met_Server&>(*this).Object_Server::Disconnect();
  static_cast<WAAS_Server&>(*this).Object_Server::Disconnect();
  String_Byte_Server::Byte_Server::Disconnect();
}

void Decoder::Reset_Data() {
  static_cast<Obs_Server&>(*this).Object_Server::Reset_Data();
  static_cast<Alm_Server&>(*this).Object_Server::Reset_Data();
  static_cast<Pos_Server&>(*this).Object_Server::Reset_Data();
  static_cast<IONO_Server&>(*this).Object_Server::Reset_Data();
  static_cast<UTC_Server&>(*this).Object_Server::Reset_Data();
  static_cast<Event_Server&>(*this).Object_Server::Reset_Data();
  static_cast<Met_Server&>(*this).Object_Server::Reset_Data();
  static_cast<WAAS_Server&>(*this).Object_Server::Reset_Data();
  static_cast<Voltage_Server&>(*this).Object_Server::Reset_Data();
  gps_utc = 0;
  gps_utc_next = 0;
  leap_week = 0;
  leap_second = 0;
  rtime.store(Gps_Time(0, 0.0));
  receiver_type[0] = '\0';
  serial_number[0] = '\0';
  firmware_version[0] = '\0';
  Clear_Info();
}

bool Decoder::Send_Obs(EPO_DATA*& epoch) {
  if (epoch == nullptr) return false;
  const Gps_Time t = epoch->ReadGPSTime();
  rtime.store(t);
  Check_Time(t.week, t.seconds);

  // The satellites in use, never more than the record holds (an epoch
  // without a count answers 255).
  int n = epoch->ReadUint8Epo(EPO_NUM_SATS);
  if (n > epoch->Capacity()) n = epoch->Capacity();
  // Almost every epoch is clean: one pass over the stored masks and rows
  // finds that without a report or a store; only an epoch with a value out
  // of range takes the loops below, which report and mend in their order.
  if (!all_obs_ok(*epoch, n)) mend_obs(*epoch, n);
  return Obs_Server::Send_Obs(epoch);
}

bool Decoder::all_obs_ok(const EPO_DATA& epoch, int n) {
  // The slots in use (n <= the capacity <= 32). The answer may be false for
  // a clean epoch (the loops of mend_obs then find nothing to do), never true
  // for one with a value out of range. So the phase and Doppler rows are
  // scanned whole, without a look at the bit of each slot: a slot without
  // the bit holds a value of an earlier epoch, or 0.
  const std::uint32_t used = n >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << n) - 1;
  // The rows to check, by kind; the answer does not depend on the order in
  // which they are checked.
  const double* codes[kSignals];
  const double* phases[kSignals];
  const double* dopplers[kSignals];
  int code_rows = 0, phase_rows = 0, doppler_rows = 0;
  for (int s = 0; s < kSignals; ++s) {
    const std::uint32_t code_mask = epoch.StoredMask(OBS_CODE_CA + s);
    if (code_mask != 0) {
      // A slot in use without a code reads as absent (-1): out of range.
      if ((code_mask & used) != used) return false;
      codes[code_rows++] = epoch.ObsRow(OBS_CODE_CA + s);
    }
    if ((epoch.StoredMask(OBS_PHASE_CA + s) & used) != 0) phases[phase_rows++] = epoch.ObsRow(OBS_PHASE_CA + s);
    if ((epoch.StoredMask(OBS_DOPPLER_CA + s) & used) != 0) dopplers[doppler_rows++] = epoch.ObsRow(OBS_DOPPLER_CA + s);
  }
  bool ok = rows_within(codes, code_rows, n, Range{0.0, kMaxCodeOrPhase});
  ok &= rows_within(phases, phase_rows, n, Magnitude{kMaxCodeOrPhase});
  // Compared as doubles: never looser than the comparison of the float
  // value (the limit is a float and rounding to float is monotone).
  ok &= rows_within(dopplers, doppler_rows, n, Magnitude{double{kMaxDoppler}});
  return ok;
}

void Decoder::mend_obs(EPO_DATA& epoch, int n) {
  for (int s = 0; s < kSignals; ++s) {
    const int lli = OBS_LLI_CA + s;
    reject_values(epoch, n, OBS_CODE_CA + s, lli, code_ok, kLineBadCode, kMsgBadCode);
    reject_values(epoch, n, OBS_PHASE_CA + s, lli, phase_ok, kLineBadPhase, kMsgBadPhase);
    const int doppler = OBS_DOPPLER_CA + s;
    if (epoch.is_ava_obs(doppler, OBS_TYPES_END)) {
      for (int i = 0; i < n; ++i) {
        if (doppler_ok(epoch.ReadFloatObs(doppler, i))) continue;
        Error_Handler::Set(kSource, kLineBadDoppler)
            .Print_Out(ST_WARNING, ERR_OBS_DATA, CST(kMsgBadDoppler),
                       static_cast<int>(epoch.ReadUint8Obs(OBS_SAT_NUMBER, i)), i);
        epoch.StoreFloatObs(doppler, 0.0f, i);
      }
    }
  }
}

bool Decoder::Send_UTC(UTCT*& utc) {
  if (utc == nullptr) return false;
  leap_week = static_cast<std::uint32_t>(utc->wn_lsf);
  leap_second = static_cast<std::uint32_t>(utc->dn) * 86400u + static_cast<std::uint32_t>(utc->dt_ls);
  // Week and second of week are compared separately.
  const Gps_Time last = rtime.load();
  if (leap_week <= last.week && leap_second <= last.seconds) {
    gps_utc = static_cast<std::uint32_t>(utc->dt_lsf);
    gps_utc_next = gps_utc;
  } else {
    gps_utc = static_cast<std::uint32_t>(utc->dt_ls);
    gps_utc_next = static_cast<std::uint32_t>(utc->dt_lsf);
  }
  return UTC_Server::Send_UTC(utc);
}

void Decoder::Check_Time(unsigned week, double seconds) {
  if (gps_utc_next != gps_utc && leap_week <= week && leap_second <= seconds && seconds >= 0.0 && week > 0) {
    Get_UTC_IONO();
    Error_Handler::Set(kSource, kLineLeapSecondSwitch)
        .Print_Out(ST_INFO, ERR_NONE, CST(kMsgLeapSecondSwitch), gps_utc, gps_utc_next);
    gps_utc = gps_utc_next;
  }
}

void Decoder::Clear_Info() {
  copy_text(receiver_type, kUnknown);
  copy_text(serial_number, kUnknown);
  copy_text(firmware_version, kUnknown);
}

unsigned Decoder::Get_GPS_2_UTC() { return 0; }

void Decoder::UsedAsRover(bool on) {
  used_as_rover = on;
  if (on)
    Error_Handler::Set(kSource, kLineRoverOn).Print_Text(ST_NOTICE, ERR_NONE, CST(kMsgRoverOn));
  else
    Error_Handler::Set(kSource, kLineRoverOff).Print_Text(ST_NOTICE, ERR_NONE, CST(kMsgRoverOff));
}

long double Decoder::Get_rtime() {
  // The week product in signed 32-bit arithmetic (wrapping as the record's
  // time has always been formed).
  const Gps_Time t = rtime.load();
  const auto week_seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(t.week) * 604800u);
  return static_cast<long double>(week_seconds) + t.seconds;
}
