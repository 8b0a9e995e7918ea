// End to end: greis-sim writes a recording and what it simulated; greis-host
// replays the recording through the loaded module; every epoch that comes
// out must agree with the simulation.
#include "tests/tools/json_lite.h"
#include "tests/support/case_names.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using greis_tools_test::bin;
using greis_tools_test::run;
using greis_tools_test::ScratchDir;
using json_lite::Value;

constexpr double kPhaseRange = 4194304.0;    // 2^22 cycles: the integer phase wraps here
constexpr double kCodeTolerance = 0.001;     // m
constexpr double kDopplerTolerance = 0.002;  // Hz (the decoder keeps Doppler as a float)
constexpr int kJumpReportLine = 1661;
constexpr int kDayRolloverMessage = 2017;

double epoch_time(const Value& v) { return v["week"].num() * 604800.0 + v["sec"].num(); }

struct Simulation {
  std::vector<Value> truth;
  std::vector<const Value*> epochs;
  std::vector<const Value*> faults;
  std::string recording;
};

// Runs greis-sim with args into dir; the truth file is read back.
Simulation simulate(const ScratchDir& dir, const std::string& name, std::vector<std::string> args) {
  Simulation s;
  s.recording = dir.file(name + ".jps");
  const std::string truth = dir.file(name + ".truth");
  args.insert(args.end(), {"-o", s.recording, "--truth", truth});
  const auto r = run(bin("greis-sim"), args, dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  s.truth = json_lite::read_lines(truth);
  for (const Value& v : s.truth) {
    EXPECT_TRUE(v.valid()) << "a truth line does not parse";
    if (v["kind"].str() == "epoch") s.epochs.push_back(&v);
    if (v["kind"].str() == "fault") s.faults.push_back(&v);
  }
  return s;
}

// Replays a recording with greis-host --format jsonl; every line must be JSON.
std::vector<Value> replay(const ScratchDir& dir, const std::string& recording, std::vector<std::string> args) {
  const std::string out = dir.file("replay.jsonl");
  std::vector<std::string> all = {"replay", recording, "--format", "jsonl", "--model", "legacy", "--log-level", "none"};
  all.insert(all.end(), args.begin(), args.end());
  const auto r = run(bin("greis-host"), all, dir, out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<Value> lines = json_lite::read_lines(out);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].valid()) << "output line " << i;
  return lines;
}

int p2_snr_as_delivered(int e2) { return e2 >= 15 && e2 < 30 ? 31 : e2; }

// What a delivered epoch is compared with besides its own simulation.
struct Context {
  bool full_list = true;
  // The last delivered epoch of each satellite (truth, output), for the
  // phase continuity.
  std::map<int, std::pair<const Value*, const Value*>> previous;
  // Bands, by satellite, whose loss of lock happened in epochs that were not
  // delivered: it shows in the next delivered one.
  std::map<int, int> carried;
  // Satellites whose loss of lock cannot be told: it happened in a damaged
  // epoch that was delivered all the same.
  std::set<int> unsure;
  // GLONASS entries that carried their frequency channel.
  int channels_shown = 0;
};

