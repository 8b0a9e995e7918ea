// Navigation-message records of the GREIS stream: GPS almanacs ("GA"), GLONASS
// almanacs converted to Keplerian elements ("NA"), GPS ephemerides ("GE"),
// GLONASS ephemerides ("NE"), GPS-UTC parameters ("UO") and ionosphere
// parameters ("IO"). Each record becomes one kernel record handed to the
// decoder's server of its kind; the decoder keeps no copy.
//
// A body shorter than the base part of its row (the framing accepts records
// without data sets that are shorter) is not decoded: the handler answers
// false and the framing reports the record as failed.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/JAVAD_Base.h"
#include "platform/kernel/mTime.h"
#include "timegeo/Week_Repair.h"

namespace {

using greis::kReportSource;
using greis::kWeek900;

// Reports.
constexpr int kLineAlmanacPrn = 2472;
constexpr int kLineAlmanacWeek = 2479;
constexpr int kLineGloAlmanacTime = 2536;
constexpr int kLineGloAlmanacSlot = 2541;
constexpr int kLineGloAlmanacChannel = 2547;
constexpr int kLineGloEphTime = 2618;
constexpr int kLineGloEphHealth1 = 2624;
constexpr int kLineGloEphHealth2 = 2634;
constexpr int kLineGloEphFlags = 2644;
constexpr int kLineGloEphLeap = 2653;
constexpr int kLineGloEphNextDay = 2708;
constexpr int kLineGloEphPrevDay = 2713;
constexpr Err_Code kErrAlmanac = 38;
constexpr Err_Code kErrNoTime = 64;
constexpr Err_Code kErrGlonass = 65;
constexpr Err_Code kErrNoEpochTime = 55;
constexpr Err_Code kErrLeapSeconds = 57;
constexpr const char* kGloEphName = "GLONASS-Ephemeris";
constexpr int kMsgGloEph = 160;
constexpr int kMsgGloAlm = 161;

// Time.
constexpr std::int64_t kSecondsPerDayInt = 86400;
constexpr std::uint32_t kSecondsPerDayWhole = 86400;
constexpr std::int64_t kSecondsPerWeekInt = 604800;
constexpr double kHalfDay = 43200.0;
constexpr unsigned long kFirstAlmanacWeek = 900;
constexpr std::int32_t kMoscowOffset = 10800;  // Moscow time = UTC + 3 h

// GPS navigation message.
constexpr double kPi = 3.1415926535898;
constexpr double kInclinationRef = 0.94247779607694;  // 0.3 pi, rad
constexpr double kNanoseconds = 1e9;
constexpr int kFirstPrn = 1;
constexpr int kLastPrn = 32;

// GLONASS almanac.
constexpr double kPiGlo = 3.1415926536;
constexpr double kTwoPiGlo = 6.2831853072;
constexpr double kInclinationGlo = 1.0995574287599998;  // 0.35 pi' = 63 deg
constexpr double kDraconicPeriod = 43200.0;             // nominal, s
constexpr double kGM = 398600440000000.0;               // m^3/s^2
constexpr double kEarthRadius = 6378136.0;              // m
constexpr double kNodeRateFactor = -2.02005700462963e-06;
constexpr double kPerigeeRateFactor = 1.010028502314815e-06;
constexpr double kEarthRotation = 7.292115e-05;  // rad/s
constexpr int kGloSlotOffset = 37;               // GLONASS satellite number = slot + 37
constexpr int kFirstSlot = 1;
constexpr int kLastSlot = 24;
constexpr int kFirstChannel = -7;
constexpr int kLastChannel = 24;
constexpr std::int16_t kAlmanacUnhealthy = 0xE0;
constexpr int kAlmanacWeekWindow = 52;
// The almanac day counts days of the four-year period that begins with a
// leap year (1 to 1461).
constexpr int kFourYearDays = 1461;
constexpr int kFirstLeapYear = 1996;

std::uint32_t reception_time(double epoch_time) {
  // Held in 32 bits: a time beyond them (a "GT" week from a damaged stream)
  // is taken modulo 2^32 rather than converted out of range.
  const double t = std::fmod(std::floor(epoch_time + 0.5), 4294967296.0);
  return t >= 0.0 ? static_cast<std::uint32_t>(t) : 0;
}

// The first year of the four-year period (beginning with a leap year) that
// holds the given year.
int four_year_period_start(int year) {
  int offset = (year - kFirstLeapYear) % 4;
  if (offset < 0) offset += 4;
  return year - offset;
}

// The part of now a GLONASS almanac's conversion depends on.
struct AlmanacNow {
  int week;    // GPS week
  int period;  // first year of the four-year period
};
AlmanacNow almanac_now(std::uint32_t now);
// The conversion of an almanac whose day number lies in 1 .. 1461.
bool convert_almanac_at(almanac& record, const JAVAD_Base::GlonassAlmanacInput& input, AlmanacNow now);

// Equal inputs, their floats compared bit for bit.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_almanac_input(const JAVAD_Base::GlonassAlmanacInput& a, const JAVAD_Base::GlonassAlmanacInput& b) {
  return a.slot == b.slot && a.channel == b.channel && a.health == b.health && a.day == b.day && same_bits(a.e, b.e) &&
         same_bits(a.delta_i, b.delta_i) && same_bits(a.lambda, b.lambda) && same_bits(a.t_lambda, b.t_lambda) &&
         same_bits(a.omega, b.omega) && same_bits(a.delta_T, b.delta_T) && same_bits(a.tau_n, b.tau_n);
}

