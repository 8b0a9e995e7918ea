/*
 * Turns one station's stream of receiver blocks into mixed GPS and GLONASS RINEX observation
 * files, one per period or one for the run. Observation blocks drive the writing: each epoch is
 * laid out at full width in memory, cut down to the observation types met so far in the file, and
 * written at once. Position, GLONASS ephemeris, UTC and receiver data are only remembered, because
 * the header is composed when the file is closed. A type that first appears in mid-file changes
 * the columns, so the offsets of such changes are kept and earlier lines are realigned on
 * completion. The first error stops all further blocks.
 */
#include "tools/greis-host/rinex_obs.h"

#include "hostapi/ARawObsBlock.h"
#include "hostapi/nav_kinds.h"
#include "tools/greis-host/obs_access.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace greis_host {
namespace rinex {

// The column of a type is signal * kKinds + kind, with the kinds in the order code, phase,
// Doppler, SNR. Signal 1 with the phase gives 1 * 4 + 1 = 5, which is L1W for GPS and L1P for
// GLONASS. Reordering a row changes the meaning of carried_ and of the columns in the file.
const char* const kObsCodes[kSystems][kTypesPerSystem] = {
    {"C1C", "L1C", "D1C", "S1C", "C1W", "L1W", "D1W", "S1W", "C2W", "L2W", "D2W", "S2W"},
    {"C1C", "L1C", "D1C", "S1C", "C1P", "L1P", "D1P", "S1P", "C2P", "L2P", "D2P", "S2P"},
};

namespace {

// Marks a GLONASS slot whose channel has not been received. Zero can't serve, being a real
// channel, and the mark has to fit the int8_t that channels are cast to.
constexpr int kNoFrequency = 100;
constexpr int kMaxSlot = 99;
constexpr int kLostLock = 1;         // bit 0 of the block's indicator
constexpr int kValuesMissing = 255;  // the block's indicator for missing or rejected values
constexpr int kCode = 0, kPhase = 1, kDoppler = 2, kSnr = 3;
constexpr int kEpochFlagOk = 0;
constexpr int kTypesPerLine = 13;   // SYS / # / OBS TYPES
constexpr int kSlotsPerLine = 8;    // GLONASS SLOT / FRQ #
constexpr double kSameTime = 1e-6;  // s: epoch times closer than this are one
// The full record of a satellite as it gathers: every type of the system,
// cut down to the types some epoch carried when the file is completed.
constexpr int kFullLine = kSatelliteWidth + kTypesPerSystem * kObsFieldWidth;

// The answer indexes every per-system table here: 0 for GPS, 1 for GLONASS. Numbers of other
// systems give -1, and epoch() leaves those satellites out.
int system_of(int number) {
  if (number >= 1 && number <= kLastGpsNumber) return 0;
  if (number > kLastGpsNumber && number <= kLastGlonassNumber) return 1;
  return -1;
}

// The usual line takes 36 bytes with its '\n'; the rest is room for printf when a field outgrows
// its width.
constexpr int kEpochLineRoom = 64;
constexpr int kEpochSecondWidth = 11;  // F11.7
constexpr int kEpochSecondDecimals = 7;

// v must be 0 to 99, since it indexes the pair table unchecked: 47 reads the characters at 94 and
// 95. Answers the position after the pair.
char* put_two_digits(char* p, int v) {
  const std::size_t pair = static_cast<std::size_t>(v) * 2;
  *p++ = detail::kDigitPairs[pair];
  *p++ = detail::kDigitPairs[pair + 1];
  return p;
}

// The line that opens an epoch's record, "> 2020 06 13 12 00 15.0000000  0 21",
// into out (kEpochLineRoom bytes); answers its length. Written digit by digit
// as printf's "%04d %02d %02d %02d %02d%11.7f  %d%3d" would (the seconds are
// on a multiple of 0.1 microsecond already, so the fixed-point field shows
// the digits printf shows), printf itself for fields out of their usual range.
std::size_t epoch_line(char* out, const Calendar& c, int flag, int sats) {
  // These ranges keep the table lookups within bounds and each field within its fixed width.
  const auto two = [](int v) { return v >= 0 && v < 100; };
  if (c.year >= 0 && c.year < 10000 && two(c.month) && two(c.day) && two(c.hour) && two(c.minute) && flag >= 0 &&
      flag < 10 && sats >= 0 && sats < 1000) {
    char* p = out;
    *p++ = '>';
    *p++ = ' ';
    p = put_two_digits(p, c.year / 100);
    p = put_two_digits(p, c.year % 100);
    for (int v : {c.month, c.day, c.hour, c.minute}) {
      *p++ = ' ';
      p = put_two_digits(p, v);
    }
    // If put_fixed declines the seconds, the snprintf below starts again at out and overwrites
    // what was put there so far.
    if (put_fixed(p, kEpochSecondWidth, kEpochSecondDecimals, c.second)) {
      p += kEpochSecondWidth;
      *p++ = ' ';
      *p++ = ' ';
      *p++ = static_cast<char>('0' + flag);
      *p++ = sats >= 100 ? static_cast<char>('0' + sats / 100) : ' ';
      *p++ = sats >= 10 ? static_cast<char>('0' + sats / 10 % 10) : ' ';
      *p++ = static_cast<char>('0' + sats % 10);
      *p++ = '\n';
      return static_cast<std::size_t>(p - out);
    }
  }
  const int n = std::snprintf(out, kEpochLineRoom, "> %04d %02d %02d %02d %02d%11.7f  %d%3d\n", c.year, c.month, c.day,
                              c.hour, c.minute, c.second, flag, sats);
  // snprintf answers the length it wanted, not the length it wrote, so the result is capped to
  // what the buffer can hold. An encoding error gives an empty line.
  return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), static_cast<std::size_t>(kEpochLineRoom - 1));
}

