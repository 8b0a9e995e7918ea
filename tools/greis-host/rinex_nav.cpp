#include "tools/greis-host/rinex_nav.h"

#include "hostapi/ARawObsBlock.h"
#include "hostapi/nav_kinds.h"
#include "platform/kernel/nav_records.h"
#include "tools/greis-host/obs_access.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace greis_host {
namespace rinex {
namespace {

constexpr double kHalfWeek = 302400.0;
// A GPS record: the first line and 7 broadcast-orbit lines of 80 columns.
constexpr std::size_t kRecordCapacity = 8 * 81;
constexpr double kMetresPerKm = 1000.0;
constexpr double kMoscowOffset = 10800.0;  // Moscow time = UTC + 3 h
constexpr int kLastGpsPrn = 37;
constexpr int kLastSlot = 99;
// The GE record carries no fit flag: the 4 hours of a fit flag 0.
constexpr double kFitIntervalHours = 4.0;
// The GE record carries neither the L2 code flags nor the L2 P data flag.
constexpr double kNoL2Codes = 0.0;
constexpr double kL2PDataFlag = 0.0;
// User range accuracy index -> metres (index 15: no prediction, the worst).
constexpr double kUraMetres[16] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,   48.0,
                                   96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0, 6144.0};

// D12.4 with an 'E' exponent, as in the ionosphere line.
std::string exponent12(double v) { return text_line("%12.4E", std::isfinite(v) ? v : 0.0); }

// The two digits of 0 <= v < 100 at p; answers what follows them.
char* put_two(char* p, int v) {
  const std::size_t pair = static_cast<std::size_t>(v) * 2;
  *p++ = detail::kDigitPairs[pair];
  *p++ = detail::kDigitPairs[pair + 1];
  return p;
}

// The first line: satellite, epoch (calendar of t, whole seconds) and three
// values; then the broadcast-orbit lines of four values each.
class Record {
 public:
  // Appends the record to text.
  Record(std::string& text, char system, int number, double t) : text_(text) {
    const Calendar c = calendar_of(std::floor(t + 0.5));
    const int second = static_cast<int>(c.second + 0.5);
    char buf[32];
    const auto two = [](int v) { return v >= 0 && v < 100; };
    if (two(number) && c.year >= 0 && c.year < 10000 && two(c.month) && two(c.day) && two(c.hour) && two(c.minute) &&
        two(second)) {
      // Digit by digit, as the printf below writes these fields.
      char* p = buf;
      *p++ = system;
      p = put_two(p, number);
      *p++ = ' ';
      p = put_two(p, c.year / 100);
      p = put_two(p, c.year % 100);
      for (int v : {c.month, c.day, c.hour, c.minute, second}) {
        *p++ = ' ';
        p = put_two(p, v);
      }
    } else {
      std::snprintf(buf, sizeof buf, "%c%02d %04d %02d %02d %02d %02d %02d", system, number, c.year, c.month, c.day,
                    c.hour, c.minute, second);
    }
    text_.append(buf, kNavEpochWidth);
  }
  Record& values(std::initializer_list<double> list) {
    char field[kNavFieldWidth];
    for (double v : list) {
      if (in_line_ == kNavPerLine || (first_line_done_ && in_line_ == 0)) {
        if (in_line_ == kNavPerLine) text_.push_back('\n');
        text_.append(kNavIndent, ' ');
        in_line_ = 0;
      }
      put_exponent(field, v);
      text_.append(field, kNavFieldWidth);
      ++in_line_;
    }
    return *this;
  }
  // Ends the line in progress; the next values start a broadcast-orbit line.
  Record& line() {
    text_.push_back('\n');
    first_line_done_ = true;
    in_line_ = 0;
    return *this;
  }

 private:
  std::string& text_;
  int in_line_ = 0;
  bool first_line_done_ = false;
};

// t moved by whole weeks to lie within half a week of ref.
double near_week(double t, double ref) {
  while (t - ref > kHalfWeek) t -= kSecondsPerWeek;
  while (t - ref < -kHalfWeek) t += kSecondsPerWeek;
  return t;
}

void set_utc(NavHeader& h, AUTCTimeBlock& b) {
  h.has_utc = true;
  h.a0 = b.A0();
  h.a1 = b.A1();
  const double tot = b.Tot();
  h.tot = std::isfinite(tot) && tot >= 0.0 && tot <= kSecondsPerWeek ? static_cast<int>(tot) : 0;
  h.wnt = b.WNt();
  h.leap = b.DeltaTLS();
  h.leap_future = b.DeltaTLSF();
  h.leap_week = b.WNLSF();
  h.leap_day = b.DN();
}

}  // namespace

