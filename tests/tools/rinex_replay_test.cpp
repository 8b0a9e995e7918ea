// greis-host replay --rinex end to end: the files a replay writes, read back
// by the tests' own RINEX reader, hold what the JSON lines of the same replay
// hold; the Doppler has RINEX's sign (that of the simulated range rate); and
// the observation and navigation files give the station's position.
#include "tests/support/spp.h"
#include "tests/tools/json_lite.h"
#include "tests/tools/rinex_reader.h"
#include "tests/tools/tool_runner.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using greis_test::files_in;
using greis_tools_test::bin;
using greis_tools_test::read_file;
using greis_tools_test::RunResult;
using greis_tools_test::ScratchDir;
using rinex_test::NavFile;
using rinex_test::ObsFile;

// Seconds in a GPS week. The reader's epoch times are compared with week * kWeek + seconds of
// week, so they count continuously from the GPS time origin.
constexpr double kWeek = 604800.0;
// Wavelength of GPS L1 in metres, about 0.1903. It turns a Doppler in cycles per second into
// metres per second: 2627 Hz is about 500 m/s.
constexpr double kLambdaL1 = 299792458.0 / 1575.42e6;

// Gives the first name with the ending, or an empty string when none has it, which callers must
// test for. The size check comes first because n.size() - end.size() is unsigned and would wrap
// for a name shorter than the ending.
std::string ending_with(const std::vector<std::string>& names, const std::string& end) {
  for (const std::string& n : names)
    if (n.size() >= end.size() && n.compare(n.size() - end.size(), end.size(), end) == 0) return n;
  return {};
}

// The recordings number both systems in one range: up to 37 is a GPS PRN, above it a GLONASS slot
// plus 37. So 5 becomes "G05" and 42 becomes "R05", the form the RINEX reader uses for its
// satellites.
std::string sat_id(int number) {
  char buf[16];  // room for any int, although numbers have two digits
  std::snprintf(buf, sizeof buf, "%c%02d", number <= 37 ? 'G' : 'R', number <= 37 ? number : number - 37);
  return buf;
}

// The broadcast GPS orbits of a navigation file.
std::vector<greis_spp::GpsEphemeris> gps_orbits(const NavFile& nav) {
  std::vector<greis_spp::GpsEphemeris> out;
  for (const auto& r : nav.records) {
    // A full GPS record has 29 values: 3 clock terms, six lines of 4 and a last line of 2. A
    // shorter one is skipped, since the indices below reach 25.
    if (r.system != 'G' || r.values.size() < 29) continue;
    const std::vector<double>& v = r.values;
    greis_spp::GpsEphemeris e;
    e.prn = r.number;
    e.week = static_cast<int>(v[21]);
    // The record's time is absolute, while the ephemeris wants seconds of the week in v[21]. For
    // week 2110 and a record at 2110 * 604800 + 7200 the result is 7200; a clock time before that
    // week's start comes out negative.
    e.toc = r.t - e.week * kWeek;
    e.af0 = v[0], e.af1 = v[1], e.af2 = v[2];
    // The indices follow the order of the broadcast orbit lines. Index 3, the IODE, has no place
    // in this structure and is passed over, as are 20, 22 and 23 further on.
    e.crs = v[4], e.delta_n = v[5], e.m0 = v[6];
    e.cuc = v[7], e.e = v[8], e.cus = v[9], e.sqrt_a = v[10];
    e.toe = v[11];
    e.cic = v[12], e.omega0 = v[13], e.cis = v[14];
    e.i0 = v[15], e.crc = v[16], e.omega = v[17], e.omega_dot = v[18];
    e.i_dot = v[19];
    e.health = static_cast<int>(v[24]);
    e.tgd = v[25];
    out.push_back(e);
  }
  return out;
}