// Compares the satellites of one delivered epoch with the simulation.
void compare_epoch(const Value& truth, const Value& obs, Context& ctx) {
  const bool full_list = ctx.full_list;
  auto& previous = ctx.previous;
  const auto& carried = ctx.carried;
  SCOPED_TRACE("epoch " + truth["time"].str());
  EXPECT_EQ(obs["week"].integer(), truth["week"].integer());
  EXPECT_DOUBLE_EQ(obs["sec"].num(), truth["sec"].num());
  std::map<int, const Value*> out;
  for (const Value& s : obs["sats"].items) out[s["sat"].integer()] = &s;
  std::set<int> expected;
  for (const Value& s : truth["sats"].items) expected.insert(s["sat"].integer());
  std::set<int> got;
  for (const auto& kv : out) got.insert(kv.first);
  EXPECT_EQ(got, expected) << "satellites (GPS PRN, GLONASS slot + 37)";

  for (const Value& ts : truth["sats"].items) {
    const int n = ts["sat"].integer();
    auto it = out.find(n);
    if (it == out.end()) continue;
    const Value& os = *it->second;
    SCOPED_TRACE("satellite " + ts["system"].str() + std::to_string(ts["prn"].integer()));
    char sv[8];
    std::snprintf(sv, sizeof sv, "%s%02d", ts["system"].str().c_str(), ts["prn"].integer());
    EXPECT_EQ(os["sv"].str(), sv);
    // The channel comes from the satellite's ephemeris, once one was delivered.
    if (os.has("frequency_channel")) {
      EXPECT_EQ(ts["system"].str(), "R");
      EXPECT_EQ(os["frequency_channel"].integer(), ts["k"].integer());
      ++ctx.channels_shown;
    }
    const bool dropout = ts["dropout"].b;
    EXPECT_EQ(os["channel"].integer(), ts["channel"].integer());
    EXPECT_EQ(os["state"].integer(), 0);
    const int carry = carried.count(n) ? carried.at(n) : 0;
    for (std::size_t b = 0; b < 3; ++b) {
      SCOPED_TRACE("band " + std::to_string(b));
      int lli = ts["lli"][b].integer();
      if (lli != 255 && (carry & (1 << b))) lli |= 1;
      if (ctx.unsure.count(n)) lli = os["lli"][b].integer();
      EXPECT_EQ(os["lli"][b].integer(), lli);
      EXPECT_NEAR(os["code"][b].num(), ts["code"][b].num(), kCodeTolerance);
      const int snr = b == 2 ? p2_snr_as_delivered(ts["snr"][2].integer()) : ts["snr"][b].integer();
      EXPECT_EQ(os["snr"][b].num(), snr);
      if (full_list) {
        // The blocks carry the receiver's sign, the truth the opposite.
        EXPECT_NEAR(os["doppler"][b].num(), -ts["doppler"][b].num(), kDopplerTolerance);
      }
      if (dropout) {
        EXPECT_EQ(os["phase"][b].num(), 0.0);
        continue;
      }
      // The decoder knows the phase modulo its wrap range only.
      const double wraps = (os["phase"][b].num() - ts["phase"][b].num()) / kPhaseRange;
      EXPECT_NEAR(wraps, std::round(wraps), 1e-9) << os["phase"][b].num() << " vs " << ts["phase"][b].num();
      auto prev = previous.find(n);
      if (lli == 0 && prev != previous.end() && !(*prev->second.first)["dropout"].b) {
        const double d_out = os["phase"][b].num() - (*prev->second.second)["phase"][b].num();
        const double d_truth = ts["phase"][b].num() - (*prev->second.first)["phase"][b].num();
        EXPECT_NEAR(d_out, d_truth, 1e-6) << "phase continuity since " << (*prev->second.first)["channel"].integer();
      }
    }
    if (full_list) {
      EXPECT_EQ(os["el"].num(), ts["el"].num());
      EXPECT_EQ(os["az"].num(), ts["az"].num());
    } else {
      EXPECT_EQ(os["el"].num(), -1.0) << "no elevation record in the compact list";
    }
    previous[n] = {&ts, &os};
  }
}

// The recording: a quarter of an hour across midnight at the end of a GPS
// week, with a forced 2 ms clock step while one satellite's previous epoch is
// missing (so that the step is reported), and forced slips of satellites in view.
const std::vector<std::string> kScenario = {
    "--start", "2020-06-13 23:55:00", "--duration", "900",    "--seed",  "7",      "--clock-jump",
    "300:2",   "--dropout",           "G30@299",    "--slip", "R11@400", "--slip", "G17@500"};

