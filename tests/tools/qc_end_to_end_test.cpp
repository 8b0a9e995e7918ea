// End to end: greis-sim writes a recording and what it simulated; greis-host
// qc checks the recording; the figures must be the simulated ones: slips
// where the simulation slipped and nowhere else, completeness exactly, clock
// steps and gaps where they were, multipath as the simulated codes have it.
#include "tests/tools/json_lite.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using greis_tools_test::bin;
using greis_tools_test::exists;
using greis_tools_test::read_file;
using greis_tools_test::run;
using greis_tools_test::ScratchDir;
using json_lite::Value;

// Tests that pass no --elevation-mask compare the host's counts with this value, so it has to
// equal the mask greis-host uses by default.
constexpr double kMask = 10.0;
constexpr double kC = 299792458.0;
constexpr long long kMinArc = 10;  // epochs: shorter arcs have no multipath figure

// truth holds one value per line of the simulator's truth file; qc is the single JSON object the
// host prints.
struct Checked {
  std::vector<Value> truth;
  Value qc;
};

// Simulates with args, checks the recording with qc_args; both read back.
Checked simulate_and_check(const ScratchDir& dir, std::vector<std::string> args,
                           std::vector<std::string> qc_args = {}) {
  // The file names are fixed, so a second call with the same directory reuses them. Both results
  // are therefore read into memory before returning, which lets a test hold two Checked values
  // side by side.
  Checked c;
  const std::string rec = dir.file("station.jps"), truth = dir.file("station.truth");
  args.insert(args.end(), {"-o", rec, "--truth", truth});
  const auto sim = run(bin("greis-sim"), args, dir);
  // EXPECT, not ASSERT: the fatal macros return without a value and so do not compile in a
  // function that returns one. After a failed run the later steps still execute and may fail as
  // well.
  EXPECT_EQ(sim.exit_code, 0) << sim.err;
  c.truth = json_lite::read_lines(truth);
  std::vector<std::string> q = {"qc", rec, "--format", "json", "--no-progress", "--log-level", "none"};
  q.insert(q.end(), qc_args.begin(), qc_args.end());
  const auto r = run(bin("greis-host"), q, dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  c.qc = json_lite::parse(r.out);
  EXPECT_TRUE(c.qc.valid()) << r.out.substr(0, 400);
  return c;
}

// What the truth says of each satellite.
struct SatTruth {
  // expected counts the epochs at or above the mask, dropouts included; have counts those of them
  // that carry values, so the difference is the number of epochs lost.
  long long expected = 0, have = 0;
  std::set<double> slips;  // epochs at which the phase took a new ambiguity
  int gaps = 0;            // runs of epochs without values, above the mask
};

// Walks the epochs in file order and remembers for each satellite whether its previous listing was
// a dropout. With values at t = 1, dropouts at 2, 3 and 4 and values again at 5, all above the
// mask, it yields expected 5, have 2, gaps 1 and a slip at 5 if the satellite is marked acquired
// there.
std::map<int, SatTruth> truth_by_satellite(const std::vector<Value>& truth) {
  std::map<int, SatTruth> out;
  std::map<int, bool> dropped, in_gap;
  for (const Value& e : truth) {
    if (e["kind"].str() != "epoch") continue;
    for (const Value& s : e["sats"].items) {
      const int n = s["sat"].integer();
      SatTruth& t = out[n];
      const bool dropout = s["dropout"].b;
      // A dropout's elevation as the records would have carried it.
      const double el = dropout ? std::round(s["el_exact"].num()) : s["el"].num();
      // The whole-degree elevation decides: an exact 9.6 in a dropout becomes 10 and is expected,
      // 9.4 becomes 9 and is not.
      if (el >= kMask) {
        ++t.expected;
        if (!dropout) ++t.have;
        // Only the first epoch of a run counts, because in_gap is set below once this test is
        // done.
        if (dropout && !in_gap[n]) ++t.gaps;
      }
      // A dropout that sinks below the mask ends the gap; if it rises above again while still
      // without values, a second gap is counted.
      in_gap[n] = dropout && el >= kMask;
      // An acquisition is a slip only after a dropout. The first time a satellite is seen,
      // dropped[n] is still false, so its first ambiguity is not counted. The mask plays no part
      // here, and dropped[n] must be updated after this line, not before.
      if (s["slip"].b || (s["acquired"].b && dropped[n])) t.slips.insert(e["t"].num());
      dropped[n] = dropout;
    }
  }
  return out;
}

// Keeps the events that the geometry-free or the wide-lane test found. An event with the
// receiver's mark alone is left out, since the truth sets hold real ambiguity changes only.
std::set<double> found_slips(const Value& sat) {
  std::set<double> out;
  for (const Value& e : sat["slip_events"].items)
    if (e["gf"].b || e["mw"].b) out.insert(e["t"].num());
  return out;
}

// Counts and times are compared exactly, not within a tolerance: both programs have to name the
// same epoch for a slip, and a single epoch too many or too few in a satellite's completeness
// fails.
TEST(HostQcTruth, SlipsGapsCompletenessAndClockStepsAreTheSimulatedOnes) {
  ScratchDir dir;
  const Checked c =
      simulate_and_check(dir, {"--duration", "5400", "--interval", "1", "--seed", "11", "--slip-rate", "4",
                               "--dropout-rate", "4", "--clock-jump", "1200:2", "--clock-jump", "3600:-3"});
  const auto truth = truth_by_satellite(c.truth);
  ASSERT_FALSE(c.qc["satellites"].items.empty());
  long long slips = 0, gaps = 0;
  for (const Value& s : c.qc["satellites"].items) {
    const int n = s["number"].integer();
    // Fatal, because the at() below would throw for a satellite that the truth does not list. It
    // also ties the two numberings together: the host's "number" must be the simulator's "sat".
    ASSERT_TRUE(truth.count(n)) << s["sat"].str();
    const SatTruth& t = truth.at(n);
    EXPECT_EQ(s["expected"].integer(), t.expected) << s["sat"].str();
    // Index 0 is the first band; the other bands are not compared in this test.
    EXPECT_EQ(s["have"][0].integer(), t.have) << s["sat"].str();
    EXPECT_EQ(found_slips(s), t.slips) << s["sat"].str();
    EXPECT_EQ(s["gaps"].integer(), t.gaps) << s["sat"].str();
    slips += static_cast<long long>(t.slips.size());
    gaps += t.gaps;
  }
  EXPECT_GT(slips, 20);  // the check had something to find
  EXPECT_GT(gaps, 5);

  // Pairs of time and signed milliseconds in file order, so the comparison further down also
  // checks the order and that no extra step was found.
  std::vector<std::pair<double, int>> steps, found;
  std::set<double> reported, found_reported;
  for (const Value& e : c.truth)
    if (e["kind"].str() == "epoch" && e["ms_jump"].integer() != 0) {
      steps.emplace_back(e["t"].num(), e["ms_jump"].integer());
      // A step can be in the data without a report, so the reported ones are collected apart and
      // compared as their own set.
      if (e["jump_report"].b) reported.insert(e["t"].num());
    }
  for (const Value& j : c.qc["clock_jumps"].items) {
    found.emplace_back(j["t"].num(), j["ms"].integer());
    if (j["reported"].b) found_reported.insert(j["t"].num());
  }
  EXPECT_EQ(found, steps);
  EXPECT_EQ(found_reported, reported);
  // At least the two steps asked for on the command line; without this, two empty lists would
  // compare equal and pass.
  EXPECT_GE(steps.size(), 2u);
  EXPECT_EQ(c.qc["missing_epochs"].integer(), 0);
  EXPECT_EQ(c.qc["discarded"]["incomplete"].integer(), 0);
}

// Checks the station totals first and then each satellite, so that a fault names its satellite.
// The satellite count keeps an almost empty recording from passing as a clean one.
void expect_clean(const Checked& c) {
  const Value& station = c.qc["station"];
  EXPECT_EQ(station["slips"].integer(), 0);
  EXPECT_EQ(station["receiver_only"].integer(), 0);
  EXPECT_EQ(station["gaps"].integer(), 0);
  EXPECT_EQ(station["have"][0].integer(), station["expected"].integer());
  EXPECT_GT(station["satellites"].integer(), 25);
  for (const Value& s : c.qc["satellites"].items) {
    EXPECT_EQ(s["slips"].integer(), 0) << s["sat"].str();
    // With nothing expected there is no percentage to compare, as for a satellite that stays below
    // the mask.
    if (s["expected"].integer() > 0) {
      EXPECT_EQ(s["completeness"][0].num(), 100.0) << s["sat"].str();
    }
  }
}

TEST(HostQcTruth, ACleanRecordingHasNoSlipsAndIsComplete) {
  ScratchDir dir;
  // A day 30 s apart: the ionosphere moves most between epochs, the hardest
  // case for the geometry-free test.
  expect_clean(simulate_and_check(
      dir, {"--duration", "86400", "--interval", "30", "--seed", "3", "--slip-rate", "0", "--dropout-rate", "0"}));
  // Hours at 1 Hz, both systems.
  expect_clean(simulate_and_check(
      dir, {"--duration", "7200", "--interval", "1", "--seed", "8", "--slip-rate", "0", "--dropout-rate", "0"}));
}

// MP1 and MP2 as defined, straight from the simulated codes and phases, per
// arc between new ambiguities, the arc means removed.
struct Multipath {
  // Sums of squared deviations and counts, index 0 for MP1 and 1 for MP2, pooled over the arcs of
  // all satellites. A long arc thus weighs more than a short one. rms() divides by the count, so
  // check that n is not zero first.
  double sq[2] = {};
  long long n[2] = {};
  double rms(int i) const { return std::sqrt(sq[i] / static_cast<double>(n[i])); }
};

// Keeps one open arc per satellite, closes it where the ambiguity changes and adds its scatter to
// the total. This is computed apart from the host, so the two figures agree only if both handle
// wavelengths, arcs and mask alike.
Multipath multipath_from_truth(const std::vector<Value>& truth) {
  struct Arc {
    std::vector<double> v[2];
  };
  std::map<int, Arc> open;
  Multipath m;
  const auto close = [&m](Arc& a) {
    // An arc that is too short adds nothing but is still emptied below, so its values cannot leak
    // into the next one with another ambiguity.
    if (static_cast<long long>(a.v[0].size()) >= kMinArc)
      for (int i = 0; i < 2; ++i) {
        // The carrier ambiguities add an unknown constant to each arc. Subtracting the mean
        // removes it, together with any constant part of the multipath.
        double mean = 0.0;
        for (double x : a.v[i]) mean += x / static_cast<double>(a.v[i].size());
        for (double x : a.v[i]) m.sq[i] += (x - mean) * (x - mean);
        m.n[i] += static_cast<long long>(a.v[i].size());
      }
    a = Arc();
  };
  for (const Value& e : truth) {
    if (e["kind"].str() != "epoch") continue;
    for (const Value& s : e["sats"].items) {
      Arc& a = open[s["sat"].integer()];
      // A dropout has no code or phase to use. The arc stays open here and is closed by the
      // acquisition mark when the satellite returns.
      if (s["dropout"].b) continue;
      // Must come before the mask test and before the values are added: the new ambiguity belongs
      // to the new arc, and a change below the mask ends the arc just the same.
      if (s["slip"].b || s["acquired"].b) close(a);
      const bool gps = s["system"].str() == "G";
      const double k = s["k"].num();
      // GLONASS satellites send on separate frequencies, so their wavelengths depend on the
      // channel k; for GPS k is not used.
      const double f1 = gps ? 1575.42e6 : 1602.0e6 + k * 0.5625e6, f2 = gps ? 1227.60e6 : 1246.0e6 + k * 0.4375e6;
      // For GPS this is (77/60) squared, about 1.6469, which makes MP1 = C1 - 4.0915 L1 + 3.0915
      // L2 and MP2 = P2 - 5.0915 L1 + 4.0915 L2. In each the factors add up to zero, which cancels
      // range and clocks, and the ionosphere cancels too as it delays the code and advances the
      // phase.
      const double alpha = (f1 / f2) * (f1 / f2);
      const double l1 = s["phase"][0].num() * kC / f1, l2 = s["phase"][2].num() * kC / f2;
      if (s["el"].num() < kMask) continue;
      a.v[0].push_back(s["code"][0].num() - (1 + 2 / (alpha - 1)) * l1 + 2 / (alpha - 1) * l2);
      a.v[1].push_back(s["code"][2].num() - 2 * alpha / (alpha - 1) * l1 + (2 * alpha / (alpha - 1) - 1) * l2);
    }
  }
  // Satellites still tracked at the end have an open arc; without this their last arc would be
  // missing from the sums.
  for (auto& kv : open) close(kv.second);
  return m;
}

TEST(HostQcTruth, MultipathIsTheOneOfTheSimulatedCodes) {
  ScratchDir dir;
  const Checked c = simulate_and_check(dir, {"--duration", "7200", "--interval", "5", "--seed", "21"});
  const Multipath m = multipath_from_truth(c.truth);
  // Guards the division in rms() and makes the figure steady enough for the ten percent allowed
  // below.
  ASSERT_GT(m.n[0], 1000);
  const double mp1 = c.qc["station"]["mp1"].num(), mp2 = c.qc["station"]["mp2"].num();
  EXPECT_NEAR(mp1, m.rms(0), 0.1 * m.rms(0));
  EXPECT_NEAR(mp2, m.rms(1), 0.1 * m.rms(1));
  EXPECT_GT(mp1, 0.1);  // the simulated codes are noisy: a figure of zero would be wrong
}

// The simulator's own figure of what a multipath measure sees (the code
// error about each arc's mean, per band), or its multipath alone.
const Value& station_truth(const std::vector<Value>& truth) {
  // Static so that a reference to it can be returned when no line matches; the caller then sees
  // that the figure is absent. A match refers into truth, which has to outlive the result.
  static const Value none;
  for (const Value& e : truth)
    if (e["kind"].str() == "multipath" && e["sv"].str() == "all") return e;
  return none;
}

struct MultipathCase {
  const char* name;
  const char* multipath;   // --multipath M
  const char* code_noise;  // --code-noise S
  double alone;            // M when the codes hold nothing else, else 0
};

class HostQcMultipath : public ::testing::TestWithParam<MultipathCase> {};

// Compares the host's figure with the simulator's own for three mixes of multipath and noise.
// Bands 0 and 2 of the truth belong to mp1 and mp2; band 1 has no counterpart.
TEST_P(HostQcMultipath, IsWithinATenthOfTheSimulatedCodeError) {
  const MultipathCase& m = GetParam();
  ScratchDir dir;
  // Mask 0: the simulator's figure holds every tracked epoch.
  const Checked c = simulate_and_check(
      dir, {"--duration", "1800", "--seed", "4", "--multipath", m.multipath, "--code-noise", m.code_noise},
      {"--elevation-mask", "0"});
  const Value& truth = station_truth(c.truth);
  // Stops here when station_truth found no line, before the figures are read from an empty value.
  ASSERT_TRUE(truth.has("code_error_rms"));
  const double mp1 = c.qc["station"]["mp1"].num(), mp2 = c.qc["station"]["mp2"].num();
  const double ca = truth["code_error_rms"][0].num(), p2 = truth["code_error_rms"][2].num();
  EXPECT_NEAR(mp1, ca, 0.1 * ca);
  EXPECT_NEAR(mp2, p2, 0.1 * p2);
  // With 1 m of multipath and no noise, both figures must also lie between 0.9 and 1.1 m. This
  // ties them to the option itself, so an error shared by simulator and host would still show.
  if (m.alone > 0.0) {
    EXPECT_NEAR(mp1, m.alone, 0.1 * m.alone);
    EXPECT_NEAR(mp2, m.alone, 0.1 * m.alone);
  }
}

// The case names become parts of the test names, for which GoogleTest accepts letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Sizes, HostQcMultipath,
                         ::testing::Values(MultipathCase{"one_metre_alone", "1.0", "0", 1.0},
                                           MultipathCase{"two_metres_low_noise", "2.0", "0.1", 0.0},
                                           MultipathCase{"small_under_noise", "0.3", "0.25", 0.0}),
                         [](const ::testing::TestParamInfo<MultipathCase>& i) { return std::string(i.param.name); });