// The ionosphere parameters of a navigation file's header; false without.
bool ionosphere(const NavFile& nav, greis_spp::Klobuchar& k) {
  // Counts the coefficient lines taken. With just one of the two kinds present, k is half filled
  // and the result is false, so a caller may use k only after true.
  int found = 0;
  for (const std::string& c : nav.header.all("IONOSPHERIC CORR")) {
    // The first four characters choose the array to fill. Lines of other kinds give a null target
    // and are skipped without being counted.
    double* target = c.compare(0, 4, "GPSA") == 0 ? k.alpha : c.compare(0, 4, "GPSB") == 0 ? k.beta : nullptr;
    if (target == nullptr) continue;
    for (int i = 0; i < 4; ++i) {
      // Four fields of 12 columns follow the five-column label, so they start at columns 5, 17, 29
      // and 41. The line must reach column 41, because substr throws when its start lies past the
      // end.
      std::string f = c.substr(static_cast<std::size_t>(5 + 12 * i), 12);
      // A Fortran-style exponent letter D is not one strtod knows: "1.0245D-08" would be read as
      // 1.0245.
      for (char& ch : f)
        if (ch == 'D') ch = 'E';
      target[i] = std::strtod(f.c_str(), nullptr);
    }
    ++found;
  }
  return found == 2;
}

// Statistics over the epochs that gave a solution. With none solved the errors stay at 0 and would
// pass an upper bound, so a test has to check solved as well.
struct Positions {
  int solved = 0;
  double worst_error = 0.0;  // m, from the reference
  double worst_rms = 0.0;    // m, of the pseudo-range residuals
  double mean_rms = 0.0;
};

// Single-point positions over C1C at every step-th epoch.
Positions positions(const ObsFile& obs, const NavFile& nav, const double reference[3], int step) {
  const std::vector<greis_spp::GpsEphemeris> orbits = gps_orbits(nav);
  greis_spp::Klobuchar iono;
  greis_spp::Options options;
  // Satellites lower than 10 degrees, about 0.1745 rad, are masked out.
  options.elevation_mask = 10.0 * greis_spp::kGpsPi / 180.0;
  options.troposphere = true;
  // The options keep a pointer to iono, which therefore has to live until the last solve() below.
  // Without both coefficient lines the pointer keeps its default.
  if (ionosphere(nav, iono)) options.ionosphere = &iono;
  const greis_spp::StateSource source = greis_spp::from_ephemerides(orbits);
  // Negative when the file has no C1C column for GPS. The loop tests this before it indexes the
  // values, so the solver then gets empty lists.
  const int c1c = obs.index('G', "C1C");
  Positions p;
  double rms_sum = 0.0;
  // The step must be at least 1, or the loop would not advance.
  for (std::size_t i = 0; i < obs.epochs.size(); i += static_cast<std::size_t>(step)) {
    const rinex_test::ObsEpoch& e = obs.epochs[i];
    std::vector<greis_spp::Observation> list;
    // Only GPS satellites with a C1C value take part, because the orbits come from the GPS records
    // alone. The PRN is read from the id after its system letter, "G07" giving 7.
    for (const auto& s : e.sats)
      if (s.sat[0] == 'G' && c1c >= 0 && s.values[static_cast<std::size_t>(c1c)].present)
        list.push_back({std::atoi(s.sat.c_str() + 1), s.values[static_cast<std::size_t>(c1c)].value});
    const greis_spp::Solution sol = greis_spp::solve(e.t, list, source, options);
    // An epoch without a solution enters neither the errors nor the mean; it shows only as a lower
    // count of solved epochs.
    if (!sol.ok) continue;
    ++p.solved;
    const double d = std::sqrt(std::pow(sol.pos[0] - reference[0], 2) + std::pow(sol.pos[1] - reference[1], 2) +
                               std::pow(sol.pos[2] - reference[2], 2));
    p.worst_error = std::max(p.worst_error, d);
    p.worst_rms = std::max(p.worst_rms, sol.rms);
    rms_sum += sol.rms;
  }
  // The mean is over the solved epochs, and stays 0 when there are none.
  if (p.solved > 0) p.mean_rms = rms_sum / p.solved;
  return p;
}

// A replay of a recording to RINEX files and JSON lines.
struct Replay {
  // Exit code and error text of the run. replay() does not check them itself, so each test asserts
  // the exit code before it trusts the other fields.
  RunResult result;
  std::vector<json_lite::Value> lines;
  std::vector<std::string> files;
  // Stays as constructed, without epochs, when the output folder holds no observation file; nav
  // likewise without a navigation file.
  ObsFile obs;
  NavFile nav;
};

