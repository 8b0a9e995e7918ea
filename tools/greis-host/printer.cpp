/*
 * Turns data blocks and decoder reports into output lines, either readable text or one JSON object
 * per line, and tallies them along the way. block() looks up the kind through a per-class cache,
 * then sends observations through obs() and obs_values() and formats the other kinds itself.
 * report() counts a report, writes it as JSON in that mode and hands it on to stderr. Block
 * tallies gather in pending_counts_ and reach counts_ when counts() is called, so read them
 * through that method; epoch and report totals are updated directly.
 */
#include "tools/greis-host/printer.h"

#include "blocks/base/ARawObsBlock.h"
#include "blocks/base/nav_kinds.h"
#include "platform/host/nav_blocks.h"
#include "platform/host/raw_obs_block.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

namespace greis_host {
namespace {

// Seconds in a week, 7 * 86400; week * kWeek + seconds gives the continuous GPS time that
// gps_calendar takes.
constexpr double kWeek = 604800.0;
// Size of the type array in obs_values. Observation types beyond the eighth are left out of both
// the text and the JSON.
constexpr int kMaxTypes = 8;
// Where the decoder reports an epoch it throws away: incomplete at its end,
// or a measurement received twice.
constexpr int kIncompleteEpochLine = 1247;
constexpr int kDuplicateRecordLine = 999;

// The array index is the status number, so the order of the names matters; a number outside 0 to 4
// gives "status?" instead of reading past the array.
const char* status_name(int status) {
  static const char* names[] = {"info", "notice", "warning", "error", "critical"};
  return status >= 0 && status < 5 ? names[status] : "status?";
}

// Converts days since 1970-01-01 into a civil date. The shift by 719468 moves the origin to
// 0000-03-01, so a leap day falls at the end of the counted year, and eras are blocks of 400 years
// or 146097 days. For z = 3657 the shifted day is 723125, giving era 4, doe 138737, yoe 379, doy
// 311 and mp 10, hence 1980-01-06.
void days_from_civil_inv(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int>(yoe) + static_cast<int>(era) * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, which belong to the next
  // civil year; the line below adds that year.
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

}  // namespace

// Formats into a fixed buffer and appends the result. Text beyond 1023 characters is cut, and a
// formatting error, reported as a negative length, appends nothing.
OutBuffer& OutBuffer::printf(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, not what it stored, so the count is
  // capped before it is used to copy from buf.
  if (n > 0) bytes(buf, static_cast<std::size_t>(n < static_cast<int>(sizeof buf) ? n : sizeof buf - 1));
  return *this;
}

// Formats seconds since the GPS epoch as a calendar date and time with milliseconds. No leap
// seconds are applied, so the result stays in the time scale of the input. Zero gives 1980-01-06
// 00:00:00.000, and infinities and NaN give "?".
std::string gps_calendar(double t) {
  if (!std::isfinite(t)) return "?";
  // floor rather than truncation keeps the second of day non-negative for times before the epoch.
  const double day_f = std::floor(t / 86400.0);
  double sod = t - day_f * 86400.0;
  long long ms = std::llround(sod * 1000.0);
  long long day = static_cast<long long>(day_f);
  // Rounding can reach a full day: 86399.9996 s becomes 86400000 ms. Without the carry this would
  // print as hour 24; with it the text reads 00:00:00.000 of the next day.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++day;
  }
  int y;
  unsigned m, d;
  days_from_civil_inv(day + 3657, y, m, d);  // 1980-01-06 is day 3657 after 1970-01-01
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld.%03lld", y, m, d, ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

// Numbers 1 to 37 print as G with the same number, and 38 to 64 as R with 37 subtracted, so 38
// becomes R01 and 64 becomes R27. Other numbers keep their raw value behind "#".
std::string satellite_name(int n) {
  char buf[16];
  if (n >= 1 && n <= 37)
    std::snprintf(buf, sizeof buf, "G%02d", n);
  else if (n >= 38 && n <= 64)
    std::snprintf(buf, sizeof buf, "R%02d", n - 37);
  else
    std::snprintf(buf, sizeof buf, "#%d", n);
  return buf;
}

Printer::Printer(const Options& options, OutBuffer& out) : options_(options), out_(out) {}

// The host library's observation block is read through direct calls when the
// block is one (the common case); any other implementation of the kind
// through its interface.
template <class Block>
double Printer::obs_values(Block& b) {
  // Week and seconds are joined into one count: week 2300 and 100 s give 1391040100. This value
  // feeds the epoch range and the text date, and is what the caller gets back.
  const int week = b.GetWeek();
  const double sec = b.GetSec();
  const double t = week * kWeek + sec;
  // A negative first_epoch means that no epoch has been seen yet. last_epoch follows the order of
  // arrival, not the largest time.
  if (counts_.first_epoch < 0.0) counts_.first_epoch = t;
  counts_.last_epoch = t;
  ++counts_.epochs;
  int types[kMaxTypes];
  // The reported count is clamped to 0..kMaxTypes because it bounds the writes into types and the
  // inner loops below.
  int ntypes = b.GetObsTypeCount();
  if (ntypes < 0) ntypes = 0;
  if (ntypes > kMaxTypes) ntypes = kMaxTypes;
  for (int i = 0; i < ntypes; ++i) types[i] = b.GetObsType(i);
  const int nsat = b.GetSatelliteCount();
  if (!json()) {
    int gps = 0, glo = 0, lost = 0;
    for (int j = 0; j < nsat; ++j) {
      const int n = b.GetSatellite(j);
      (n <= 37 ? gps : glo) += 1;
      bool lock_lost = false;
      for (int i = 0; i < ntypes; ++i) {
        const int lli = b.GetLossOfLock(j, types[i]);
        // 255 has to be excluded by name because its lowest bit is set too and would otherwise
        // count as a loss of lock.
        if (lli != 255 && (lli & 1)) lock_lost = true;
      }
      // Adds at most one per satellite, however many of its observation types have the bit set.
      lost += lock_lost;
    }
    out_.printf("obs       %s  GPS %4d %10.3f  sats %2d (GPS %d, GLONASS %d)  loss of lock %d",
                gps_calendar(t).c_str(), week, sec, nsat, gps, glo, lost);
    out_.end_line();
    return t;
  }
  // The JSON is assembled in order by hand: the epoch fields first, then one object per satellite.
  // The lli, snr, code, phase and doppler arrays run parallel to obs_types, so index i means the
  // same type in each of them.
  out_.raw("{\"kind\":\"obs\",\"week\":").integer(week);
  out_.key("sec").num(sec).key("aux4").num(b.GetEpochAux4()).key("aux7").num(b.GetEpochAux7());
  out_.key("flag6").integer(b.GetEpochFlag6()).key("flag8").integer(b.GetEpochFlag8());
  out_.key("dual").boolean(b.GetDualFrequencyFlag()).key("obs_types").nums(types, ntypes);
  out_.raw(",\"sats\":[");
  for (int j = 0; j < nsat; ++j) {
    if (j) out_.ch(',');
    out_.raw("{\"sat\":").integer(b.GetSatellite(j));
    out_.key("state").integer(b.GetSatelliteState(j)).key("el").num(b.GetElevation(j));
    out_.key("az").num(b.GetAzimuth(j)).key("channel").integer(b.GetChannel(j));
    out_.raw(",\"lli\":[");
    // The conditional puts a comma before each element except the first; the arrays below use the
    // same pattern, and with no types they stay empty but valid.
    for (int i = 0; i < ntypes; ++i) (i ? out_.ch(',') : out_).integer(b.GetLossOfLock(j, types[i]));
    out_.raw("],\"snr\":[");
    for (int i = 0; i < ntypes; ++i) (i ? out_.ch(',') : out_).num(static_cast<double>(b.GetSnr(j, types[i])));
    out_.raw("],\"code\":[");
    for (int i = 0; i < ntypes; ++i) (i ? out_.ch(',') : out_).num(b.GetCode(j, types[i]));
    out_.raw("],\"phase\":[");
    for (int i = 0; i < ntypes; ++i) (i ? out_.ch(',') : out_).num(b.GetPhase(j, types[i]));
    out_.raw("],\"doppler\":[");
    for (int i = 0; i < ntypes; ++i) (i ? out_.ch(',') : out_).num(b.GetDoppler(j, types[i]));
    out_.raw("]}");
  }
  out_.raw("]}");
  out_.end_line();
  return t;
}

// Calls the concrete block's operations without virtual dispatch.
struct DirectObs {
  // Borrowed for the length of one obs_values call. The members mirror the accessors that the
  // template uses, so a new accessor called there needs a forwarder here as well. The qualified
  // calls would bypass overrides in a derived class, which is why obs() builds this for an exact
  // RawObsBlock and nothing derived from it.
  RawObsBlock& b;
  int GetWeek() { return b.RawObsBlock::GetWeek(); }
  double GetSec() { return b.RawObsBlock::GetSec(); }
  int GetObsTypeCount() { return b.RawObsBlock::GetObsTypeCount(); }
  int GetObsType(int i) { return b.RawObsBlock::GetObsType(i); }
  int GetSatelliteCount() { return b.RawObsBlock::GetSatelliteCount(); }
  int GetSatellite(int j) { return b.RawObsBlock::GetSatellite(j); }
  int GetLossOfLock(int j, int t) { return b.RawObsBlock::GetLossOfLock(j, t); }
  double GetEpochAux4() { return b.RawObsBlock::GetEpochAux4(); }
  double GetEpochAux7() { return b.RawObsBlock::GetEpochAux7(); }
  std::uint8_t GetEpochFlag6() { return b.RawObsBlock::GetEpochFlag6(); }
  int GetEpochFlag8() { return b.RawObsBlock::GetEpochFlag8(); }
  bool GetDualFrequencyFlag() { return b.RawObsBlock::GetDualFrequencyFlag(); }
  std::uint8_t GetSatelliteState(int j) { return b.RawObsBlock::GetSatelliteState(j); }
  double GetElevation(int j) { return b.RawObsBlock::GetElevation(j); }
  double GetAzimuth(int j) { return b.RawObsBlock::GetAzimuth(j); }
  int GetChannel(int j) { return b.RawObsBlock::GetChannel(j); }
  float GetSnr(int j, int t) { return b.RawObsBlock::GetSnr(j, t); }
  double GetCode(int j, int t) { return b.RawObsBlock::GetCode(j, t); }
  double GetPhase(int j, int t) { return b.RawObsBlock::GetPhase(j, t); }
  double GetDoppler(int j, int t) { return b.RawObsBlock::GetDoppler(j, t); }
};

// Adds to a short list searched from the front, which spares counts_.blocks a lookup per block.
// The totals there lag behind until counts() is called.
void Printer::count(const char* kind) {
  for (auto& entry : pending_counts_) {
    if (entry.first == kind) {
      ++entry.second;
      return;
    }
  }
  pending_counts_.emplace_back(kind, 1);
}

// Moves the pending tallies into counts_.blocks and zeroes them, so a repeated call does not add
// them twice: three pending blocks add 3 on the first call and 0 on the next. The entries stay in
// the list for count() to reuse. The returned reference is to the live counts, which go on
// changing as blocks and reports come in.
const Printer::Counts& Printer::counts() const {
  for (auto& entry : pending_counts_) {
    counts_.blocks[entry.first] += entry.second;
    entry.second = 0;
  }
  return counts_;
}

// The order of the tests settles the kind of a class with several interfaces. block() later casts
// to the interface matched here and uses the pointer unchecked, so a kind must be returned only
// after its own cast has succeeded.
Printer::Kind Printer::classify(ADataBlock* block) {
  if (dynamic_cast<ARawObsBlock*>(block)) return Kind::kObs;
  if (dynamic_cast<ARawAlmBlock*>(block)) return Kind::kAlm;
  if (dynamic_cast<ARawEphBlock*>(block)) return Kind::kEph;
  if (dynamic_cast<ARawEphGloBlock*>(block)) return Kind::kEphGlo;
  if (dynamic_cast<AIonoRawBlock*>(block)) return Kind::kIono;
  if (dynamic_cast<AUTCTimeBlock*>(block)) return Kind::kUtc;
  if (dynamic_cast<APositionBlock*>(block)) return Kind::kPosition;
  if (dynamic_cast<AVoltageBlock*>(block)) return Kind::kVoltage;
  if (dynamic_cast<AWAASData*>(block)) return Kind::kWaas;
  if (dynamic_cast<AWeatherData*>(block)) return Kind::kWeather;
  if (dynamic_cast<ATiltData*>(block)) return Kind::kTilt;
  if (dynamic_cast<AMetTiltData*>(block)) return Kind::kMetTilt;
  return Kind::kUnknown;
}

// Keyed by the address of the type_info of the object's real class. If a class has more than one
// type_info object, it merely gets a further entry with the same kind. The block must not be null;
// block() tests that first.
Printer::Kind Printer::kind_of(ADataBlock* block) {
  const std::type_info* type = &typeid(*block);
  for (const auto& known : kinds_) {
    if (known.first == type) return known.second;
  }
  const Kind kind = classify(block);
  kinds_.emplace_back(type, kind);
  return kind;
}

double Printer::obs(ADataBlock* block) {
  // The host library's own block (the common case): its complete object is
  // at hand without a cast across the libraries.
  if (typeid(*block) == typeid(RawObsBlock)) {
    // dynamic_cast to void* yields the start of the complete object, and the exact type test above
    // makes that address a RawObsBlock, so the static_cast is valid. For a derived class neither
    // would be assured, and the interface path below is taken.
    DirectObs direct{*static_cast<RawObsBlock*>(dynamic_cast<void*>(block))};
    return obs_values(direct);
  }
  // The cast is dereferenced unchecked: block() comes here only after classify() has found this
  // interface on the block's class.
  return obs_values(*dynamic_cast<ARawObsBlock*>(block));
}

// Writes one line for the block and returns the epoch time for observations. Other kinds and null
// return -1.0, so a caller can tell that there is no epoch; null is neither counted nor printed.
double Printer::block(ADataBlock* block) {
  if (block == nullptr) return -1.0;
  const Kind kind = kind_of(block);
  if (kind == Kind::kObs) {
    count("obs");
    return obs(block);
  }
  OutBuffer& o = out_;
  const bool j = json();
  // Counts in both modes but writes the start of the object only in JSON. Each branch pairs it
  // with close(), which adds the closing brace in JSON and ends the line in either mode.
  const auto open = [&](const char* kind) {
    count(kind);
    if (j) o.raw("{\"kind\":\"").raw(kind).raw("\"");
  };
  const auto close = [&]() {
    if (j) o.raw("}");
    o.end_line();
  };
  if (kind == Kind::kAlm) {
    auto* b = dynamic_cast<ARawAlmBlock*>(block);
    open("alm");
    const AlmanacData& a = *b;
    // The reception time is read from RawAlmBlock, not from the interface, so for another
    // implementation this is null and the JSON field is omitted.
    const auto* host = dynamic_cast<RawAlmBlock*>(block);
    if (j) {
      o.key("satellite").integer(a.satellite).key("health").integer(a.health);
      o.key("eccentricity").num(a.eccentricity).key("sqrt_a").num(a.sqrt_a);
      o.key("node_longitude").num(a.node_longitude).key("perigee").num(a.perigee);
      o.key("mean_anomaly").num(a.mean_anomaly).key("toa").num(a.toa).key("inclination").num(a.inclination);
      o.key("node_rate").num(a.node_rate).key("clock_offset").num(a.clock_offset);
      o.key("clock_drift").num(a.clock_drift).key("week").integer(a.week);
      if (host) o.key("reception_time").integer(host->ReceptionTime());
    } else {
      o.printf("alm       %s  week %u toa %.0f  health %u  sqrt_a %.3f e %.6f", satellite_name(a.satellite).c_str(),
               a.week, a.toa, a.health, a.sqrt_a, a.eccentricity);
    }
    close();
  } else if (kind == Kind::kEph) {
    auto* b = dynamic_cast<ARawEphBlock*>(block);
    open("eph");
    const KeplerData& k = *b;
    if (j) {
      o.key("sat_number").integer(k.sat_number).key("week").integer(k.week).key("toe").num(k.toe);
      o.key("omega0").num(k.omega0).key("i0").num(k.i0).key("omega").num(k.omega).key("a").num(k.a);
      o.key("e").num(k.e).key("m0").num(k.m0).key("omega_dot").num(k.omega_dot).key("i_dot").num(k.i_dot);
      o.key("delta_n").num(k.delta_n).key("crs").num(k.crs).key("crc").num(k.crc).key("cis").num(k.cis);
      o.key("cic").num(k.cic).key("cus").num(k.cus).key("cuc").num(k.cuc).key("toc").num(k.toc);
      o.key("af0").num(k.af0).key("af1").num(k.af1).key("af2").num(k.af2).key("spare").integer(k.spare);
      o.key("tgd").num(k.tgd).key("ura").integer(k.ura).key("health").integer(k.health);
      o.key("iodc").integer(k.iodc).key("iode").integer(k.iode).key("time").num(k.time);
    } else {
      // The text form picks out a few identifying values; the full set of orbit and clock terms is
      // written in JSON only.
      o.printf("eph       %s  week %u toe %.0f  iode %d health %u", satellite_name(static_cast<int>(k.sat_number)).c_str(),
               k.week, k.toe, k.iode, k.health);
    }
    close();
  } else if (kind == Kind::kEphGlo) {
    auto* b = dynamic_cast<ARawEphGloBlock*>(block);
    open("eph_glo");
    const GlonassEph& g = *b;
    if (j) {
      o.key("x").num(g.x).key("y").num(g.y).key("z").num(g.z);
      o.key("vx").num(g.vx).key("vy").num(g.vy).key("vz").num(g.vz);
      o.key("ax").num(g.ax).key("ay").num(g.ay).key("az").num(g.az);
      o.key("clock_term1").num(g.clock_term1).key("clock_term2").num(g.clock_term2);
      o.key("clock_term3").num(g.clock_term3).key("tod_gps").integer(g.tod_gps);
      // The channel is signed but may be held as an unsigned byte. The cast restores the sign, so
      // 249 prints as -7; the text line needs the same cast.
      o.key("slot").integer(g.slot).key("channel").integer(static_cast<std::int8_t>(g.channel));
      o.key("health").integer(g.health).key("byte13").integer(g.byte13).key("spare1").integer(g.spare1);
      o.key("ref_time").integer(g.ref_time).key("reception_time").integer(g.reception_time);
      o.key("leap_seconds").integer(g.leap_seconds).key("day_number").integer(g.day_number);
      o.key("time_value").integer(g.time_value).key("spare2").integer(g.spare2).key("spare3").integer(g.spare3);
      o.key("week").integer(g.week).key("spare4").integer(g.spare4).key("spare5").integer(g.spare5);
      o.key("spare6").num(g.spare6).key("spare7").num(g.spare7);
    } else {
      // The slot is printed directly after R, without the offset satellite_name removes, and
      // ref_time goes to gps_calendar as seconds since the GPS epoch.
      o.printf("eph_glo   R%02u  channel %d  reference %s  health %u", g.slot, static_cast<std::int8_t>(g.channel),
               gps_calendar(static_cast<double>(g.ref_time)).c_str(), g.health);
    }
    close();
  } else if (kind == Kind::kIono) {
    auto* b = dynamic_cast<AIonoRawBlock*>(block);
    open("iono");
    // Copied into arrays because nums() writes a run of values, while the interface hands out the
    // coefficients one by one.
    const double alpha[4] = {b->Alpha0(), b->Alpha1(), b->Alpha2(), b->Alpha3()};
    const double beta[4] = {b->Beta0(), b->Beta1(), b->Beta2(), b->Beta3()};
    if (j) {
      o.key("alpha").nums(alpha, 4).key("beta").nums(beta, 4).key("reception_time").integer(b->ReceptionTime());
    } else {
      o.printf("iono      alpha %.4g %.4g %.4g %.4g  beta %.4g %.4g %.4g %.4g", alpha[0], alpha[1], alpha[2], alpha[3],
               beta[0], beta[1], beta[2], beta[3]);
    }
    close();
  } else if (kind == Kind::kUtc) {
    auto* b = dynamic_cast<AUTCTimeBlock*>(block);
    open("utc");
    if (j) {
      o.key("a0").num(b->A0()).key("a1").num(b->A1()).key("tot").num(b->Tot()).key("wnt").integer(b->WNt());
      o.key("dt_ls").integer(b->DeltaTLS()).key("wn_lsf").integer(b->WNLSF()).key("dn").integer(b->DN());
      o.key("dt_lsf").integer(b->DeltaTLSF()).key("reception_time").integer(b->ReceptionTime());
    } else {
      // Shows the current offset first and, in brackets, the one that applies after the given week
      // and day.
      o.printf("utc       GPS-UTC %d s (after week %d day %d: %d s)  a0 %.3g a1 %.3g", b->DeltaTLS(), b->WNLSF(),
               b->DN(), b->DeltaTLSF(), b->A0(), b->A1());
    }
    close();
  } else if (kind == Kind::kPosition) {
    auto* b = dynamic_cast<APositionBlock*>(block);
    // Velocity is an optional extra interface on a position block. It changes the name used for
    // counting and JSON to "position_vel" and adds two JSON fields, while the text line is the
    // same with or without it.
    auto* vel = dynamic_cast<APositionVelBlock*>(block);
    open(vel ? "position_vel" : "position");
    const double* p = b->Pos();
    const double* c = b->Covariance();
    if (j) {
      o.key("week").integer(b->Week()).key("sec").num(b->Sec()).key("rsec").num(b->RSec());
      // Three coordinates and six covariance values are read, so the pointers from Pos() and
      // Covariance() must cover at least that many doubles.
      o.key("pos").nums(p, 3).key("covariance").nums(c, 6);
      o.key("quality").integer(b->GetQuality()).key("processing_type").integer(b->GetProcessingType());
      o.key("creator").integer(b->GetCreator()).key("processing_ok").boolean(b->ProcessingOK());
      if (vel) o.key("velocity").nums(vel->Velocity(), 3).key("velocity_ok").boolean(vel->VelocityOK());
    } else {
      o.printf("position  %s  X %.3f Y %.3f Z %.3f", gps_calendar(b->Week() * kWeek + b->Sec()).c_str(), p[0], p[1],
               p[2]);
    }
    close();
  } else if (kind == Kind::kVoltage) {
    auto* b = dynamic_cast<AVoltageBlock*>(block);
    open("voltage");
    const int n = b->ChannelCount();
    if (j) {
      o.key("week").integer(b->Week()).key("seconds_of_week").num(b->SecondsOfWeek()).raw(",\"volts\":[");
      // Same comma pattern as in obs_values. The array is opened and closed with raw(), so the "]"
      // must come before the next key.
      for (int i = 0; i < n; ++i) (i ? o.ch(',') : o).num(b->Voltage(i));
      o.raw("]").key("minimum").num(b->MinimumVoltage()).key("maximum").num(b->MaximumVoltage());
    } else {
      o.printf("voltage   week %d sec %.3f  channels %d", b->Week(), b->SecondsOfWeek(), n);
    }
    close();
  } else if (kind == Kind::kWaas) {
    auto* b = dynamic_cast<AWAASData*>(block);
    open("waas");
    const int n = b->EntryCount();
    if (j) {
      // The four block times have fixed indices 0 to 3 and do not depend on EntryCount(), which
      // governs the entries array alone.
      const double times[4] = {b->BlockTime(0), b->BlockTime(1), b->BlockTime(2), b->BlockTime(3)};
      o.key("message_type").integer(b->MessageType()).key("number").integer(b->Number());
      o.key("block_times").nums(times, 4).raw(",\"entries\":[");
      for (int i = 0; i < n; ++i) {
        if (i) o.ch(',');
        o.raw("{\"satellite\":").integer(b->EntrySatellite(i)).key("udrei").integer(b->EntryUdrei(i));
        o.key("correction").num(b->EntryCorrection(i)).key("degradation").integer(b->EntryDegradation(i));
        o.key("value").num(b->EntryValue(i)).raw("}");
      }
      o.raw("]");
    } else {
      o.printf("waas      message type %d  entries %d", b->MessageType(), n);
    }
    close();
  } else if (kind == Kind::kWeather) {
    auto* b = dynamic_cast<AWeatherData*>(block);
    open("weather");
    if (j) {
      o.key("rtime").num(b->Rtime()).key("temperature").num(b->Temperatur()).key("humidity").num(b->Humidity());
      o.key("pressure").num(b->Pressure());
    } else {
      o.printf("weather   %.1f C  %.1f %%  %.1f hPa", b->Temperatur(), b->Humidity(), b->Pressure());
    }
    close();
  } else if (kind == Kind::kTilt) {
    auto* b = dynamic_cast<ATiltData*>(block);
    open("tilt");
    if (j) {
      o.key("sec").num(b->Sec()).key("x_east_west").num(b->Tilt_X_EastWest());
      o.key("y_north_south").num(b->Tilt_Y_NorthSouth());
    } else {
      o.printf("tilt      x %.4f y %.4f", b->Tilt_X_EastWest(), b->Tilt_Y_NorthSouth());
    }
    close();
  } else if (kind == Kind::kMetTilt) {
    auto* b = dynamic_cast<AMetTiltData*>(block);
    open("met_tilt");
    if (j) {
      // The texts go through str() here, not raw(), as they come from the data and not from
      // literals in this code.
      o.key("sec").num(b->Sec()).key("first_text").str(b->FirstText()).key("second_text").str(b->SecondText());
    } else {
      o.printf("met_tilt  %s | %s", b->FirstText().GetString(), b->SecondText().GetString());
    }
    close();
  } else {
    // Only Sec() and RSec() are used, because ADataBlock itself offers them and no more specific
    // interface was found.
    open("unknown");
    if (j) o.key("sec").num(block->Sec()).key("rsec").num(block->RSec());
    else o.printf("block     (unknown kind)  sec %.3f", block->Sec());
    close();
  }
  return -1.0;
}

// Counts the report before any filtering, so the totals include reports that the log level keeps
// off stderr. In text mode the report goes to stderr alone; in JSON mode it is also written to the
// output.
void Printer::report(const ReportRecord& r) {
  ++counts_.report_total;
  ++counts_.reports[r.message];
  if (std::strcmp(r.file, "DECODE\\JAVAD_Base") == 0 &&
      ((r.message == 2008 && r.line == kIncompleteEpochLine) || r.line == kDuplicateRecordLine))
    ++counts_.discarded;
  if (json()) {
    out_.raw("{\"kind\":\"report\",\"file\":").str(r.file).key("line").integer(r.line);
    out_.key("status").integer(static_cast<int>(r.status)).key("code");
    // Absent values become JSON null, so both keys are present in every report line: code depends
    // on has_code, and a negative message number stands for none.
    if (r.has_code) out_.integer(static_cast<int>(r.code));
    else out_.raw("null");
    out_.key("msg");
    if (r.message >= 0) out_.integer(r.message);
    else out_.raw("null");
    out_.key("text").str(r.text).raw("}");
    out_.end_line();
  }
  report_to_stderr(r, options_.log_level);
}

// Uses its arguments alone, not the printer's counts or buffer. Reports below log_level are
// dropped: a level of 2 lets warning, error and critical through, and 5 silences the named
// statuses.
void Printer::report_to_stderr(const ReportRecord& r, int log_level) {
  if (static_cast<int>(r.status) < log_level) return;
  // Stays empty when there is no message number, so the bracketed part vanishes from the line; a
  // number such as 2008 gives " [2008]".
  char msg[24] = "";
  if (r.message >= 0) std::snprintf(msg, sizeof msg, " [%d]", r.message);
  std::fprintf(stderr, "%-8s %s:%d%s %s\n", status_name(static_cast<int>(r.status)), r.file, r.line, msg, r.text);
}

}  // namespace greis_host