std::string format_nav_header(const NavHeader& h) {
  std::string out;
  header_line(out, text_line("%9.2f%11s%-20s%-20s", kVersionNumber, "", "N: GNSS NAV DATA", "M: MIXED"),
              "RINEX VERSION / TYPE");
  header_line(out, padded(kProgram, 20) + padded(h.run_by, 20) + padded(h.date, 20), "PGM / RUN BY / DATE");
  if (h.has_iono) {
    std::string a = "GPSA ", b = "GPSB ";
    for (int i = 0; i < 4; ++i) {
      a += exponent12(h.alpha[i]);
      b += exponent12(h.beta[i]);
    }
    header_line(out, a, "IONOSPHERIC CORR");
    header_line(out, b, "IONOSPHERIC CORR");
  }
  if (h.has_utc) {
    header_line(out,
                text_line("GPUT %17.10E%16.9E %6d %4d", std::isfinite(h.a0) ? h.a0 : 0.0,
                          std::isfinite(h.a1) ? h.a1 : 0.0, h.tot, h.wnt),
                "TIME SYSTEM CORR");
    header_line(out, text_line("%6d%6d%6d%6d", h.leap, h.leap_future, h.leap_week, h.leap_day), "LEAP SECONDS");
  }
  header_line(out, "", "END OF HEADER");
  return out;
}

void append_gps_record(std::string& out, const KeplerData& k) {
  const double week_start = static_cast<double>(k.week) * kSecondsPerWeek;
  // The clock's reference time in the week nearest to the orbit's.
  const double toc = near_week(week_start + k.toc, week_start + k.toe);
  // The transmission time is given in seconds of the orbit's week, beyond
  // its ends when it was sent in the week before or after.
  const double sent = near_week(week_start + k.time, week_start + k.toe) - week_start;
  const double accuracy = k.ura >= 0 && k.ura < 16 ? kUraMetres[k.ura] : kUraMetres[15];
  Record r(out, 'G', static_cast<int>(k.sat_number), toc);
  r.values({k.af0, k.af1, k.af2}).line();
  r.values({static_cast<double>(k.iode), k.crs, k.delta_n, k.m0});
  r.values({k.cuc, k.e, k.cus, std::sqrt(k.a > 0.0 ? k.a : 0.0)});
  r.values({k.toe, k.cic, k.omega0, k.cis});
  r.values({k.i0, k.crc, k.omega, k.omega_dot});
  r.values({k.i_dot, kNoL2Codes, static_cast<double>(k.week), kL2PDataFlag});
  r.values({accuracy, static_cast<double>(k.health), k.tgd, static_cast<double>(k.iodc)});
  r.values({sent, kFitIntervalHours}).line();
}

void append_glonass_record(std::string& out, const GlonassEph& g, int leap_seconds) {
  // The epoch and the frame time are UTC; the block's reference time is GPS.
  const double toc = static_cast<double>(g.ref_time) - leap_seconds;
  const double utc_week_start = std::floor(toc / kSecondsPerWeek) * kSecondsPerWeek;
  // The frame start tk is a time of day in Moscow time: placed on the day
  // that puts it nearest to the reference time.
  double frame = std::floor(toc / kSecondsPerDay) * kSecondsPerDay + g.time_value - kMoscowOffset;
  while (frame - toc > kSecondsPerDay / 2) frame -= kSecondsPerDay;
  while (frame - toc < -kSecondsPerDay / 2) frame += kSecondsPerDay;
  const int frequency = static_cast<std::int8_t>(g.channel);
  Record r(out, 'R', g.slot, toc);
  // The block's clock terms are tau_c, tau_n and gamma_n; the record takes
  // -tau_n and +gamma_n.
  r.values({-static_cast<double>(g.clock_term2), static_cast<double>(g.clock_term3), frame - utc_week_start}).line();
  r.values({g.x / kMetresPerKm, g.vx / kMetresPerKm, g.ax / kMetresPerKm, static_cast<double>(g.health)});
  r.values({g.y / kMetresPerKm, g.vy / kMetresPerKm, g.ay / kMetresPerKm, static_cast<double>(frequency)});
  r.values({g.z / kMetresPerKm, g.vz / kMetresPerKm, g.az / kMetresPerKm, static_cast<double>(g.byte13)}).line();
}

std::string format_gps_record(const KeplerData& k) {
  std::string out;
  append_gps_record(out, k);
  return out;
}

std::string format_glonass_record(const GlonassEph& g, int leap_seconds) {
  std::string out;
  append_glonass_record(out, g, leap_seconds);
  return out;
}

NavWriter::NavWriter(const Settings& settings, int station)
    : settings_(settings), station_(station), file_(settings.dir, "nav-" + std::to_string(station)) {
  record_.reserve(kRecordCapacity);
}

NavWriter::~NavWriter() = default;

void NavWriter::fail(const std::string& error) {
  if (error_.empty()) error_ = error;
  file_.discard();
  open_ = false;
}

bool NavWriter::remember(Seen& seen, const Key& key) {
  for (int i = 0; i < seen.count; ++i)
    if (seen.keys[i] == key) return false;
  seen.keys[seen.next] = key;
  seen.next = (seen.next + 1) % kKeysKept;
  if (seen.count < kKeysKept) ++seen.count;
  return true;
}

bool NavWriter::ensure_open() {
  if (open_) return true;
  if (!file_.open()) {
    fail(file_.error());
    return false;
  }
  open_ = true;
  records_ = 0;
  header_ = NavHeader{};
  for (Seen& s : gps_) s = Seen{};
  for (Seen& s : glonass_) s = Seen{};
  times_known_ = has_epoch_;
  first_ = last_ = epoch_;
  period_start_ = period_start(epoch_, settings_.period);
  return true;
}