// One run produces both the JSON lines and the RINEX files, so the two can be compared value by
// value as two views of the same decoded blocks. The options in extra are appended after the fixed
// ones.
Replay replay(const std::string& recording, const ScratchDir& dir, const std::vector<std::string>& extra = {}) {
  Replay r;
  const std::string out = dir.file("rinex");
  // The folder has to exist beforehand: the tool refuses a missing one with exit code 4, as a test
  // further down checks.
  mkdir(out.c_str(), 0755);
  std::vector<std::string> args = {"replay",      recording, "--format",      "jsonl",   "--model", "legacy",
                                   "--log-level", "none",    "--no-progress", "--rinex", out};
  args.insert(args.end(), extra.begin(), extra.end());
  r.result = greis_tools_test::run(bin("greis-host"), args, dir, dir.file("replay.jsonl"));
  r.lines = json_lite::read_lines(dir.file("replay.jsonl"));
  r.files = files_in(out);
  // The names end in _MO for observations and _MN for navigation. The whole ending has to match,
  // so a compressed file ending in .gz would not be picked up here.
  const std::string o = ending_with(r.files, "_MO.rnx"), n = ending_with(r.files, "_MN.rnx");
  if (!o.empty()) r.obs = rinex_test::read_obs(read_file(out + "/" + o));
  if (!n.empty()) r.nav = rinex_test::read_nav(read_file(out + "/" + n));
  return r;
}

// A simulated recording with its truth.
struct Simulation {
  std::string recording, truth_path;
  std::vector<json_lite::Value> truth;
  // Earth-fixed coordinates in metres, taken from the truth's header line; they stay zero if there
  // is no such line.
  double station[3] = {0, 0, 0};
};

Simulation simulate(const ScratchDir& dir, const std::vector<std::string>& options) {
  Simulation s;
  s.recording = dir.file("sim.jps");
  s.truth_path = dir.file("truth.jsonl");
  std::vector<std::string> args = {"-o", s.recording, "--truth", s.truth_path};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult r = greis_tools_test::run(bin("greis-sim"), args, dir);
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and so
  // cannot be used in a function that returns one.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  s.truth = json_lite::read_lines(s.truth_path);
  for (const auto& v : s.truth)
    if (v["kind"].str() == "header")
      for (int k = 0; k < 3; ++k) s.station[k] = v["station"][static_cast<std::size_t>(k)].num();
  return s;
}

// The RINEX code of a block type (0 C/A, 1 L1 P, 2 L2 P) and kind.
std::string code_of(char system, int type, char kind) {
  static const char* gps[] = {"1C", "1W", "2W"};
  static const char* glo[] = {"1C", "1P", "2P"};
  // The kind goes in front of the signal's two characters: ('G', 2, 'L') gives "L2W" and ('R', 1,
  // 'C') gives "C1P". The type must be 0, 1 or 2, as it indexes the table directly.
  return std::string(1, kind) + (system == 'G' ? gps : glo)[type];
}

