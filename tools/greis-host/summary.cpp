#include "tools/greis-host/summary.h"

#include "hostapi/nav_kinds.h"
#include "tools/greis-host/decoder_reports.h"
#include "tools/greis-host/obs_access.h"
#include "tools/greis-host/rounding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace greis_host {
namespace {

// The records an incomplete epoch lacked, listed in its report.
constexpr const char* kMissingMark = "missing: ";
// The receiver's model in its reply to the parameter print.
constexpr int kReplyMessage = 2023;
// Records dropped because no date record came before them.
constexpr int kNoDateMessage = 2010;
constexpr const char* kModelMark = "/par/rcv/model = ";
// Framing complaints that random bytes can cause as well: they do not show
// that the input holds GREIS records. (A checksum error needs a known id
// and three length digits at a line start: it does.)
constexpr int kNotRecordEvidence[] = {2005, 2016};
// Some records are decoded without a block or a report (the date record,
// records of an epoch that never opens); the host sees only blocks and
// reports. Below this much input, nothing seen is no proof that the input is
// not GREIS: a receiver writes more than this every few seconds.
constexpr long long kLeastForVerdict = 1024;
// Reports of a rejected record that name it in quotes.
constexpr int kRejectedRecord[] = {2003, 2004, 2006, 2007, 2010, 2016};
constexpr int kLastGpsNumber = 37;
constexpr int kMaxTypes = 8;
constexpr double kSameStep = 1e-6;  // s
// How many reasons a diagnosis names at most.
constexpr int kReasonsNamed = 3;
// Receiver clock jumps in the C/A codes: a millisecond of range, the L1
// wavelength that turns Doppler into range rate, how far a step may lie from
// whole milliseconds, and how fast a range can change where no Doppler tells.
constexpr double kRangeOfMillisecond = 299792.458;         // m
constexpr double kL1Wavelength = 299792458.0 / 1575.42e6;  // m
constexpr double kJumpTolerance = 0.25 * kRangeOfMillisecond;
constexpr double kMaxRangeRate = 1000.0;    // m/s
constexpr double kLongestJumpGap = 3600.0;  // s
constexpr int kCaType = 0;

struct Label {
  int message;
  const char* text;
};
constexpr Label kLabels[] = {
    {164, "GLONASS orbit slot out of range"},
    {166, "GLONASS frequency channel out of range"},
    {215, "invalid framing state"},
    {216, "searching the serial rate"},
    {228, "receiver answers"},
    {239, "record before the first epoch time"},
    {264, "GPS-UTC offset not known yet"},
    {273, "leap second"},
    {367, "serial rate not supported"},
    {415, "serial rate not supported"},
    {470, "almanac PRN out of range"},
    {471, "almanac week before week 900"},
    {1309, "code value out of range"},
    {1310, "phase value out of range"},
    {1311, "Doppler value out of range"},
    {2000, "trying a serial rate"},
    {2001, "serial rate set"},
    {2002, "no answer at a serial rate"},
    {2003, "record length does not fit its data sets"},
    {2004, "record too long"},
    {2005, "invalid length character"},
    {2006, "checksum error"},
    {2007, "record could not be decoded"},
    {2008, "epoch incomplete"},
    {2009, "GLONASS dropped: satellite list and orbit slots disagree"},
    {2010, "record before a valid receiver time"},
    {2011, "no position solution"},
    {2012, "time of day out of range"},
    {2013, "unhealthy satellite dropped"},
    {2014, "invalid ephemeris dropped"},
    {2015, "unusable satellite dropped"},
    {2016, "record longer than the receive buffer"},
    {2017, "day rollover assumed"},
    {2018, "year out of range"},
    {2019, "month out of range"},
    {2020, "day out of range"},
    {2021, "GPS week before week 900"},
    {2022, "receiver rejected a command"},
    {2023, "receiver reply"},
    {2024, "reply without identifier"},
    {2027, "receiver answers"},
    {2028, "no answer from the receiver"},
};

template <std::size_t N>
bool one_of(int message, const int (&list)[N]) {
  for (int m : list)
    if (m == message) return true;
  return false;
}

// The first text in double quotes, or empty.
std::string quoted(const char* text) {
  const char* open = std::strchr(text, '"');
  if (open == nullptr) return {};
  const char* close = std::strchr(open + 1, '"');
  return close == nullptr ? std::string() : std::string(open + 1, close);
}

// "200 KB" and the like: how much input was read.
std::string amount(long long bytes) {
  char buf[48];
  if (bytes < 1024)
    std::snprintf(buf, sizeof buf, "%lld bytes", bytes);
  else if (bytes < 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%lld KB", (bytes + 512) / 1024);
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

// The most frequent entries of counts, most frequent first.
std::vector<std::pair<std::string, long long>> most(const std::map<std::string, long long>& counts) {
  std::vector<std::pair<std::string, long long>> list(counts.begin(), counts.end());
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (list.size() > static_cast<std::size_t>(kReasonsNamed)) list.resize(kReasonsNamed);
  return list;
}

// Why the decoder discarded the epochs: the records every one lacked, or the
// most frequent reasons with their counts.
std::string discard_reasons(const RunSummary& s, long long incomplete) {
  std::string every;
  for (const auto& kv : s.missing)
    if (kv.second == incomplete) every += (every.empty() ? "\"" : ", \"") + kv.first + "\"";
  if (s.duplicates == 0 && !every.empty()) return "each lacked " + every;
  std::string text;
  for (const auto& kv : most(s.missing))
    text += (text.empty() ? "" : ", ") + std::to_string(kv.second) + " lacked \"" + kv.first + "\"";
  if (s.duplicates > 0) text += (text.empty() ? "" : ", ") + std::to_string(s.duplicates) + " held a record twice";
  return text;
}

std::string rejected_list(const RunSummary& s) {
  std::string text;
  for (const auto& kv : most(s.rejected))
    text += (text.empty() ? "\"" : ", \"") + kv.first + "\" x" + std::to_string(kv.second);
  return text;
}

}  // namespace

std::string message_label(int message) {
  for (const Label& l : kLabels)
    if (l.message == message) return l.text;
  if (message < 0) return "without number";
  // The kernel's own text when it reads whole (no conversions).
  const char* text = CST(message);
  return std::strchr(text, '%') == nullptr ? text : "message";
}

void SummaryCounter::step(double dt) {
  if (dt <= 0.0) return;
  for (auto& s : steps_) {
    if (s.second > 0 && std::fabs(s.first - dt) < kSameStep) {
      ++s.second;
      return;
    }
  }
  for (auto& s : steps_) {
    if (s.second == 0) {
      s = {dt, 1};
      return;
    }
  }
}

// A jump the decoder takes without a report (every satellite compared
// stepped alike) shows in the C/A codes: most GPS satellites step by the same
// whole number of milliseconds of range beyond what their Doppler explains.
// The step of satellite j (GPS only) goes into steps; remembers this epoch's
// code and Doppler of the satellite for the next one.
template <class Obs>
void SummaryCounter::note_step(Obs& b, int j, int n, double dt, bool usable, Steps& steps) {
  const auto k = static_cast<std::size_t>(n);
  const double code = b.GetCode(j, kCaType);
  const double doppler = b.GetDoppler(j, kCaType);
  const double last = last_code_[k];
  const double last_doppler = last_doppler_[k];
  last_code_[k] = std::isfinite(code) ? code : 0.0;
  last_doppler_[k] = std::isfinite(doppler) ? doppler : 0.0;
  if (!usable || last == 0.0 || last_code_[k] == 0.0 || steps.count == kMaxCompared) return;
  double moved = 0.0;  // the range change the satellite's motion explains
  if (doppler != 0.0 && last_doppler != 0.0) {
    moved = -0.5 * (doppler + last_doppler) * kL1Wavelength * dt;
  } else if (kMaxRangeRate * dt >= kJumpTolerance) {
    return;
  }
  const double rest = code - last - moved;
  const double ms = round_half_away(rest / kRangeOfMillisecond);
  if (std::fabs(rest - ms * kRangeOfMillisecond) > kJumpTolerance) return;
  // Codes of a damaged record can differ by more milliseconds than a long
  // holds; such a difference is no clock's step.
  if (!(std::fabs(ms) < kLongRange)) return;
  steps.ms[steps.count++] = static_cast<long>(ms);
}

// Whether more than half of the steps are one and the same step other than
// none. (Only the value that wins the pairing off of unlike steps can be
// such a majority.)
bool SummaryCounter::jumped(const Steps& steps) {
  long candidate = 0;
  std::size_t lead = 0;
  for (std::size_t i = 0; i < steps.count; ++i) {
    if (lead == 0) candidate = steps.ms[i];
    lead += steps.ms[i] == candidate ? 1 : static_cast<std::size_t>(-1);
  }
  if (candidate == 0 || lead == 0) return false;
  std::size_t alike = 0;
  for (std::size_t i = 0; i < steps.count; ++i) alike += steps.ms[i] == candidate ? 1 : 0;
  return 2 * alike > steps.count;
}

// What the summary counts of an epoch: one pass over its satellites for
// their numbers and code steps, one per type for the losses of lock.
template <class Obs>
void SummaryCounter::count_epoch(Obs& b, double dt) {
  int types[kMaxTypes];
  int ntypes = b.GetObsTypeCount();
  if (ntypes < 0) ntypes = 0;
  if (ntypes > kMaxTypes) ntypes = kMaxTypes;
  for (int i = 0; i < ntypes; ++i) types[i] = b.GetObsType(i);
  const bool usable = dt > 0.0 && dt <= kLongestJumpGap;
  Steps steps;
  long long loss_of_lock = 0;
  const int nsat = b.GetSatelliteCount();
  for (int j = 0; j < nsat; ++j) {
    const int n = b.GetSatellite(j);
    if (n > 0 && n <= kLastGpsNumber) note_step(b, j, n, dt, usable, steps);
    if (n > 0 && n < static_cast<int>(seen_.size())) seen_[static_cast<std::size_t>(n)] = true;
  }
  // Two types at a time, so that the checks of a type are made once per
  // type rather than at every satellite, and a satellite's place is found
  // once for both (the rows are in the cache by now).
  const auto lost = [](int lli) { return lli != 255 && (lli & 1) != 0 ? 1 : 0; };
  int i = 0;
  for (; i + 1 < ntypes; i += 2) {
    const int first = types[i], second = types[i + 1];
    for (int j = 0; j < nsat; ++j) loss_of_lock += lost(b.GetLossOfLock(j, first)) + lost(b.GetLossOfLock(j, second));
  }
  if (i < ntypes) {
    const int type = types[i];
    for (int j = 0; j < nsat; ++j) loss_of_lock += lost(b.GetLossOfLock(j, type));
  }
  summary_.loss_of_lock += loss_of_lock;
  // A jump the decoder reported is counted by its report.
  if (jumped(steps) && !jump_reported_) ++summary_.clock_jumps;
  jump_reported_ = false;
}

void SummaryCounter::epoch(ADataBlock& block, double t) {
  const double dt = summary_.first_epoch < 0.0 ? 0.0 : t - summary_.last_epoch;
  if (summary_.first_epoch < 0.0)
    summary_.first_epoch = t;
  else
    step(dt);
  summary_.last_epoch = t;
  ++summary_.epochs;
  read_obs(block, [&](auto& b) { count_epoch(b, dt); });
}

void SummaryCounter::block(BlockKind kind, ADataBlock& block, double t) {
  if (kind == BlockKind::Obs) {
    epoch(block, t);
  } else if (kind == BlockKind::Position) {
    auto& p = block_ref<APositionBlock>(block);
    // A corrupted record can carry NaN or infinity with its flags set; one
    // such value would make the mean meaningless.
    const double* pos = p.Pos();
    if (p.ProcessingOK() && std::isfinite(pos[0]) && std::isfinite(pos[1]) && std::isfinite(pos[2])) {
      ++summary_.positions;
      for (std::size_t i = 0; i < 3; ++i) position_sum_[i] += pos[i];
    }
    if (block_as<APositionVelBlock>(block) != nullptr) {
      ++position_vel_;
      return;
    }
  }
  ++by_kind_[static_cast<std::size_t>(kind)];
}

void SummaryCounter::report(const ReportRecord& r) {
  ++summary_.report_total;
  ++summary_.reports[r.message];
  if (!one_of(r.message, kNotRecordEvidence)) ++framed_;
  if (one_of(r.message, kRejectedRecord)) {
    const std::string name = quoted(r.text);
    if (!name.empty()) ++summary_.rejected[name];
  }
  if (r.message == kReplyMessage && summary_.receiver.type.empty()) {
    if (const char* model = std::strstr(r.text, kModelMark)) summary_.receiver.type = model + std::strlen(kModelMark);
  }
  switch (classify_report(r)) {
    case DecoderReport::kClockJump:
      ++summary_.clock_jumps;
      jump_reported_ = true;
      break;
    case DecoderReport::kIncompleteEpoch:
      ++summary_.discarded;
      ++incomplete_;
      count_missing(r.text);
      break;
    case DecoderReport::kRecordTwice:
      ++summary_.discarded;
      ++summary_.duplicates;
      break;
    case DecoderReport::kOther:
      break;
  }
}

void SummaryCounter::count_missing(const char* text) {
  const char* list = std::strstr(text, kMissingMark);
  if (list == nullptr) return;
  list += std::strlen(kMissingMark);
  while (*list != '\0') {
    const char* end = std::strstr(list, ", ");
    const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - list) : std::strlen(list);
    if (n > 0) ++summary_.missing[std::string(list, n)];
    list += n;
    if (*list != '\0') list += 2;
  }
}

RunSummary& SummaryCounter::finish() {
  RunSummary& s = summary_;
  s.blocks.clear();
  long long other_blocks = 0;
  for (int k = 0; k < kBlockKindCount; ++k) {
    const long long n = by_kind_[static_cast<std::size_t>(k)];
    if (n > 0) s.blocks[block_kind_name(static_cast<BlockKind>(k))] = n;
    if (k != static_cast<int>(BlockKind::Obs)) other_blocks += n;
  }
  if (position_vel_ > 0) s.blocks["position_vel"] = position_vel_;
  other_blocks += position_vel_;
  s.gps_satellites = s.glonass_satellites = 0;
  for (std::size_t n = 1; n < seen_.size(); ++n)
    if (seen_[n]) ++(static_cast<int>(n) <= kLastGpsNumber ? s.gps_satellites : s.glonass_satellites);
  long long best = 0;
  for (const auto& st : steps_)
    if (st.second > best) {
      best = st.second;
      s.interval = st.first;
    }
  if (s.positions > 0)
    for (std::size_t i = 0; i < 3; ++i) s.mean_position[i] = position_sum_[i] / static_cast<double>(s.positions);

  s.no_records = false;
  s.diagnosis.clear();
  if (s.epochs > 0 || s.interrupted) return s;
  if (s.bytes == 0) {
    s.no_records = true;
    s.diagnosis = "the input is empty: no GREIS records";
  } else if (other_blocks == 0 && framed_ == 0 && s.outside_window == 0) {
    s.no_records = s.bytes >= kLeastForVerdict;
    s.diagnosis = s.no_records ? "no GREIS records found in " + amount(s.bytes) + ": is this a GREIS recording?"
                               : "nothing decoded from " + amount(s.bytes);
  } else if (s.outside_window > 0) {
    s.diagnosis =
        "all " + std::to_string(s.outside_window) + " epochs lie outside the time window (--from, --to, --interval)";
  } else if (s.discarded > 0) {
    s.diagnosis = "all " + std::to_string(s.discarded) + " epochs were discarded: " + discard_reasons(s, incomplete_);
  } else if (other_blocks > 0) {
    s.diagnosis = "no observation epochs: the input holds no complete set of measurement records";
  } else {
    s.diagnosis = "no observation epochs and no other data";
  }
  if (!s.no_records && !s.rejected.empty()) s.diagnosis += "; records rejected most: " + rejected_list(s);
  if (s.reports.count(kNoDateMessage) != 0)
    s.diagnosis += "; the input has no date record before its times: give the recording's date with --date YYYY-MM-DD";
  return s;
}

}  // namespace greis_host