// The full week of a week of the "UO" record: WNt as the other 10-bit weeks;
// WNLSF, the week of the last announced leap second, may lie any number of
// weeks before WNt when no change is pending, so it takes the latest
// candidate not after WNt; with a change pending, the candidate nearest WNt.
// Neither repair of WNLSF moves the remembered week of the week repair.
unsigned long leap_second_week(unsigned long wnlsf, unsigned long wnt, bool change_pending) {
  return change_pending ? repair_week_near(wnlsf, wnt) : repair_week_not_after(wnlsf, wnt);
}

}  // namespace

// ---------------------------------------------------------------------------
// GPS almanac

bool JAVAD_Base::GPS_Almanac() {
  if (!record_holds_base()) return false;
  const greis::BodyReader body = record_body();
  const int prn = body.u1(0);
  if (prn < kFirstPrn || prn > kLastPrn) {
    Error_Handler::Set(kReportSource, kLineAlmanacPrn).Print_Out(ST_ERROR, kErrAlmanac, CST(470), prn, prn);
    return false;
  }
  const unsigned long week = RemoveWeek1024AmbiguityFromWeek(body.u2(1));
  receiveBuffer[1] = static_cast<std::uint8_t>(week & 0xFF);
  receiveBuffer[2] = static_cast<std::uint8_t>((week >> 8) & 0xFF);
  if (week < kFirstAlmanacWeek) {
    Error_Handler::Set(kReportSource, kLineAlmanacWeek).Print_Out(ST_ERROR, kErrAlmanac, CST(471), week, week);
    return false;
  }
  almanac* record = Malloc_Alm();
  if (record == nullptr) return true;
  record->sat_number = static_cast<std::uint8_t>(prn);
  record->health = body.u1(7);
  record->week = static_cast<std::uint16_t>(week);
  record->toa = static_cast<std::uint32_t>(body.i4(3));
  record->eccentricity = body.f4(22);
  record->inclination = body.f4(38) * kPi + kInclinationRef;
  record->sqrt_a = body.f4(18);
  record->clock_offset = body.f4(14) * kNanoseconds;
  record->clock_drift = body.f4(10) * kNanoseconds;
  record->node_longitude = body.f4(30) * kPi;
  record->arg_perigee = body.f4(34) * kPi;
  record->mean_anomaly = body.f4(26) * kPi;
  record->node_rate = body.f4(42) * kPi;
  record->reception_time = reception_time(epochTime);
  Send_Alm(record);
  return true;
}

// ---------------------------------------------------------------------------
// GLONASS almanac