// Walks the "obs" lines and the file's epochs in step, then looks up the navigation record of each
// ephemeris line. Both sides come from one run, so a difference lies in the RINEX output or its
// reading and not in the decoding.
TEST(RinexReplay, TheFilesHoldWhatTheBlocksOfTheSameReplayHold) {
  const std::string sample = std::string(GREIS_SOURCE_DIR) + "/samples/station-1h-1hz.jps";
  ScratchDir dir;
  const Replay r = replay(sample, dir, {"--marker", "SMPL", "--antenna-delta", "1.5,0,0"});
  ASSERT_EQ(r.result.exit_code, 0) << r.result.err;
  // Exactly the two files, under their long names, nothing left behind.
  ASSERT_EQ(r.files.size(), 2u);
  // Nine characters of station name, "_R_", the start as year, day of year, hour and minute (2020,
  // day 165, 23:30) and the length of one hour make the 27 compared here.
  EXPECT_EQ(r.files[0].substr(0, 27), "SMPL00XXX_R_20201652330_01H");
  // GoogleTest evaluates the streamed text only when the check fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(r.obs.problems.empty()) << r.obs.problems.front();
  EXPECT_TRUE(r.nav.problems.empty()) << r.nav.problems.front();
  EXPECT_EQ(r.obs.header.first("MARKER NAME").substr(0, 4), "SMPL");
  EXPECT_EQ(r.obs.header.first("SIGNAL STRENGTH UNIT").substr(0, 4), "DBHZ");
  // The first of the three offsets, the height, in a field 14 wide with four decimals: eight
  // blanks and "1.5000".
  EXPECT_EQ(r.obs.header.first("ANTENNA: DELTA H/E/N").substr(0, 14), "        1.5000");

  // Every observation of every epoch, field by field.
  std::size_t epoch = 0, values = 0;
  for (const auto& line : r.lines) {
    if (line["kind"].str() != "obs") continue;
    // Stops before the index below runs past the end if the file has fewer epochs than there are
    // lines; the count after the loop catches the opposite case.
    ASSERT_LT(epoch, r.obs.epochs.size());
    // Each "obs" line uses up one epoch, so one missing, doubled or moved epoch makes the time
    // check fail from there on.
    const rinex_test::ObsEpoch& e = r.obs.epochs[epoch++];
    EXPECT_DOUBLE_EQ(e.t, line["week"].num() * kWeek + line["sec"].num());
    EXPECT_EQ(e.flag, 0);
    const auto& types = line["obs_types"];
    for (const auto& sat : line["sats"].items) {
      const std::string id = sat_id(sat["sat"].integer());
      const rinex_test::SatObs* s = r.obs.find(e, id);
      if (s == nullptr) {
        // Left out only when it has no value at all.
        for (std::size_t i = 0; i < types.size(); ++i)
          EXPECT_TRUE(sat["lli"][i].integer() == 255 || sat["code"][i].num() == 0.0) << id << " at " << e.t;
        continue;
      }
      for (std::size_t i = 0; i < types.size(); ++i) {
        // The entry names the block type, while the satellite's own arrays are indexed by the
        // position i, so the two numbers must not be swapped.
        const int type = types[i].integer();
        const int lli = sat["lli"][i].integer();
        const double snr = sat["snr"][i].num();
        const struct {
          char kind;
          double value;
        } fields[] = {{'C', sat["code"][i].num()},
                      {'L', sat["phase"][i].num()},
                      {'D', -sat["doppler"][i].num()},
                      {'S', snr}};  // RINEX's sign
        for (const auto& f : fields) {
          const int at = r.obs.index(id[0], code_of(id[0], type, f.kind));
          // A signal with a loss-of-lock value of 255 is rejected as a whole, and a value of 0
          // counts as not measured; both have to be blank in the file.
          const bool expected = lli != 255 && f.value != 0.0;
          // A type may be missing from the header only if no value was expected in it. One
          // expected value without a column is a lost observation.
          if (at < 0) {
            EXPECT_FALSE(expected) << id << " " << code_of(id[0], type, f.kind) << " missing from the header";
            continue;
          }
          const rinex_test::ObsValue& v = s->values[static_cast<std::size_t>(at)];
          ASSERT_EQ(v.present, expected) << id << " " << code_of(id[0], type, f.kind) << " at " << e.t;
          if (!expected) continue;
          ++values;
          // Three decimals allow half a thousandth of rounding. The relative part covers the
          // arithmetic on large phases: for 1.1e8 cycles it adds about 0.0001.
          EXPECT_NEAR(v.value, f.value, 0.0005 + 1e-12 * std::fabs(f.value));
          // Only bit 0 of the block's value reaches the file, and only on the phase; the code,
          // Doppler and strength fields must leave the digit at 0.
          EXPECT_EQ(v.lli, f.kind == 'L' && (lli & 1) ? 1 : 0);
          // Steps of 6 dB held between 1 and 9: 47.5 gives 7, 11 gives 1, and 60 would give 10 but
          // is held at 9. A strength of 0 or less means unknown and gives 0.
          const int ssi = snr <= 0 ? 0 : snr < 12 ? 1 : std::min(9, static_cast<int>(snr / 6));
          EXPECT_EQ(v.ssi, f.kind == 'S' ? 0 : ssi);
        }
      }
    }
  }
  EXPECT_EQ(epoch, r.obs.epochs.size());
  // Guards against a loop that compared almost nothing, for example because the values were all
  // taken as missing.
  EXPECT_GT(values, 100000u);

  // Every distinct ephemeris once, its fields to the printed precision.
  std::map<std::string, int> records;
  // The key is system, number and time in whole seconds, such as "G7@1276135200". Two records
  // under one key raise its count to 2 and fail the check below.
  for (const auto& rec : r.nav.records)
    ++records[std::string(1, rec.system) + std::to_string(rec.number) + "@" +
              std::to_string(static_cast<long long>(rec.t))];
  for (const auto& kv : records) EXPECT_EQ(kv.second, 1) << kv.first;
  // The tolerance is relative for values above 1 and absolute below; the last term only keeps it
  // above zero. Twelve decimals after the first digit leave a rounding error well inside it.
  const auto close_to = [](double printed, double value) {
    return std::fabs(printed - value) <= 5e-12 * std::max(1.0, std::fabs(value)) + 1e-300;
  };
  int gps_checked = 0, glonass_checked = 0;
  // Satellite and time of the ephemerides already seen. A repeated ephemeris has a later sending
  // time, while the file keeps that of the first, so only the first is compared.
  std::set<double> first_sent;
  for (const auto& line : r.lines) {
    if (line["kind"].str() == "eph") {
      const double toc = line["week"].num() * kWeek + line["toc"].num();
      bool found = false;
      for (const auto& rec : r.nav.records) {
        // Comparing the times exactly works because both are whole seconds, which a double of this
        // size holds without rounding.
        if (rec.system != 'G' || rec.number != line["sat_number"].integer() || rec.t != toc) continue;
        found = true;
        const std::vector<double>& v = rec.values;
        const double expected[] = {
            line["af0"].num(), line["af1"].num(),     line["af2"].num(),          line["iode"].num(),
            line["crs"].num(), line["delta_n"].num(), line["m0"].num(),           line["cuc"].num(),
            line["e"].num(),   line["cus"].num(),     std::sqrt(line["a"].num()), line["toe"].num(),
            line["cic"].num(), line["omega0"].num(),  line["cis"].num(),          line["i0"].num(),
            line["crc"].num(), line["omega"].num(),   line["omega_dot"].num(),    line["i_dot"].num()};
        // The array matches the record's first 20 values one to one. The semi-major axis is turned
        // into its root first, as RINEX stores sqrt(a).
        for (std::size_t k = 0; k < sizeof expected / sizeof expected[0]; ++k)
          EXPECT_TRUE(close_to(v[k], expected[k])) << "G" << rec.number << " value " << k << ": " << v[k];
        EXPECT_EQ(v[21], line["week"].num());
        EXPECT_EQ(v[24], line["health"].num());
        EXPECT_TRUE(close_to(v[25], line["tgd"].num()));
        EXPECT_EQ(v[26], line["iodc"].num());
        // Transmission time in seconds of the toe week, of the first time
        // the ephemeris was sent.
        double sent = line["time"].num();
        // Sent more than half a week after toe means sent in the week before. With toe 0 and a
        // sending time of 603000 the result is 603000 - 604800 = -1800.
        if (sent - line["toe"].num() > kWeek / 2) sent -= kWeek;
        // The times are near 1.3e9, below the factor 1e10, so satellite and time cannot run into
        // each other in one number.
        if (first_sent.insert(rec.number * 1e10 + rec.t).second) {
          EXPECT_EQ(v[27], sent);
        }
        ++gps_checked;
      }
      EXPECT_TRUE(found) << "G" << line["sat_number"].integer();
    } else if (line["kind"].str() == "eph_glo") {
      // GLONASS records carry UTC, while the reference time of the line is GPS time, so the leap
      // seconds come off before the lookup.
      const double toc_utc = line["ref_time"].num() - line["leap_seconds"].num();
      bool found = false;
      for (const auto& rec : r.nav.records) {
        if (rec.system != 'R' || rec.number != line["slot"].integer() || rec.t != toc_utc) continue;
        found = true;
        const std::vector<double>& v = rec.values;
        // RINEX stores the clock bias as minus tau_n, hence the minus sign; the relative frequency
        // offset below keeps its sign.
        EXPECT_TRUE(close_to(v[0], -line["clock_term2"].num()));
        EXPECT_TRUE(close_to(v[1], line["clock_term3"].num()));
        const double km[] = {line["x"].num(),  line["vx"].num(), line["ax"].num(), line["y"].num(), line["vy"].num(),
                             line["ay"].num(), line["z"].num(),  line["vz"].num(), line["az"].num()};
        // The term k / 3 skips the value that closes each line of three: k = 2 is at 5, k = 3 at 7
        // and k = 6 at 11. The skipped places 6, 10 and 14 are health, channel and byte13, checked
        // below. Metres become kilometres.
        for (int k = 0; k < 9; ++k)
          EXPECT_TRUE(close_to(v[static_cast<std::size_t>(3 + k + k / 3)], km[k] / 1000.0))
              << "R" << rec.number << " " << k;
        EXPECT_EQ(v[6], line["health"].num());
        EXPECT_EQ(v[10], line["channel"].num());
        EXPECT_EQ(v[14], line["byte13"].num());
        ++glonass_checked;
      }
      EXPECT_TRUE(found) << "R" << line["slot"].integer();
    }
  }
  // Both systems must have been compared, or the loop above would pass without testing anything.
  EXPECT_GT(gps_checked, 0);
  EXPECT_GT(glonass_checked, 0);
}