class CleanReplay : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    sim_ = new Simulation(simulate(*dir_, "clean", kScenario));
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete dir_;
  }
  static ScratchDir* dir_;
  static Simulation* sim_;
};
ScratchDir* CleanReplay::dir_ = nullptr;
Simulation* CleanReplay::sim_ = nullptr;

TEST_P(CleanReplay, EveryEpochAgreesWithTheSimulation) {
  const Simulation& sim = *sim_;
  ASSERT_EQ(sim.epochs.size(), 900u);
  // The scenario holds what it is meant to hold.
  int slips = 0, dropouts = 0, glonass = 0;
  for (const Value* e : sim.epochs)
    for (const Value& s : (*e)["sats"].items) {
      slips += s["slip"].b;
      dropouts += s["dropout"].b;
      if (s["system"].str() == "R") {
        ++glonass;
        EXPECT_EQ(s["sat"].integer(), s["prn"].integer() + 37);
        EXPECT_EQ(s["list"].integer(), 45 + s["k"].integer());
      }
    }
  EXPECT_GE(slips, 2);
  EXPECT_GE(dropouts, 1);
  EXPECT_GT(glonass, 0);
  ASSERT_EQ((*sim.epochs[300])["ms_jump"].integer(), 2);
  ASSERT_TRUE((*sim.epochs[300])["jump_report"].b);

  const std::vector<Value> lines = replay(*dir_, sim.recording, GetParam());
  std::vector<const Value*> obs;
  // Reports come out as they happen: a report made while an epoch is being
  // decoded precedes that epoch's block.
  std::map<std::size_t, std::vector<const Value*>> reports_before;
  std::vector<const Value*> all_reports;
  for (const Value& l : lines) {
    if (l["kind"].str() == "obs") obs.push_back(&l);
    if (l["kind"].str() == "report") {
      reports_before[obs.size()].push_back(&l);
      all_reports.push_back(&l);
    }
  }
  ASSERT_EQ(obs.size(), sim.epochs.size()) << "every epoch delivered";

  Context ctx;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    const Value& truth = *sim.epochs[i];
    compare_epoch(truth, *obs[i], ctx);
    int jump_reports = 0;
    for (const Value* r : reports_before[i])
      if (r->operator[]("line").integer() == kJumpReportLine) {
        ++jump_reports;
        const std::string want = std::to_string(truth["ms_jump"].integer()) + " ms jump on " +
                                 std::to_string(truth["jump_compared"].integer()) + " of " +
                                 std::to_string(truth["sats"].size()) + " sats detected at ";
        EXPECT_EQ((*r)["text"].str().rfind(want, 0), 0u) << (*r)["text"].str();
        EXPECT_EQ((*r)["status"].integer(), 2);
        EXPECT_EQ((*r)["code"].integer(), 62);
      }
    EXPECT_EQ(jump_reports, truth["jump_report"].b ? 1 : 0) << "clock jump report at epoch " << i;
  }
  EXPECT_GT(ctx.channels_shown, 0) << "GLONASS entries with their frequency channel";

  int rollovers = 0;
  for (const Value* r : all_reports) {
    EXPECT_LT((*r)["status"].integer(), 3) << "no error in a clean recording: " << (*r)["text"].str();
    if ((*r)["msg"].integer() == kDayRolloverMessage) ++rollovers;
  }
  EXPECT_EQ(rollovers, 1) << "midnight is crossed once";
}

INSTANTIATE_TEST_SUITE_P(VariantsAndOpening, CleanReplay,
                         ::testing::Values(std::vector<std::string>{"--variant", "compact"},
                                           std::vector<std::string>{"--variant", "full"},
                                           std::vector<std::string>{"--variant", "compact", "--open-with-parameters"},
                                           std::vector<std::string>{"--variant", "full", "--open-with-parameters"}),
                         greis_test::CaseName());