bool JAVAD_Base::GLN_Almanac() {
  if (!record_holds_base()) return false;
  const greis::BodyReader body = record_body();
  GlonassAlmanacInput input;
  input.slot = body.u1(0);
  input.channel = body.i1(1);
  input.day = body.i2(2);
  input.t_lambda = body.f4(4);
  input.health = body.u1(8) == 0 ? kAlmanacUnhealthy : 0;
  input.tau_n = body.f4(9);
  input.e = body.f4(21);
  input.lambda = body.f4(25);
  input.omega = body.f4(29);
  input.delta_T = body.f4(33);
  input.delta_i = body.f4(41);

  if (epochTime < kWeek900) {
    Error_Handler::Set(kReportSource, kLineGloAlmanacTime)
        .Print_Out(ST_ERROR, kErrNoTime, CST(2010), description_of("NA"));
    return true;
  }
  if (input.slot > kLastSlot || input.slot < kFirstSlot) {
    Error_Handler::Set(kReportSource, kLineGloAlmanacSlot)
        .Print_Out(ST_WARNING, kErrGlonass, CST(164), static_cast<int>(input.slot), CST(kMsgGloAlm));
    return true;
  }
  if (input.channel > kLastChannel || input.channel < kFirstChannel) {
    Error_Handler::Set(kReportSource, kLineGloAlmanacChannel)
        .Print_Out(ST_WARNING, kErrGlonass, CST(166), static_cast<int>(input.channel), static_cast<int>(input.slot),
                   CST(kMsgGloAlm));
    return true;
  }
  almanac* record = Malloc_Alm();
  if (record == nullptr) return true;
  const std::uint32_t now = reception_time(epochTime);
  if (!convert_glonass_almanac(*record, input, now)) {
    Free_Alm(record);
    return true;
  }
  record->reception_time = now;
  Send_Alm(record);
  return true;
}

bool JAVAD_Base::ConvertGlonassAlmanac(almanac& record, const GlonassAlmanacInput& input, std::uint32_t now) {
  if (input.day < 1 || input.day > kFourYearDays) return false;
  return convert_almanac_at(record, input, almanac_now(now));
}

bool JAVAD_Base::convert_glonass_almanac(almanac& record, const GlonassAlmanacInput& input, std::uint32_t now) {
  if (input.day < 1 || input.day > kFourYearDays) return false;
  // The year of now is that of its day, but for a now at midnight (the
  // calendar rounds now to milliseconds, which may put it into the day
  // before): that one is not kept.
  const std::uint32_t day = now / kSecondsPerDayWhole;
  const bool midnight = now % kSecondsPerDayWhole == 0;
  if (day != almanacPeriodDay || midnight) {
    almanacPeriod = almanac_now(now).period;
    almanacPeriodDay = midnight ? kNoAlmanacDay : day;
  }
  const AlmanacNow at{mTime(static_cast<double>(now)).get_GPSweek(), almanacPeriod};
  // GLN_Almanac hands over orbit slots 1 to 24 only.
  GlonassAlmanacConversion& kept = glonassAlmanacConversions[static_cast<unsigned>(input.slot - kFirstSlot) % MAX_SATS];
  if (!kept.held || !same_almanac_input(kept.input, input) || kept.week != at.week || kept.period != at.period) {
    kept.ok = convert_almanac_at(kept.record, input, at);
    kept.input = input;
    kept.week = at.week;
    kept.period = at.period;
    kept.held = true;
  }
  record = kept.record;
  return kept.ok;
}