TEST(HostQcTruth, ATrackingGapIsWhereTheTruthSaysAndItsEpochsAreExpected) {
  ScratchDir dir;
  // G30 is high over the station all hour.
  const Checked c = simulate_and_check(dir, {"--duration", "1800", "--seed", "6", "--slip-rate", "0", "--dropout-rate",
                                             "0", "--dropout", "G30@600:120"});
  // Points into c.truth, which lives to the end of the test. The expected figures are taken from
  // this event and not worked out from the option.
  const Value* gap = nullptr;
  for (const Value& e : c.truth)
    if (e["kind"].str() == "event" && e["type"].str() == "gap") gap = &e;
  ASSERT_NE(gap, nullptr);
  const Value* g30 = nullptr;
  for (const Value& s : c.qc["satellites"].items)
    if (s["sat"].str() == "G30") g30 = &s;
  ASSERT_NE(g30, nullptr);
  const Value& s = *g30;
  ASSERT_EQ(s["gap_events"].size(), 1u);
  // A gap runs from the last epoch with values to the first one after it. With epochs 100 to 102
  // lost, from is 99, to is 103 and gap_seconds is 3. The 1.0 is the epoch interval of this
  // recording.
  EXPECT_EQ(s["gap_events"][0]["from"].num(), (*gap)["t"].num() - 1.0);
  EXPECT_EQ(s["gap_events"][0]["to"].num(), (*gap)["last_t"].num() + 1.0);
  EXPECT_EQ(s["gap_seconds"].num(), (*gap)["epochs"].num());
  EXPECT_EQ(s["expected"].integer() - s["have"][0].integer(), (*gap)["epochs"].integer());
  // Holds only while the satellite stays above the mask in every epoch, the lost ones included.
  EXPECT_EQ(s["expected"].integer(), c.qc["epochs"].integer());
  // It comes back with new ambiguities: one slip, where it came back.
  const std::set<double> slips = found_slips(s);
  EXPECT_EQ(slips, std::set<double>{(*gap)["last_t"].num() + 1.0});
}