void NavWriter::add() {
  if (!file_.write(record_)) {
    fail(file_.error());
    return;
  }
  ++records_;
}

void NavWriter::block(int station, BlockKind kind, ADataBlock& block) {
  if (station != station_ || !ok()) return;
  switch (kind) {
    case BlockKind::Obs: {
      // Every epoch comes by here: the time read without a cast.
      const double t = epoch_time(block);
      if (!std::isfinite(t) || t < 0.0) break;
      if (open_ && times_known_ && settings_.period > 0.0 && t >= period_start_ + settings_.period) close();
      has_epoch_ = true;
      epoch_ = t;
      if (open_ && !times_known_) {
        times_known_ = true;
        first_ = t;
        period_start_ = period_start(t, settings_.period);
      }
      if (open_ && t > last_) last_ = t;
      break;
    }
    case BlockKind::Eph: {
      auto* b = dynamic_cast<ARawEphBlock*>(&block);
      if (b == nullptr) break;
      const KeplerData& k = *b;
      if (k.sat_number < 1 || k.sat_number > kLastGpsPrn || !ensure_open()) break;
      const Key key{static_cast<double>(k.week) * kSecondsPerWeek + k.toe, k.af0,
                    static_cast<long long>(k.iode) << 16 | (k.iodc & 0xFFFF)};
      if (!remember(gps_[k.sat_number], key)) break;
      record_.clear();
      append_gps_record(record_, k);
      add();
      break;
    }
    case BlockKind::EphGlo: {
      auto* b = dynamic_cast<ARawEphGloBlock*>(&block);
      if (b == nullptr) break;
      const GlonassEph& g = *b;
      if (g.slot < 1 || g.slot > kLastSlot || !ensure_open()) break;
      const Key key{static_cast<double>(g.ref_time), g.x, static_cast<long long>(g.health)};
      if (!remember(glonass_[g.slot], key)) break;
      const int leap = g.leap_seconds != 0 ? g.leap_seconds : (has_utc_ ? latest_.leap : 0);
      record_.clear();
      append_glonass_record(record_, g, leap);
      add();
      break;
    }
    case BlockKind::Iono: {
      auto* b = dynamic_cast<AIonoRawBlock*>(&block);
      if (b == nullptr) break;
      const double alpha[4] = {b->Alpha0(), b->Alpha1(), b->Alpha2(), b->Alpha3()};
      const double beta[4] = {b->Beta0(), b->Beta1(), b->Beta2(), b->Beta3()};
      has_iono_ = latest_.has_iono = true;
      std::memcpy(latest_.alpha, alpha, sizeof alpha);
      std::memcpy(latest_.beta, beta, sizeof beta);
      if (!ensure_open() || header_.has_iono) break;
      header_.has_iono = true;
      std::memcpy(header_.alpha, alpha, sizeof alpha);
      std::memcpy(header_.beta, beta, sizeof beta);
      break;
    }
    case BlockKind::Utc: {
      auto* b = dynamic_cast<AUTCTimeBlock*>(&block);
      if (b == nullptr) break;
      has_utc_ = true;
      set_utc(latest_, *b);
      if (!ensure_open() || header_.has_utc) break;
      set_utc(header_, *b);
      break;
    }
    default:
      break;
  }
}

void NavWriter::close() {
  if (!open_) return;
  open_ = false;
  // Without an epoch the file has no time to be named by.
  if (records_ == 0 || !times_known_) {
    file_.discard();
    return;
  }
  NavHeader h = header_;
  if (!h.has_iono && has_iono_) {
    h.has_iono = true;
    std::memcpy(h.alpha, latest_.alpha, sizeof h.alpha);
    std::memcpy(h.beta, latest_.beta, sizeof h.beta);
  }
  if (!h.has_utc && has_utc_) {
    h.has_utc = true;
    h.a0 = latest_.a0;
    h.a1 = latest_.a1;
    h.tot = latest_.tot;
    h.wnt = latest_.wnt;
    h.leap = latest_.leap;
    h.leap_future = latest_.leap_future;
    h.leap_week = latest_.leap_week;
    h.leap_day = latest_.leap_day;
  }
  h.run_by = settings_.agency;
  h.date = creation_date();
  LongName name;
  name.station = station_of(settings_.marker.empty() ? settings_.input : settings_.marker);
  name.country = settings_.country;
  name.start = settings_.period > 0.0 ? period_start_ : first_;
  name.period = period_code(settings_.period > 0.0 ? settings_.period : last_ - first_);
  name.content = "MN";
  name.gzip = settings_.gzip;
  const std::string file_name = long_file_name(name);
  if (!file_.finish(file_name, format_nav_header(h), nullptr, settings_.gzip)) {
    fail(file_.error());
    return;
  }
  files_.push_back(file_name);
}

void NavWriter::end(const RunSummary&) { close(); }

}  // namespace rinex
}  // namespace greis_host