TEST(RinexReplay, DopplerHasTheSignOfAnApproachingSatellite) {
  ScratchDir dir;
  const Simulation sim = simulate(dir, {"--start", "2020-06-13 12:00:00", "--duration", "120", "--seed", "3"});
  const Replay r = replay(sim.recording, dir);
  ASSERT_EQ(r.result.exit_code, 0) << r.result.err;
  ASSERT_FALSE(r.obs.epochs.empty());
  // The range rate from the simulated pseudo-ranges of two epochs 10 s apart
  // against D1C of the file: D1C * wavelength = -range rate.
  std::map<std::string, double> code_at_10, code_at_20;
  // Keeps the first code value of each GPS satellite at indices 10 and 20, under the id the file
  // uses.
  for (const auto& v : sim.truth) {
    if (v["kind"].str() != "epoch") continue;
    const int index = v["index"].integer();
    if (index != 10 && index != 20) continue;
    for (const auto& s : v["sats"].items)
      if (s["system"].str() == "G")
        (index == 10 ? code_at_10 : code_at_20)[sat_id(s["sat"].integer())] = s["code"][0].num();
  }
  const int d1c = r.obs.index('G', "D1C");
  ASSERT_GE(d1c, 0);
  int compared = 0;
  for (const auto& e : r.obs.epochs) {
    // The epoch halfway between indices 10 and 20. The mean rate over an interval is closest to
    // the rate at its middle, so the Doppler is taken there.
    if (std::fabs(e.t - (r.obs.epochs.front().t + 15.0)) > 1e-6) continue;
    for (const auto& s : e.sats) {
      // The satellite must be present at both ends. Testing with count first also keeps operator[]
      // from adding a zero range, which would give a huge false rate.
      if (s.sat[0] != 'G' || !code_at_10.count(s.sat) || !code_at_20.count(s.sat)) continue;
      const double range_rate = (code_at_20[s.sat] - code_at_10[s.sat]) / 10.0;
      if (std::fabs(range_rate) < 50.0) continue;  // the receiver clock drift stays well below
      const double doppler = s.values[static_cast<std::size_t>(d1c)].value;
      // A satellite approaching at 500 m/s has a range rate of -500 and must show about +2627 Hz.
      // With the sign reversed the two sides would differ by twice the rate, far beyond the 5
      // percent allowed.
      EXPECT_NEAR(doppler * kLambdaL1, -range_rate, 0.05 * std::fabs(range_rate)) << s.sat;
      ++compared;
    }
  }
  EXPECT_GT(compared, 3);
}