// The same seed gives both runs the same sky, so the mask alone accounts for the difference in the
// expected counts.
TEST(HostQcTruth, TheMaskDecidesWhatIsExpected) {
  ScratchDir dir;
  const Checked low =
      simulate_and_check(dir, {"--duration", "1800", "--seed", "5", "--dropout-rate", "0"}, {"--elevation-mask", "5"});
  const Checked high =
      simulate_and_check(dir, {"--duration", "1800", "--seed", "5", "--dropout-rate", "0"}, {"--elevation-mask", "30"});
  EXPECT_EQ(low.qc["mask"].num(), 5.0);
  EXPECT_EQ(high.qc["mask"].num(), 30.0);
  EXPECT_GT(low.qc["station"]["expected"].integer(), high.qc["station"]["expected"].integer());
  // Counts satellite epochs at 30 degrees or more from the truth. Dropouts are switched off in
  // this run, so the elevation in each record can be used directly.
  long long above30 = 0;
  for (const Value& e : high.truth)
    if (e["kind"].str() == "epoch")
      for (const Value& s : e["sats"].items) above30 += s["el"].num() >= 30.0;
  EXPECT_EQ(high.qc["station"]["expected"].integer(), above30);
}

TEST(HostQcCommand, TextSummaryFromStandardInputAndThePageWrittenWhole) {
  ScratchDir dir;
  const std::string rec = dir.file("s.jps");
  ASSERT_EQ(run(bin("greis-sim"), {"--duration", "600", "--seed", "2", "-o", rec}, dir).exit_code, 0);
  const std::string page = dir.file("qc.html");
  // The recording is given as standard input, and "-" tells the host to read it from there; the
  // summary then shows "-" as its name.
  const auto r = run(bin("greis-host"), {"qc", "-", "--html", page, "--log-level", "none"}, dir, "", rec);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // rfind with position 0 looks at the start of the text only, so nothing may be printed ahead of
  // this line.
  EXPECT_EQ(r.out.rfind("qc        -", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nstation   span 0.17 h  interval 1 s  expected "), std::string::npos) << r.out;
  const std::string html = read_file(page);
  // The start and the closing tag together show that the page was not cut short.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("</html>"), std::string::npos);
}

// Exit code 2 stands for a command line that cannot be used, 3 for input that cannot be opened and
// 4 for a page that cannot be written. Scripts may depend on these, so the table pins them along
// with a part of each message.
TEST(HostQcCommand, BadCommandLinesAndUnwritablePagesAreOneLineEach) {
  ScratchDir dir;
  const std::string rec = dir.file("s.jps");
  ASSERT_EQ(run(bin("greis-sim"), {"--duration", "60", "-o", rec}, dir).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"qc", rec, "--format", "jsonl"}, 2, "the quality check writes --format text or json"},
      {{"qc", rec, "--format", "none"}, 2, "the quality check writes --format text or json"},
      {{"replay", rec, "--format", "json"}, 2, "--format json is the quality check's"},
      {{"replay", rec, "--html", dir.file("x.html")}, 2, "--html is an option of the quality check"},
      {{"qc", rec, "--html"}, 2, "missing value for"},
      {{"qc", rec, "--elevation-mask", "91"}, 2, "bad --elevation-mask"},
      {{"qc", dir.file("absent.jps")}, 3, "absent.jps"},
      {{"qc", rec, "--html", dir.file("no/such/folder/qc.html"), "--log-level", "none"}, 4, "cannot write"},
  };
  for (const Case& c : cases) {
    const auto r = run(bin("greis-host"), c.args, dir);
    EXPECT_EQ(r.exit_code, c.code) << c.args[2];
    EXPECT_EQ(r.err.rfind("greis-host: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Exactly one line break, so a usage text or a second message after the error would fail.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // The failed write must not have created the missing folders on its way.
  EXPECT_FALSE(exists(dir.file("no")));
}

}  // namespace
