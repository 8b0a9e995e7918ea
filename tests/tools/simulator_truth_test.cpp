// What greis-sim says it simulated is what the recording holds: code
// multipath of the asked size that a multipath measure over the codes and
// phases sees (phases untouched), and the forced slips, clock steps,
// dropouts and gaps in tracking as events at the epochs they hit.
#include "tests/support/case_names.h"
#include "tests/tools/json_lite.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using greis_tools_test::bin;
using greis_tools_test::run;
using greis_tools_test::ScratchDir;
using json_lite::Value;

constexpr double kC = 299792458.0;

std::vector<Value> simulate(const ScratchDir& dir, std::vector<std::string> args) {
  const std::string truth = dir.file("sim.truth");
  args.insert(args.end(), {"-o", dir.file("sim.jps"), "--truth", truth});
  const auto r = run(bin("greis-sim"), args, dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return json_lite::read_lines(truth);
}

std::string sv_of(const Value& sat) {
  char name[8];
  std::snprintf(name, sizeof name, "%s%02d", sat["system"].str().c_str(), sat["prn"].integer());
  return name;
}

// Carrier frequencies of a satellite entry of the truth (GLONASS by channel k).
void carriers(const Value& sat, double& f1, double& f2) {
  if (sat["system"].str() == "G") {
    f1 = 1575.42e6;
    f2 = 1227.60e6;
  } else {
    f1 = 1602.0e6 + sat["k"].num() * 0.5625e6;
    f2 = 1246.0e6 + sat["k"].num() * 0.4375e6;
  }
}

// MP1 and MP2 over arcs (a new arc at acquisition, slip, dropout or a missing
// epoch), each about its arc's mean: the RMS per satellite and over all.
struct MultipathMeasure {
  struct Arc {
    double n = 0, s = 0, s2 = 0;
  };
  struct Sat {
    Arc arc[2];
    double n[2] = {}, dev2[2] = {};
    long last = -2;
  };
  std::map<std::string, Sat> sats;

  static void close(Sat& s, int b) {
    Arc& a = s.arc[b];
    if (a.n > 0) {
      s.n[b] += a.n;
      s.dev2[b] += a.s2 - a.s * a.s / a.n;
    }
    a = Arc{};
  }

  void add(const Value& epoch) {
    const long index = static_cast<long>(epoch["index"].num());
    for (const Value& sat : epoch["sats"].items) {
      Sat& s = sats[sv_of(sat)];
      const bool dropout = sat["dropout"].b;
      const bool fresh = s.last != index - 1 || sat["acquired"].b || sat["slip"].b || dropout;
      s.last = dropout ? -2 : index;
      double f1, f2;
      carriers(sat, f1, f2);
      const double alpha = (f1 / f2) * (f1 / f2);
      const double l1 = kC / f1 * sat["phase"][1].num(), l2 = kC / f2 * sat["phase"][2].num();
      const double mp[2] = {
          sat["code"][1].num() - (1.0 + 2.0 / (alpha - 1.0)) * l1 + 2.0 / (alpha - 1.0) * l2,
          sat["code"][2].num() - 2.0 * alpha / (alpha - 1.0) * l1 + (2.0 * alpha / (alpha - 1.0) - 1.0) * l2};
      for (int b = 0; b < 2; ++b) {
        if (fresh) close(s, b);
        if (dropout) continue;
        s.arc[b].n += 1;
        s.arc[b].s += mp[b];
        s.arc[b].s2 += mp[b] * mp[b];
      }
    }
  }

  double rms(const std::string& sv, int b) {
    Sat& s = sats[sv];
    close(s, b);
    return s.n[b] > 0 ? std::sqrt(s.dev2[b] / s.n[b]) : 0.0;
  }
  double rms_all(int b) {
    double n = 0, d = 0;
    for (auto& e : sats) {
      close(e.second, b);
      n += e.second.n[b];
      d += e.second.dev2[b];
    }
    return std::sqrt(d / n);
  }
};

struct MultipathCase {
  const char* name;
  double multipath;   // m
  double code_noise;  // m at the zenith
};

void PrintTo(const MultipathCase& c, std::ostream* os) { *os << c.name; }

class SimulatedMultipath : public ::testing::TestWithParam<MultipathCase> {};

// The multipath of the truth is the asked size, and MP1/MP2 computed from the
// recorded codes and phases find the truth's code error (phases carry none).
TEST_P(SimulatedMultipath, IsWhatAMultipathMeasureFinds) {
  const MultipathCase& c = GetParam();
  ScratchDir dir;
  char m[32], n[32];
  std::snprintf(m, sizeof m, "%g", c.multipath);
  std::snprintf(n, sizeof n, "%g", c.code_noise);
  const std::vector<Value> truth =
      simulate(dir, {"--duration", "3600", "--interval", "5", "--multipath", m, "--code-noise", n, "--slip-rate", "2"});
  MultipathMeasure measure;
  std::map<std::string, const Value*> stated;
  for (const Value& v : truth) {
    if (v["kind"].str() == "epoch") measure.add(v);
    if (v["kind"].str() == "multipath") stated[v["sv"].str()] = &v;
  }
  ASSERT_TRUE(stated.count("all"));
  const Value& all = *stated["all"];
  if (c.code_noise == 0.0) {
    for (int b = 0; b < 3; ++b)
      EXPECT_NEAR(all["multipath_rms"][static_cast<std::size_t>(b)].num(), c.multipath, 0.05 * c.multipath);
  }
  for (int b = 0; b < 2; ++b) {
    const double want = all["code_error_rms"][static_cast<std::size_t>(b + 1)].num();
    EXPECT_NEAR(measure.rms_all(b), want, 0.02 * want) << "MP" << b + 1 << " over all";
    for (const auto& s : stated) {
      if (s.first == "all" || (*s.second)["epochs"][1].num() < 100) continue;
      const double sat_want = (*s.second)["code_error_rms"][static_cast<std::size_t>(b + 1)].num();
      EXPECT_NEAR(measure.rms(s.first, b), sat_want, 0.02 * sat_want + 0.005) << s.first << " MP" << b + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SimulatedMultipath,
                         ::testing::Values(MultipathCase{"multipath_alone", 0.8, 0.0},
                                           MultipathCase{"multipath_and_noise", 0.5, 0.25},
                                           MultipathCase{"noise_alone", 0.0, 0.25}),
                         greis_test::CaseName());

// The satellites tracked at an epoch of a clean run: one GPS, one GLONASS.
std::vector<std::string> tracked_at(const std::vector<Value>& truth, long index) {
  std::string gps, glonass;
  for (const Value& v : truth) {
    if (v["kind"].str() != "epoch" || static_cast<long>(v["index"].num()) != index) continue;
    for (const Value& s : v["sats"].items) {
      if (s["system"].str() == "G" && gps.empty()) gps = sv_of(s);
      if (s["system"].str() == "R" && glonass.empty()) glonass = sv_of(s);
    }
  }
  return {gps, glonass};
}

TEST(SimulatorEvents, ForcedFaultsAreEventsAtTheirEpochs) {
  ScratchDir dir;
  const std::vector<std::string> quiet = {"--duration", "600", "--slip-rate", "0", "--dropout-rate", "0"};
  const std::vector<std::string> sats = tracked_at(simulate(dir, quiet), 100);
  ASSERT_FALSE(sats[0].empty());
  ASSERT_FALSE(sats[1].empty());
  std::vector<std::string> args = quiet;
  args.insert(args.end(), {"--slip", sats[0] + "@100", "--clock-jump", "200:1", "--dropout", sats[1] + "@150",
                           "--dropout", sats[0] + "@300:60"});
  const std::vector<Value> truth = simulate(dir, args);
  std::map<std::string, std::vector<const Value*>> events;
  std::map<long, const Value*> epochs;
  for (const Value& v : truth) {
    if (v["kind"].str() == "event") events[v["type"].str()].push_back(&v);
    if (v["kind"].str() == "epoch") epochs[static_cast<long>(v["index"].num())] = &v;
  }
  ASSERT_EQ(events["slip"].size(), 1u);
  EXPECT_EQ((*events["slip"][0])["sv"].str(), sats[0]);
  EXPECT_EQ((*events["slip"][0])["index"].integer(), 100);
  ASSERT_EQ(events["dropout"].size(), 1u);
  EXPECT_EQ((*events["dropout"][0])["sv"].str(), sats[1]);
  EXPECT_EQ((*events["dropout"][0])["index"].integer(), 150);
  ASSERT_FALSE(events["clock_jump"].empty());
  EXPECT_EQ((*events["clock_jump"][0])["index"].integer(), 200);
  EXPECT_EQ((*events["clock_jump"][0])["ms"].integer(), 1);
  ASSERT_EQ(events["gap"].size(), 1u);
  const Value& gap = *events["gap"][0];
  EXPECT_EQ(gap["sv"].str(), sats[0]);
  EXPECT_EQ(gap["index"].integer(), 300);
  EXPECT_EQ(gap["last_index"].integer(), 359);
  EXPECT_EQ(gap["epochs"].integer(), 60);
  // The gap: the satellite is left out of those epochs, then starts a new arc.
  const auto listed = [&](long index) {
    for (const Value& s : (*epochs[index])["sats"].items)
      if (sv_of(s) == sats[0]) return &s;
    return static_cast<const Value*>(nullptr);
  };
  ASSERT_NE(listed(299), nullptr);
  for (long k = 300; k < 360; ++k) EXPECT_EQ(listed(k), nullptr) << "epoch " << k;
  const Value* back = listed(360);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE((*back)["acquired"].b);
  EXPECT_EQ((*back)["lli"][0].integer(), 1);
  EXPECT_EQ((*back)["tracking"].integer(), 0);
}

}  // namespace