TEST(RinexReplay, TheFilesGiveTheSimulatedStationsPosition) {
  ScratchDir dir;
  const Simulation sim = simulate(dir, {"--start", "2020-06-13 23:30:00", "--duration", "600", "--seed", "1"});
  const Replay r = replay(sim.recording, dir);
  ASSERT_EQ(r.result.exit_code, 0) << r.result.err;
  // At one epoch a second, every 30th of the 600 gives 20 attempts, of which at least 15 have to
  // be solved.
  const Positions p = positions(r.obs, r.nav, sim.station, 30);
  std::printf("single-point positions: %d solved, worst %.2f m from the station, residuals rms %.2f m (worst %.2f m)\n",
              p.solved, p.worst_error, p.mean_rms, p.worst_rms);
  EXPECT_GE(p.solved, 15);
  EXPECT_LT(p.worst_error, 15.0);
}

TEST(RinexReplay, TheBundledSampleGivesItsOwnPositions) {
  const std::string sample = std::string(GREIS_SOURCE_DIR) + "/samples/station-1h-1hz.jps";
  ScratchDir dir;
  const Replay r = replay(sample, dir);
  ASSERT_EQ(r.result.exit_code, 0) << r.result.err;
  // The recording's own "PO" positions, averaged.
  double reference[3] = {0, 0, 0};
  int n = 0;
  for (const auto& line : r.lines)
    if (line["kind"].str() == "position" || line["kind"].str() == "position_vel") {
      for (int k = 0; k < 3; ++k) reference[k] += line["pos"][static_cast<std::size_t>(k)].num();
      ++n;
    }
  // Must hold before the division that turns the sums into a mean.
  ASSERT_GT(n, 0);
  for (double& c : reference) c /= n;
  // Every 60th epoch of an hour at one a second gives 60 attempts; at least 50 must be solved.
  const Positions p = positions(r.obs, r.nav, reference, 60);
  std::printf("single-point positions: %d solved, worst %.2f m from the PO mean, residuals rms %.2f m (worst %.2f m)\n",
              p.solved, p.worst_error, p.mean_rms, p.worst_rms);
  EXPECT_GE(p.solved, 50);
  EXPECT_LT(p.worst_error, 15.0);
}

}  // namespace