TEST(CorruptedReplay, EveryUntouchedEpochIsDelivered) {
  ScratchDir dir;
  const Simulation sim = simulate(dir, "faults",
                                  {"--start", "2020-06-13 12:00:00", "--duration", "900", "--seed", "11", "--corrupt",
                                   "40", "--drop", "20", "--fault-seed", "5"});
  ASSERT_EQ(sim.faults.size(), 60u);
  const std::vector<Value> lines = replay(dir, sim.recording, {});
  std::map<long long, const Value*> obs_by_time;
  for (const Value& l : lines)
    if (l["kind"].str() == "obs") obs_by_time[std::llround(epoch_time(l) * 1000.0)] = &l;

  Context ctx;
  int untouched = 0, lost_touched = 0;
  for (const Value* e : sim.epochs) {
    auto it = obs_by_time.find(std::llround((*e)["t"].num() * 1000.0));
    const bool delivered = it != obs_by_time.end();
    const bool touched = (*e)["touched"].b;
    if (!touched) {
      ++untouched;
      EXPECT_TRUE(delivered) << "untouched epoch " << (*e)["time"].str() << " missing";
    } else if (!delivered) {
      ++lost_touched;
    }
    if (!delivered) {
      for (const Value& s : (*e)["sats"].items)
        for (std::size_t b = 0; b < 3; ++b)
          if (s["lli"][b].integer() == 1) ctx.carried[s["sat"].integer()] |= 1 << b;
      continue;
    }
    if (touched) {
      // Delivered in spite of a fault: not compared; its satellites start the
      // continuity afresh, and a loss of lock in it may show now or later.
      for (const Value& s : (*e)["sats"].items) {
        const int n = s["sat"].integer();
        ctx.previous.erase(n);
        ctx.carried.erase(n);
        if (s["lli"][0].integer() == 1 || ctx.unsure.count(n)) ctx.unsure.insert(n);
      }
      continue;
    }
    compare_epoch(*e, *it->second, ctx);
    for (const Value& s : (*e)["sats"].items) {
      ctx.carried.erase(s["sat"].integer());
      ctx.unsure.erase(s["sat"].integer());
    }
  }
  EXPECT_GT(untouched, 800);
  EXPECT_GT(lost_touched, 0) << "some faults must cost their epoch";
}

TEST(CompactListReplay, EpochsWithoutOptionalRecordsAreDelivered) {
  ScratchDir dir;
  const Simulation sim = simulate(dir, "compact", {"--duration", "120", "--list", "compact", "--seed", "3"});
  const std::vector<Value> lines = replay(dir, sim.recording, {"--variant", "compact"});
  std::vector<const Value*> obs;
  for (const Value& l : lines)
    if (l["kind"].str() == "obs") obs.push_back(&l);
  ASSERT_EQ(obs.size(), sim.epochs.size());
  Context ctx;
  ctx.full_list = false;
  for (std::size_t i = 0; i < obs.size(); ++i) compare_epoch(*sim.epochs[i], *obs[i], ctx);
  for (const Value* o : obs)
    for (const Value& s : (*o)["sats"].items) EXPECT_EQ(s["doppler"][0].num(), 0.0);
}

TEST(StandardInputReplay, GivesTheSameOutputAsTheFile) {
  ScratchDir dir;
  const Simulation sim = simulate(dir, "stdin", {"--duration", "60", "--seed", "5"});
  const std::vector<std::string> args = {"--format", "jsonl", "--model", "legacy", "--log-level", "none"};
  std::vector<std::string> from_file = {"replay", sim.recording};
  from_file.insert(from_file.end(), args.begin(), args.end());
  std::vector<std::string> from_stdin = {"replay", "-"};
  from_stdin.insert(from_stdin.end(), args.begin(), args.end());
  const auto a = run(bin("greis-host"), from_file, dir);
  const auto b = run(bin("greis-host"), from_stdin, dir, "", sim.recording);
  ASSERT_EQ(a.exit_code, 0) << a.err;
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_FALSE(a.out.empty());
  EXPECT_EQ(a.out, b.out);
}

}  // namespace