namespace {

AlmanacNow almanac_now(std::uint32_t now) {
  const mTime t0(static_cast<double>(now));
  return AlmanacNow{t0.get_GPSweek(), four_year_period_start(t0.get_year(0.001))};
}

bool convert_almanac_at(almanac& record, const JAVAD_Base::GlonassAlmanacInput& input, AlmanacNow now) {
  // The almanac date: its day of the four-year period, placed in the period
  // of now or in the one before or after, whichever puts it nearest to now
  // (an almanac of the last days of a period may arrive in the next one).
  const int now_week = now.week;
  const int period = now.period;
  int week = 0;
  double week_seconds = 0.0;
  int distance = -1;
  for (int start : {period - 4, period, period + 4}) {
    const mTime t1(start, input.day, 0, 0, 0.5);
    const int d = std::abs(now_week - t1.get_GPSweek());
    if (distance < 0 || d < distance) {
      distance = d;
      week = t1.get_GPSweek();
      week_seconds = t1.get_GPSsecs();
    }
  }
  const bool ok = distance <= kAlmanacWeekWindow;
  const double toa_sec = std::trunc(week_seconds);

  const double e = input.e;
  const double i = input.delta_i * kPiGlo + kInclinationGlo;
  const double node = input.lambda * kPiGlo;
  const double omega = input.omega * kPiGlo;
  const double period_s = input.delta_T + kDraconicPeriod;
  const double n = kTwoPiGlo / period_s;
  const double sqrt_a = std::pow(kGM / (n * n), 1.0 / 6.0);
  const double a = sqrt_a * sqrt_a;
  const double k = std::pow(kEarthRadius / a, 3.5);
  const double cos_i = std::cos(i);
  const double node_rate = cos_i * k * kNodeRateFactor;
  const double perigee_rate = (5.0 * cos_i * cos_i - 1.0) * k * kPerigeeRateFactor;
  // From the node passage (Moscow time of day) back to the start of the week.
  const double dt = kMoscowOffset - (input.t_lambda + toa_sec);
  const double node_longitude = std::fmod((node_rate - kEarthRotation) * dt + node, kTwoPiGlo);
  const double omega_t = dt * perigee_rate + omega;
  const double ecc_anomaly = 2.0 * std::atan(std::tan(omega_t / 2.0) * std::sqrt((1.0 - e) / (1.0 + e)));
  double tau = (ecc_anomaly - e * std::sin(ecc_anomaly)) / n;
  if (omega_t > kPiGlo) tau += period_s;
  const double mean_anomaly = std::fmod((dt - tau) * n, kTwoPiGlo);

  record.sat_number = static_cast<std::uint8_t>(input.slot + kGloSlotOffset);
  record.health = static_cast<std::uint8_t>(input.health);
  record.week = static_cast<std::uint16_t>(week);
  record.toa = 0;
  record.eccentricity = e;
  record.inclination = i;
  record.sqrt_a = sqrt_a;
  record.clock_offset = input.tau_n * kNanoseconds;
  record.clock_drift = 0.0;
  record.node_longitude = node_longitude;
  record.arg_perigee = omega;
  record.mean_anomaly = mean_anomaly;
  record.node_rate = node_rate;
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// GPS ephemeris

bool JAVAD_Base::GPS_Ephemeris() {
  if (!record_holds_base()) return false;
  const greis::BodyReader body = record_body();
  KeplerData* record = Malloc_Eph();
  if (record == nullptr) return true;
  const double sqrt_a = body.f8(38);
  record->sat_number = body.u1(0);
  record->week = static_cast<std::uint32_t>(RemoveWeek1024AmbiguityFromWeek(body.u2(14)));
  record->toe = body.i4(32);
  record->omega0 = body.f8(62) * kPi;
  record->i0 = body.f8(70) * kPi;
  record->omega = body.f8(78) * kPi;
  record->a = sqrt_a * sqrt_a;
  record->e = body.f8(46);
  record->m0 = body.f8(54) * kPi;
  record->omega_dot = body.f4(90) * kPi;
  record->i_dot = body.f4(94) * kPi;
  record->delta_n = body.f4(86) * kPi;
  record->crs = body.f4(102);
  record->crc = body.f4(98);
  record->cis = body.f4(118);
  record->cic = body.f4(114);
  record->cus = body.f4(110);
  record->cuc = body.f4(106);
  record->toc = body.i4(8);
  record->af0 = body.f4(28);
  record->af1 = body.f4(24);
  record->af2 = body.f4(20);
  record->spare = 0;
  record->tgd = body.f4(16);
  record->ura = body.i1(12);
  record->health = body.u1(13);
  record->iodc = body.i2(6);
  record->iode = body.i2(36);
  record->time = body.u4(1);
  Send_Eph(record);
  return true;
}

// ---------------------------------------------------------------------------
// GLONASS ephemeris

bool JAVAD_Base::GLN_Ephemeris() {
  if (!record_holds_base()) return false;
  const greis::BodyReader body = record_body();
  const int slot = body.u1(0);
  const std::uint8_t health = body.u1(12);
  const std::uint8_t flags = body.u1(14);
  if (epochTime == 0.0) {
    Error_Handler::Set(kReportSource, kLineGloEphTime).Print_Out(ST_WARNING, kErrNoEpochTime, CST(239), kGloEphName);
    return true;
  }
  if (health & 0x02) {
    Error_Handler::Set(kReportSource, kLineGloEphHealth1)
        .Print_Out(ST_ERROR, kErrGlonass, CST(2013), CST(kMsgGloEph), slot);
    return true;
  }
  if (health & 0x04) {
    Error_Handler::Set(kReportSource, kLineGloEphHealth2)
        .Print_Out(ST_ERROR, kErrGlonass, CST(2014), CST(kMsgGloEph), slot);
    return true;
  }
  if (flags & 0x40) {
    Error_Handler::Set(kReportSource, kLineGloEphFlags)
        .Print_Out(ST_ERROR, kErrGlonass, CST(2015), CST(kMsgGloEph), slot);
    return true;
  }
  if (gps_utc == 0) {
    Error_Handler::Set(kReportSource, kLineGloEphLeap)
        .Print_Out(ST_WARNING, kErrLeapSeconds, CST(264), CST(kMsgGloEph));
  }
  GlonassEph* record = Malloc_Glo_Eph();
  if (record == nullptr) return false;

  const std::int32_t tb = body.i4(8);
  // In 64 bits: tb comes from the stream, and one near the ends of the 32-bit
  // range must not overflow.
  const std::int64_t tod_gps = static_cast<std::int64_t>(tb) + static_cast<std::int32_t>(gps_utc) - kMoscowOffset;
  record->x = body.f8(15) * 1000.0;
  record->y = body.f8(23) * 1000.0;
  record->z = body.f8(31) * 1000.0;
  record->vx = body.f4(39) * 1000.0;
  record->vy = body.f4(43) * 1000.0;
  record->vz = body.f4(47) * 1000.0;
  record->ax = static_cast<float>(body.f4(51) * 1000.0);
  record->ay = static_cast<float>(body.f4(55) * 1000.0);
  record->az = static_cast<float>(body.f4(59) * 1000.0);
  record->clock_term1 = body.f8(63);
  record->clock_term2 = body.f4(71);
  record->clock_term3 = body.f4(75);
  record->tod_gps = static_cast<std::int32_t>(tod_gps);
  record->slot = static_cast<std::uint8_t>(slot);
  record->channel = static_cast<std::uint8_t>(body.i1(1));
  record->health = static_cast<std::uint8_t>(health & 0x01);
  record->byte13 = body.u1(13);
  record->spare1 = 0;

  // The reference time: the time of day tb placed in the day of the
  // reception time, moved by a day when that puts it more than half a day
  // from the epoch time (tb is Moscow time, which changes its day 3 h before
  // GPS time does).
  const std::uint32_t now = reception_time(epochTime);
  std::int64_t t = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(now) % kSecondsPerDayInt + tod_gps;
  if (static_cast<double>(t) < epochTime - kHalfDay) {
    t += kSecondsPerDayInt;
    Error_Handler::Set(kReportSource, kLineGloEphNextDay).Print_Text(ST_INFO, ERR_NONE, CST(267));
  } else if (static_cast<double>(t) > epochTime + kHalfDay) {
    t -= kSecondsPerDayInt;
    Error_Handler::Set(kReportSource, kLineGloEphPrevDay).Print_Text(ST_INFO, ERR_NONE, CST(268));
  }
  record->ref_time = static_cast<std::uint32_t>(t);
  record->reception_time = now;
  record->leap_seconds = static_cast<std::uint16_t>(gps_utc);
  record->day_number = body.i2(2);
  record->time_value = body.i4(4);
  record->spare2 = 0;
  record->spare3 = 255;
  record->week = static_cast<std::uint16_t>(record->ref_time / kSecondsPerWeekInt);
  record->spare4 = 0;
  record->spare5 = 0;
  record->spare6 = 0.0;
  record->spare7 = 0.0;
  Send_Glo_Eph(record);
  return true;
}

// ---------------------------------------------------------------------------
// UTC parameters

bool JAVAD_Base::UTC2GPS() {
  if (!record_holds_base()) return false;
  const greis::BodyReader body = record_body();
  UTCT* record = Malloc_UTC();
  if (record == nullptr) return true;
  record->a0 = body.f8(0);
  record->a1 = body.f4(8);
  record->tot = body.u4(12);
  const unsigned long wnt = RemoveWeek1024AmbiguityFromWeek(body.u2(16));
  record->wnt = static_cast<std::int32_t>(wnt);
  record->dt_ls = body.i1(18);
  record->dn = body.u1(19);
  record->dt_lsf = body.i1(22);
  record->wn_lsf = static_cast<std::int32_t>(leap_second_week(body.u2(20), wnt, record->dt_lsf != record->dt_ls));
  record->reception_time = reception_time(epochTime);
  Send_UTC(record);  // schedules the leap-second change
  return true;
}

// ---------------------------------------------------------------------------
// Ionosphere parameters

bool JAVAD_Base::IONO() {
  if (!record_holds_base()) return false;
  const greis::BodyReader body = record_body();
  IONOT* record = Malloc_IONO();
  if (record == nullptr) return true;
  for (std::uint32_t k = 0; k < 4; ++k) {
    record->alpha[k] = body.f4(6 + 4 * k);
    record->beta[k] = body.f4(22 + 4 * k);
  }
  record->reception_time = reception_time(epochTime);
  Send_IONO(record);
  return true;
}