std::string time_line(double t) {
  const Calendar c = calendar_of(t);
  return text_line("%6d%6d%6d%6d%6d%13.7f     GPS", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

// Which lines appear, and how many, must stay in step with shape_of(), obs_header_size() and
// track_header_size(): a line added here has to be counted there too.
std::string format_obs_header(const ObsHeader& h) {
  std::string out;
  header_line(out, text_line("%9.2f%11s%-20s%-20s", kVersionNumber, "", "OBSERVATION DATA", "M: MIXED"),
              "RINEX VERSION / TYPE");
  header_line(out, padded(kProgram, 20) + padded(h.run_by, 20) + padded(h.date, 20), "PGM / RUN BY / DATE");
  header_line(out, h.marker_name, "MARKER NAME");
  if (!h.marker_number.empty()) header_line(out, h.marker_number, "MARKER NUMBER");
  header_line(out, padded(h.observer, 20) + padded(h.agency, 40), "OBSERVER / AGENCY");
  header_line(out, padded(h.receiver_number, 20) + padded(h.receiver_type, 20) + padded(h.receiver_version, 20),
              "REC # / TYPE / VERS");
  header_line(out, padded(h.antenna_number, 20) + padded(h.antenna_type, 20), "ANT # / TYPE");
  header_line(out, text_line("%14.4f%14.4f%14.4f", h.approx_position[0], h.approx_position[1], h.approx_position[2]),
              "APPROX POSITION XYZ");
  header_line(out, text_line("%14.4f%14.4f%14.4f", h.antenna_delta[0], h.antenna_delta[1], h.antenna_delta[2]),
              "ANTENNA: DELTA H/E/N");
  for (int s = 0; s < kSystems; ++s) {
    const std::vector<std::string>& types = h.types[s];
    if (types.empty()) continue;
    // The letter, two blanks and the three-digit count take six columns, which is why a
    // continuation line opens with six blanks.
    std::string line = text_line("%c  %3d", kSystemLetter[s], static_cast<int>(types.size()));
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (i > 0 && i % kTypesPerLine == 0) {
        header_line(out, line, "SYS / # / OBS TYPES");
        line = std::string(6, ' ');
      }
      line += " " + types[i];
    }
    header_line(out, line, "SYS / # / OBS TYPES");
  }
  header_line(out, "DBHZ", "SIGNAL STRENGTH UNIT");
  // An interval of zero means no step between epochs was measured, as in a file of a single epoch.
  if (h.interval > 0.0) header_line(out, text_line("%10.3f", h.interval), "INTERVAL");
  header_line(out, time_line(h.first), "TIME OF FIRST OBS");
  if (h.has_last) header_line(out, time_line(h.last), "TIME OF LAST OBS");
  // The phases are written as the receiver measured them: no shift applied.
  for (int s = 0; s < kSystems; ++s)
    for (const std::string& code : h.types[s])
      if (code[0] == 'L')
        header_line(out, text_line("%c %s %8.5f", kSystemLetter[s], code.c_str(), 0.0), "SYS / PHASE SHIFT");
  // Written whenever GLONASS types are present, even with no slot known; the line then holds just
  // the count 0. A full line is 4 columns plus 8 entries of 7, exactly the 60 columns before a
  // RINEX header label.
  if (!h.types[1].empty()) {
    std::string line = text_line("%3d ", static_cast<int>(h.glonass_slots.size()));
    for (std::size_t i = 0; i < h.glonass_slots.size(); ++i) {
      if (i > 0 && i % kSlotsPerLine == 0) {
        header_line(out, line, "GLONASS SLOT / FRQ #");
        line = std::string(4, ' ');
      }
      line += text_line("R%02d %2d ", h.glonass_slots[i].first, h.glonass_slots[i].second);
    }
    header_line(out, line, "GLONASS SLOT / FRQ #");
    // The receiver's code-phase biases are not known: the values stay blank.
    std::string biases;
    for (const char* code : {"C1C", "C1P", "C2C", "C2P"}) biases += text_line(" %s %8s", code, "");
    header_line(out, biases, "GLONASS COD/PHS/BIS");
  }
  if (h.has_leap)
    header_line(out, text_line("%6d%6d%6d%6d", h.leap, h.leap_future, h.leap_week, h.leap_day), "LEAP SECONDS");
  header_line(out, "", "END OF HEADER");
  return out;
}

// Reduces a header to the facts its line count depends on: which optional lines it has and how
// long its lists are.
ObsHeaderShape shape_of(const ObsHeader& h) {
  ObsHeaderShape shape;
  shape.marker_number = !h.marker_number.empty();
  shape.interval = h.interval > 0.0;
  shape.last = h.has_last;
  shape.leap = h.has_leap;
  for (int s = 0; s < kSystems; ++s) {
    shape.types[s] = static_cast<int>(h.types[s].size());
    for (const std::string& code : h.types[s])
      if (code[0] == 'L') ++shape.phases;
  }
  shape.glonass_slots = static_cast<int>(h.glonass_slots.size());
  return shape;
}

// Works by counting lines, as every header line has the same width. Twelve types for each system
// with three phases each, ten slots and all four optional lines give 11 + 4 + 6, then 2 for the
// types, 2 for the slots and 1 for the biases: 26 lines.
std::size_t obs_header_size(const ObsHeaderShape& shape) {
  // Version, program, marker name, observer, receiver, antenna, position,
  // antenna delta, signal strength unit, time of the first epoch, end.
  constexpr int kFixedLines = 11;
  int lines = kFixedLines + shape.marker_number + shape.interval + shape.last + shape.leap + shape.phases;
  // Division rounded up: 13 types fit one line, 14 need two. A system without types has no line.
  for (int s = 0; s < kSystems; ++s)
    if (shape.types[s] > 0) lines += 1 + (shape.types[s] - 1) / kTypesPerLine;
  // The slots and their frequency numbers, then the code-phase biases.
  if (shape.types[1] > 0) lines += 1 + (shape.glonass_slots > 0 ? (shape.glonass_slots - 1) / kSlotsPerLine : 0) + 1;
  return static_cast<std::size_t>(lines) * static_cast<std::size_t>(kLineWidth + 1);
}

// Brings each satellite line from the layout it was written in to the last
// one: the fields of the types some epoch of the file carried.
class ObsWriter::ColumnFilter : public RinexFile::LineFilter {
 public:
  // Keeps a reference only, so the layouts must outlive the filter and stay unchanged while it is
  // in use.
  explicit ColumnFilter(const std::vector<Layout>& layouts) : layouts_(layouts) {}
  // Lines must come in order of offset, because at_ only moves forward through the layouts. The
  // layout in force for a line is the last one whose offset is not beyond it.
  void filter(const char* line, std::size_t n, std::uint64_t offset, std::string& out) override {
    out.clear();
    // Only satellite lines have columns to move; epoch lines begin with '>' and pass through
    // unchanged.
    const int s = n > 0 ? (line[0] == 'G' ? 0 : line[0] == 'R' ? 1 : -1) : -1;
    if (s < 0) {
      out.append(line, n);
      return;
    }
    while (at_ + 1 < layouts_.size() && layouts_[at_ + 1].offset <= offset) ++at_;
    const bool(&written)[kTypesPerSystem] = layouts_[at_].carried[s];
    const bool(&last)[kTypesPerSystem] = layouts_.back().carried[s];
    out.append(line, n < static_cast<std::size_t>(kSatelliteWidth) ? n : kSatelliteWidth);
    // The read position advances only over fields the line was written with. If C1C and D1C were
    // written and L1C joined later, C1C is copied, L1C becomes a blank field, and D1C is read from
    // directly behind C1C.
    std::size_t at = static_cast<std::size_t>(kSatelliteWidth);
    for (int k = 0; k < kTypesPerSystem; ++k) {
      if (!last[k]) continue;
      if (!written[k]) {
        out.append(static_cast<std::size_t>(kObsFieldWidth), ' ');
        continue;
      }
      // Lines were written without their trailing blanks, so a field may be cut short or lie
      // wholly past the end. What is there is copied and the rest padded, which keeps the
      // following fields in their columns.
      const std::size_t have =
          at < n ? (n - at < static_cast<std::size_t>(kObsFieldWidth) ? n - at : kObsFieldWidth) : 0;
      if (have > 0) out.append(line + at, have);
      out.append(static_cast<std::size_t>(kObsFieldWidth) - have, ' ');
      at += static_cast<std::size_t>(kObsFieldWidth);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }

 private:
  const std::vector<Layout>& layouts_;
  std::size_t at_ = 0;
};

ObsWriter::ObsWriter(const Settings& settings, int station)
    : settings_(settings), station_(station), file_(settings.dir, "obs-" + std::to_string(station)) {
  // Channels are kept for the whole run, so this is done here and not in start_file().
  for (int& f : glonass_frequency_) f = kNoFrequency;
  line_.reserve(64 * kFullLine);
  // A layout per type joining at most, and the first.
  layouts_.reserve(kSystems * kTypesPerSystem + 1);
}

ObsWriter::~ObsWriter() = default;

// Keeps the first error, the one that explains the others, and drops the file in progress. With
// open_ cleared, a later close() does nothing.
void ObsWriter::fail(const std::string& error) {
  if (error_.empty()) error_ = error;
  file_.discard();
  open_ = false;
}

// The latest information wins. It is read when a file is closed, so it also reaches the header of
// a file already begun.
void ObsWriter::receiver(int station, const ReceiverInfo& info) {
  if (station == station_) receiver_ = info;
}

void ObsWriter::block(int station, BlockKind kind, ADataBlock& block) {
  if (station != station_ || !ok()) return;
  switch (kind) {
    case BlockKind::Obs:
      read_obs(block, [this](auto& b) { epoch(b); });
      break;
    case BlockKind::Position:
      // The first position only (the cast costs more than the rest).
      if (has_position_) break;
      if (auto* b = dynamic_cast<APositionBlock*>(&block)) {
        const double* p = b->Pos();
        // A position of all zeros or with a non-finite coordinate is passed over, and the next
        // position block gets its chance.
        if (p != nullptr && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) &&
            (p[0] != 0.0 || p[1] != 0.0 || p[2] != 0.0)) {
          has_position_ = true;
          for (int i = 0; i < 3; ++i) position_[i] = p[i];
        }
      }
      break;
    case BlockKind::EphGlo:
      if (auto* b = dynamic_cast<ARawEphGloBlock*>(&block)) {
        const GlonassEph& g = *b;
        if (g.slot >= 1 && g.slot <= kMaxSlot) {
          // glonass_slots_ counts the slots both seen in this file and with a known channel.
          // Either fact may come first, so whichever completes the pair does the counting: here
          // for the channel, in epoch() for the satellite. The test has to precede the assignment,
          // or a repeated ephemeris could not be told from the first.
          if (glonass_frequency_[g.slot] == kNoFrequency && glonass_seen_[g.slot]) ++glonass_slots_;
          glonass_frequency_[g.slot] = static_cast<std::int8_t>(g.channel);
        }
      }
      break;
    case BlockKind::Utc:
      if (auto* b = dynamic_cast<AUTCTimeBlock*>(&block)) {
        has_leap_ = true;
        leap_[0] = b->DeltaTLS();
        leap_[1] = b->DeltaTLSF();
        leap_[2] = b->WNLSF();
        leap_[3] = b->DN();
      }
      break;
    default:
      break;
  }
}

// Resets what belongs to one file. Position, receiver, leap seconds and GLONASS channels carry
// over from earlier files of the run.
bool ObsWriter::start_file(double t) {
  if (!file_.open()) {
    fail(file_.error());
    return false;
  }
  open_ = true;
  period_start_ = period_start(t, settings_.period);
  first_ = last_ = t;
  interval_ = 0.0;
  epochs_ = 0;
  std::memset(carried_, 0, sizeof carried_);
  // With no layout on record, the next track_layout() always stores one and rebuilds the runs,
  // even if the types equal those of the previous file.
  layouts_.clear();
  std::memset(glonass_seen_, 0, sizeof glonass_seen_);
  glonass_slots_ = 0;
  return true;
}

// Called before an epoch is written, so that the file's present size is the offset of the first
// line in the new layout. Types only join during a file, so each layout contains the one before.
void ObsWriter::track_layout() {
  if (!layouts_.empty() && std::memcmp(layouts_.back().carried, carried_, sizeof carried_) == 0) return;
  Layout layout;
  layout.offset = file_.size();
  std::memcpy(layout.carried, carried_, sizeof carried_);
  layouts_.push_back(layout);
  // Neighbouring fields are merged so that a line is compacted with few moves. With a 3-column
  // satellite name and 16-column fields, types 0, 1 and 4 give the runs {0, 35} and {67, 16}.
  for (int s = 0; s < kSystems; ++s) {
    Run* runs = runs_[s];
    int& count = run_count_[s];
    count = 0;
    runs[count++] = Run{0, kSatelliteWidth};
    for (int k = 0; k < kTypesPerSystem; ++k) {
      if (!carried_[s][k]) continue;
      const int from = kSatelliteWidth + k * kObsFieldWidth;
      Run& last = runs[count - 1];
      if (last.from + last.length == from)
        last.length += kObsFieldWidth;
      else
        runs[count++] = Run{from, kObsFieldWidth};
    }
  }
}

// Gathers the satellites as full-width lines in line_, settles the layout and the header size,
// then compacts the lines in place and writes them behind the epoch line. last_, interval_ and
// epochs_ change only after a successful write.
template <class Obs>
void ObsWriter::epoch(Obs& b) {
  const double t = b.GetWeek() * kSecondsPerWeek + b.GetSec();
  if (!std::isfinite(t) || t < 0.0) return;
  // Has to come before the order check, which compares with the last epoch of the same file. With
  // a period of 3600 s starting at 7200, 10799 stays and 10800 opens the next file. A period of
  // zero keeps the run in one file.
  if (open_ && settings_.period > 0.0 && t >= period_start_ + settings_.period) close();
  // An epoch not after the last one (repeated, or out of order) has no place
  // in the file.
  if (open_ && epochs_ > 0 && t <= last_ + kSameTime) return;
  if (!open_ && !start_file(t)) return;

  int types[kSignals];
  int type_count = 0;
  const int n_types = b.GetObsTypeCount();
  for (int i = 0; i < n_types && type_count < kSignals; ++i) {
    const int type = b.GetObsType(i);
    // Types outside this range would index past the per-signal columns.
    if (type >= 0 && type < kSignals) types[type_count++] = type;
  }
  line_.clear();
  int sats = 0;
  const int n_sats = b.GetSatelliteCount();
  for (int j = 0; j < n_sats; ++j) {
    const int number = b.GetSatellite(j);
    const int s = system_of(number);
    if (s < 0) continue;
    const std::size_t at = line_.size();
    line_.append(static_cast<std::size_t>(kFullLine), ' ');
    // Taken after the append, which may move the buffer, and valid until the next satellite is
    // appended.
    char* rec = &line_[at];
    rec[0] = kSystemLetter[s];
    const int prn = s == 0 ? number : number - kGlonassSlotOffset;
    rec[1] = static_cast<char>('0' + prn / 10);
    rec[2] = static_cast<char>('0' + prn % 10);
    bool any = false;
    for (int i = 0; i < type_count; ++i) {
      const int type = types[i];
      const int lli = b.GetLossOfLock(j, type);
      // One indicator covers the signal, so all four of its values are left blank.
      if (lli == kValuesMissing) continue;
      const double snr = static_cast<double>(b.GetSnr(j, type));
      const int strength = signal_strength_digit(snr);
      // The blocks carry the receiver's Doppler, with the sign of the range
      // rate; RINEX's is positive for an approaching satellite.
      const double values[kKinds] = {b.GetCode(j, type), b.GetPhase(j, type), -b.GetDoppler(j, type), snr};
      for (int k = 0; k < kKinds; ++k) {
        // Zero stands for an absent value: the field stays blank and its type does not count as
        // carried.
        if (values[k] == 0.0) continue;
        const int slot = type * kKinds + k;
        char* field = rec + kSatelliteWidth + slot * kObsFieldWidth;
        if (!put_obs_value(field, values[k])) continue;
        // The two columns after a value hold the loss-of-lock flag, set for phases only, and the
        // signal strength digit, left blank for the SNR itself and when the strength is zero.
        if (k == kPhase && (lli & kLostLock) != 0) field[kObsValueWidth] = '1';
        if (k != kSnr && strength > 0) field[kObsValueWidth + 1] = static_cast<char>('0' + strength);
        carried_[s][slot] = true;
        any = true;
      }
    }
    // A satellite without a single value is taken back out, so that the count in the epoch line
    // equals the number of lines that follow it.
    if (!any) {
      line_.resize(at);
      continue;
    }
    ++sats;
    if (s == 1 && !glonass_seen_[prn]) {
      glonass_seen_[prn] = true;
      if (glonass_frequency_[prn] != kNoFrequency) ++glonass_slots_;
    }
  }
  // Nothing has been written yet, so an epoch without satellites leaves no trace in the file's
  // contents or in last_.
  if (sats == 0) return;
  // The layout comes first: it records the offset where this epoch begins, and track_header_size()
  // depends on the number of layouts.
  track_layout();
  track_header_size();
  if (!ok()) return;
  // The lines in the layout in place (no field moves right), without the
  // blanks they end with.
  char* text = &line_[0];
  // Writing never overtakes reading. Even a line with every type ends in an SNR field, whose two
  // flag columns are blank and trimmed, so the '\n' still fits within the record's own kFullLine
  // bytes.
  std::size_t to = 0;
  for (std::size_t from = 0; from < line_.size(); from += static_cast<std::size_t>(kFullLine)) {
    const char* rec = text + from;
    // Read before the moves, which may overwrite the start of this record.
    const int s = rec[0] == kSystemLetter[0] ? 0 : 1;
    const std::size_t start = to;
    for (int i = 0; i < run_count_[s]; ++i) {
      const Run& run = runs_[s][i];
      // Source and destination can overlap, hence memmove.
      std::memmove(text + to, rec + run.from, static_cast<std::size_t>(run.length));
      to += static_cast<std::size_t>(run.length);
    }
    while (to > start && text[to - 1] == ' ') --to;
    text[to++] = '\n';
  }
  const Calendar c = calendar_of(t);
  char head[kEpochLineRoom];
  const std::size_t head_size = epoch_line(head, c, kEpochFlagOk, sats);
  if (!file_.write(head, head_size) || !file_.write(text, to)) {
    fail(file_.error());
    return;
  }
  if (epochs_ > 0) {
    const double step = t - last_;
    // The interval is the smallest step seen, so gaps don't widen it: epochs at 0, 30, 31 and 61 s
    // give 1 s. The margin keeps rounding noise from lowering it.
    if (step > kSameTime && (interval_ == 0.0 || step < interval_ - kSameTime)) interval_ = step;
  }
  last_ = t;
  ++epochs_;
}

// Describes the file in progress from the state gathered so far, so it must be called before
// start_file() resets that state for another file.
ObsHeader ObsWriter::header() const {
  ObsHeader h;
  h.run_by = settings_.agency;
  h.date = creation_date();
  const std::string station = station_of(settings_.marker.empty() ? settings_.input : settings_.marker);
  h.marker_name = settings_.marker.empty() ? station : settings_.marker;
  h.marker_number = settings_.marker_number;
  h.observer = settings_.observer;
  h.agency = settings_.agency;
  h.receiver_number = receiver_.serial;
  h.receiver_type = receiver_.type;
  h.receiver_version = receiver_.firmware;
  h.antenna_number = settings_.antenna_number;
  h.antenna_type = settings_.antenna_type;
  for (int i = 0; i < 3; ++i) {
    h.approx_position[i] = has_position_ ? position_[i] : 0.0;
    h.antenna_delta[i] = settings_.antenna_delta[i];
  }
  // The types go out in table order, which is also the order of the columns in the satellite
  // lines.
  for (int s = 0; s < kSystems; ++s)
    for (int k = 0; k < kTypesPerSystem; ++k)
      if (carried_[s][k]) h.types[s].push_back(kObsCodes[s][k]);
  h.interval = interval_;
  h.first = first_;
  h.has_last = true;
  h.last = last_;
  for (int slot = 1; slot <= kMaxSlot; ++slot)
    if (glonass_seen_[slot] && glonass_frequency_[slot] != kNoFrequency)
      h.glonass_slots.emplace_back(slot, glonass_frequency_[slot]);
  h.has_leap = has_leap_;
  h.leap = leap_[0];
  h.leap_future = leap_[1];
  h.leap_week = leap_[2];
  h.leap_day = leap_[3];
  return h;
}

// Tells file_ how long the header would be with what is known now. The shape is put together
// directly from the running state, sparing a whole header per epoch, and has to follow the same
// rules as shape_of().
void ObsWriter::track_header_size() {
  // Compressed files, and files whose lines move to other columns, are
  // copied when they are completed anyway.
  if (settings_.gzip || layouts_.size() > 1) return;
  ObsHeaderShape shape;
  shape.marker_number = !settings_.marker_number.empty();
  shape.interval = interval_ > 0.0;
  shape.last = true;
  shape.leap = has_leap_;
  for (int s = 0; s < kSystems; ++s)
    for (int k = 0; k < kTypesPerSystem; ++k) {
      if (!carried_[s][k]) continue;
      ++shape.types[s];
      // Slots 1, 5 and 9 are the phases, the same ones shape_of() finds by their letter 'L'.
      if (k % kKinds == kPhase) ++shape.phases;
    }
  shape.glonass_slots = glonass_slots_;
  if (!file_.set_header_size(obs_header_size(shape))) fail(file_.error());
}

void ObsWriter::close() {
  if (!open_) return;
  // Cleared first, so closing twice, as by close() and then end(), completes the file only once.
  open_ = false;
  if (epochs_ == 0) {
    file_.discard();
    return;
  }
  const ObsHeader h = header();
  const std::string station = station_of(settings_.marker.empty() ? settings_.input : settings_.marker);
  LongName name;
  name.station = station;
  name.country = settings_.country;
  name.start = settings_.period > 0.0 ? period_start_ : first_;
  // Without a set period the name gives the time covered, the last epoch's own interval included:
  // 120 epochs at 30 s span 3570 + 30 = 3600 s.
  name.period = period_code(settings_.period > 0.0 ? settings_.period : last_ - first_ + interval_);
  name.frequency = frequency_code(interval_);
  name.content = "MO";
  name.gzip = settings_.gzip;
  const std::string file_name = long_file_name(name);
  // Lines written before the last type joined need their columns moved.
  ColumnFilter filter(layouts_);
  // With a single layout every line already has its final columns, and no filter is passed. The
  // file is listed in files_ only once this succeeds.
  if (!file_.finish(file_name, format_obs_header(h), layouts_.size() > 1 ? &filter : nullptr, settings_.gzip)) {
    fail(file_.error());
    return;
  }
  files_.push_back(file_name);
}

// The last file has no later epoch to close it.
void ObsWriter::end(const RunSummary&) { close(); }

}  // namespace rinex
}  // namespace greis_host