namespace {

TEST(RinexReplay, AFolderOrDiskThatTakesNothingIsOneLineAndExitCodeFour) {
  const std::string sample = std::string(GREIS_SOURCE_DIR) + "/samples/station-1h-1hz.jps";
  ScratchDir dir;
  // An ordinary file as the target: the path exists but cannot hold files, unlike the first case,
  // where it does not exist.
  greis_tools_test::write_file(dir.file("plain-file"), "x");
  for (const std::string& target : {dir.file("missing"), dir.file("plain-file")}) {
    const RunResult r =
        greis_tools_test::run(bin("greis-host"), {"replay", sample, "--model", "legacy", "--rinex", target}, dir);
    EXPECT_EQ(r.exit_code, 4) << target;
    // rfind with position 0 looks at the start only, so this requires the message to begin with
    // the text.
    EXPECT_EQ(r.err.rfind("greis-host: cannot write to " + target, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // A disk that fills up: files may grow to 200 KiB only (the signal of the
  // limit ignored, so that a write fails as on a full disk).
  const std::string out = dir.file("small");
  mkdir(out.c_str(), 0755);
  // A signal ignored in the shell stays ignored across exec, and the file limit is inherited too.
  // exec also makes the shell's exit status the tool's own.
  const std::string command =
      "trap '' XFSZ; ulimit -f 200; exec " + greis_tools_test::quote(bin("greis-host")) + " replay " +
      greis_tools_test::quote(sample) + " --model legacy --format jsonl --log-level none --rinex " +
      greis_tools_test::quote(out) + " >/dev/null 2>" + greis_tools_test::quote(dir.file("full.err"));
  // The command is quoted a second time because std::system passes it through a shell of its own
  // before sh -c sees it.
  const int status = std::system(("sh -c " + greis_tools_test::quote(command)).c_str());
  // WEXITSTATUS has a meaning only for a process that ended by itself, not for one killed by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  const std::string err = read_file(dir.file("full.err"));
  EXPECT_EQ(err.rfind("greis-host: cannot write to " + out + ": File too large", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The navigation file was small enough to be completed; of the
  // observation file nothing is left, not even its temporary records.
  const std::vector<std::string> left = files_in(out);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("_MN.rnx"), std::string::npos) << left[0];
  EXPECT_TRUE(rinex_test::read_nav(read_file(out + "/" + left[0])).problems.empty());
}

TEST(RinexReplay, BadRinexOptionsAreRefusedWithExitCodeTwo) {
  ScratchDir dir;
  // The periods cover zero, more than a day (1441 minutes is one too many), an unsupported unit
  // and a missing number. The last row has an option without its value, and the row before it an
  // empty one.
  const std::vector<std::vector<std::string>> rows = {
      {"--rinex-period", "0m"},
      {"--rinex-period", "2d"},
      {"--rinex-period", "1441m"},
      {"--rinex-period", "1s"},
      {"--rinex-period", "h"},
      {"--antenna-delta", "1,2"},
      {"--antenna-delta", "a,b,c"},
      {"--country", "de"},
      {"--country", "DEUT"},
      {"--rinex", ""},
      {"--marker"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"replay", "x.jps"};
    args.insert(args.end(), row.begin(), row.end());
    const RunResult r = greis_tools_test::run(bin("greis-host"), args, dir);
    // Exit code 2 is for a bad command line, unlike the 4 of a folder that cannot be written. The
    // size test covers the row with a single word.
    EXPECT_EQ(r.exit_code, 2) << row[0] << " " << (row.size() > 1 ? row[1] : "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace

namespace {

// Real recordings with ephemerides and epochs: their files give the
// positions the receiver itself reported ("PO"), within what a single-point
// C/A solution can do.
class RinexRealRecording : public ::testing::TestWithParam<const char*> {};

TEST_P(RinexRealRecording, GivesTheReceiversOwnPositions) {
  const std::string path = std::string(GREIS_SHARED_DATA_DIR) + "/" + GetParam();
  // The recordings are not part of every checkout, so a missing one skips the test instead of
  // failing it.
  if (!greis_tools_test::exists(path))
    GTEST_SKIP() << "recording " << GetParam() << " not available in " << GREIS_SHARED_DATA_DIR;
  ScratchDir dir;
  const Replay r = replay(path, dir);
  ASSERT_EQ(r.result.exit_code, 0) << r.result.err;
  EXPECT_TRUE(r.obs.problems.empty()) << r.obs.problems.front();
  EXPECT_TRUE(r.nav.problems.empty()) << r.nav.problems.front();
  double reference[3] = {0, 0, 0};
  int n = 0;
  for (const auto& line : r.lines)
    if (line["kind"].str() == "position" || line["kind"].str() == "position_vel") {
      for (int k = 0; k < 3; ++k) reference[k] += line["pos"][static_cast<std::size_t>(k)].num();
      ++n;
    }
  ASSERT_GT(n, 0);
  for (double& c : reference) c /= n;
  // The receiver's Doppler, in RINEX's sign: D1C * wavelength = -range rate.
  const int c1c = r.obs.index('G', "C1C"), d1c = r.obs.index('G', "D1C");
  int compared = 0;
  if (c1c >= 0 && d1c >= 0) {
    // Neighbouring epochs are compared in pairs. The limit of 200 is tested once per pair of
    // epochs, so the final count may go a little past it.
    for (std::size_t i = 0; i + 1 < r.obs.epochs.size() && compared < 200; ++i) {
      const rinex_test::ObsEpoch &a = r.obs.epochs[i], &b = r.obs.epochs[i + 1];
      for (const auto& s : a.sats) {
        const rinex_test::SatObs* later = r.obs.find(b, s.sat);
        if (s.sat[0] != 'G' || later == nullptr) continue;
        const auto &ca = s.values[static_cast<std::size_t>(c1c)], &cb = later->values[static_cast<std::size_t>(c1c)];
        const auto &da = s.values[static_cast<std::size_t>(d1c)], &db = later->values[static_cast<std::size_t>(d1c)];
        if (!ca.present || !cb.present || !da.present || !db.present) continue;
        // The file's epochs run strictly forward in time, so the divisor is positive.
        const double range_rate = (cb.value - ca.value) / (b.t - a.t);
        // For a slow range change the 5 percent below would be a smaller margin than the clock
        // drift and code noise need.
        if (std::fabs(range_rate) < 50.0) continue;
        // The mean of the Doppler at both ends is set against the change over the whole interval,
        // so a steadily changing rate cancels out to first order.
        EXPECT_NEAR(0.5 * (da.value + db.value) * kLambdaL1, -range_rate, 0.05 * std::fabs(range_rate))
            << s.sat << " at " << a.t;
        ++compared;
      }
    }
  }
  // Also fails when the file lacks C1C or D1C, since the count then stays at 0.
  EXPECT_GT(compared, 10);
  const Positions p = positions(r.obs, r.nav, reference, 1);
  std::printf("%s: %d single-point positions, worst %.2f m from the PO mean, residuals rms %.2f m (worst %.2f m)\n",
              GetParam(), p.solved, p.worst_error, p.mean_rms, p.worst_rms);
  // At least half of the epochs must be solved, which leaves room for epochs with too few
  // satellites or no ephemeris yet.
  EXPECT_GE(p.solved, static_cast<int>(r.obs.epochs.size()) / 2);
  EXPECT_LT(p.worst_error, 15.0);
}

INSTANTIATE_TEST_SUITE_P(Recordings, RinexRealRecording, ::testing::Values("rawData_v1.jps", "javad_20110115.jps"));

}  // namespace
