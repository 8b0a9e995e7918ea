// The simulator's ranges agree with the orbits and clocks it broadcasts: an
// independent single-point solution over the C/A ranges and broadcast GPS
// ephemerides, as the host program decodes them, lands on the simulated
// station. The end-to-end comparisons against the truth file cannot see a
// disagreement between ranges and broadcast orbits; this check can.
#include "tests/support/case_names.h"
#include "tests/support/spp.h"
#include "tests/tools/json_lite.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include "support/case_names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using greis_tools_test::bin;
using greis_tools_test::run;
using greis_tools_test::ScratchDir;
using json_lite::Value;

constexpr int kFirstGlonassNumber = 38;
constexpr double kMaskDeg = 15.0;         // the noisiest, least modelled signals left out
constexpr int kGlonassNumberOffset = 37;  // epoch satellite number minus orbit slot

greis_spp::GpsEphemeris ephemeris_of(const Value& v) {
  greis_spp::GpsEphemeris e;
  e.prn = v["sat_number"].integer();
  e.week = v["week"].integer();
  e.toe = v["toe"].num();
  e.toc = v["toc"].num();
  e.sqrt_a = std::sqrt(v["a"].num());
  e.e = v["e"].num();
  e.i0 = v["i0"].num();
  e.omega0 = v["omega0"].num();
  e.omega = v["omega"].num();
  e.m0 = v["m0"].num();
  e.delta_n = v["delta_n"].num();
  e.omega_dot = v["omega_dot"].num();
  e.i_dot = v["i_dot"].num();
  e.cuc = v["cuc"].num();
  e.cus = v["cus"].num();
  e.crc = v["crc"].num();
  e.crs = v["crs"].num();
  e.cic = v["cic"].num();
  e.cis = v["cis"].num();
  e.af0 = v["af0"].num();
  e.af1 = v["af1"].num();
  e.af2 = v["af2"].num();
  e.tgd = v["tgd"].num();
  e.health = v["health"].integer();
  return e;
}

greis_spp::GlonassEphemeris glonass_ephemeris_of(const Value& v) {
  greis_spp::GlonassEphemeris e;
  e.slot = v["slot"].integer();
  e.tb = v["ref_time"].num();
  e.pos = {v["x"].num(), v["y"].num(), v["z"].num()};
  e.vel = {v["vx"].num(), v["vy"].num(), v["vz"].num()};
  e.acc = {v["ax"].num(), v["ay"].num(), v["az"].num()};
  // The record's clock terms: tau_c, tau_n, gamma_n.
  e.tau = v["clock_term2"].num();
  e.gamma = v["clock_term3"].num();
  e.health = v["health"].integer();
  return e;
}

struct Fix {
  double t = 0.0;
  bool had_ephemerides = false;  // some were decoded before this epoch
  greis_spp::Solution sol;
};

enum class Constellation { Gps, Glonass };

// Solves every epoch of a replay's JSON lines with the satellites of one
// system and the ephemerides decoded before it.
std::vector<Fix> solve_replay(const std::vector<Value>& lines, Constellation system, const greis_spp::Options& opt,
                              greis_spp::Klobuchar* iono) {
  std::vector<greis_spp::GpsEphemeris> ephs;
  std::vector<greis_spp::GlonassEphemeris> glo_ephs;
  const greis_spp::StateSource source =
      system == Constellation::Gps ? greis_spp::from_ephemerides(ephs) : greis_spp::from_ephemerides(glo_ephs);
  std::vector<Fix> fixes;
  greis_spp::Options o = opt;
  for (const Value& v : lines) {
    const std::string& kind = v["kind"].str();
    if (kind == "eph") {
      ephs.push_back(ephemeris_of(v));
    } else if (kind == "eph_glo") {
      glo_ephs.push_back(glonass_ephemeris_of(v));
    } else if (kind == "iono" && iono != nullptr) {
      for (std::size_t i = 0; i < 4; ++i) {
        iono->alpha[i] = v["alpha"][i].num();
        iono->beta[i] = v["beta"][i].num();
      }
      o.ionosphere = iono;
    } else if (kind == "obs") {
      std::vector<greis_spp::Observation> obs;
      for (const Value& s : v["sats"].items) {
        const int sat = s["sat"].integer();
        if (system == Constellation::Gps && sat < kFirstGlonassNumber) obs.push_back({sat, s["code"][0].num()});
        if (system == Constellation::Glonass && sat >= kFirstGlonassNumber)
          obs.push_back({sat - kGlonassNumberOffset, s["code"][0].num()});
      }
      Fix f;
      f.had_ephemerides = system == Constellation::Gps ? !ephs.empty() : !glo_ephs.empty();
      f.t = v["week"].num() * greis_spp::kSecondsPerWeek + v["sec"].num();
      f.sol = greis_spp::solve(f.t, obs, source, o);
      if (f.sol.ok) o.initial = f.sol.pos;
      fixes.push_back(f);
    }
  }
  return fixes;
}

struct Simulated {
  std::string recording;
  std::vector<Value> replay;
  std::vector<Value> truth;
  double station[3] = {};
};

Simulated simulate_and_replay(const ScratchDir& dir, std::vector<std::string> args) {
  Simulated s;
  s.recording = dir.file("pos.jps");
  const std::string& rec = s.recording;
  const std::string truth = dir.file("pos.truth"), out = dir.file("pos.jsonl");
  args.insert(args.end(), {"-o", rec, "--truth", truth});
  const auto sim = run(bin("greis-sim"), args, dir);
  EXPECT_EQ(sim.exit_code, 0) << sim.err;
  const auto host = run(bin("greis-host"), {"replay", rec, "--model", "legacy", "--format", "jsonl"}, dir, out);
  EXPECT_EQ(host.exit_code, 0) << host.err;
  s.replay = json_lite::read_lines(out);
  s.truth = json_lite::read_lines(truth);
  if (!s.truth.empty())
    for (std::size_t k = 0; k < 3; ++k) s.station[k] = s.truth.front()["station"][k].num();
  return s;
}

double distance(const std::array<double, 3>& a, const double b[3]) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

struct PositioningCase {
  const char* name;
  Constellation system;
  std::vector<std::string> sim_args;
  bool corrections;       // broadcast ionosphere and a standard troposphere applied
  double max_error;       // m, of any epoch's position from the station
  double max_mean_error;  // m, of the mean position: what noise does not explain
  double max_rms;         // m, of any epoch's residuals
  bool bundled = false;   // the options of the bundled sample: the same bytes
};

void PrintTo(const PositioningCase& c, std::ostream* os) { *os << c.name; }

class SimulatedPositioning : public ::testing::TestWithParam<PositioningCase> {};

// Every epoch solves, near the station, with small residuals; with the
// atmosphere corrected, the receiver clock agrees with the truth too.
TEST_P(SimulatedPositioning, LandsOnTheStation) {
  const PositioningCase& c = GetParam();
  ScratchDir dir;
  const Simulated s = simulate_and_replay(dir, c.sim_args);
  ASSERT_FALSE(s.truth.empty());
  if (c.bundled) {
    EXPECT_TRUE(greis_tools_test::read_file(s.recording) ==
                greis_tools_test::read_file(std::string(GREIS_SOURCE_DIR) + "/samples/station-1h-1hz.jps"))
        << "samples/station-1h-1hz.jps is not what its documented command writes";
  }
  greis_spp::Options opt;
  opt.elevation_mask = kMaskDeg * greis_spp::kGpsPi / 180.0;
  opt.troposphere = c.corrections;
  greis_spp::Klobuchar iono;
  const std::vector<Fix> fixes = solve_replay(s.replay, c.system, opt, c.corrections ? &iono : nullptr);
  ASSERT_FALSE(fixes.empty());
  std::vector<double> clock_truth;
  for (const Value& v : s.truth)
    if (v["kind"].str() == "epoch") clock_truth.push_back(v["clock_bias"].num());
  ASSERT_EQ(clock_truth.size(), fixes.size());
  double worst = 0.0, worst_rms = 0.0, worst_clock = 0.0;
  std::array<double, 3> mean{};
  int solved = 0, thin = 0;
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    const Fix& f = fixes[i];
    if (!f.had_ephemerides) continue;  // the first epoch comes before the navigation data
    ASSERT_TRUE(f.sol.ok) << "epoch " << i << " did not solve";
    if (f.sol.used < 5) {
      // Four satellites fix the solution without telling anything of its errors.
      ++thin;
      continue;
    }
    worst = std::max(worst, distance(f.sol.pos, s.station));
    for (std::size_t k = 0; k < 3; ++k) mean[k] += f.sol.pos[k];
    ++solved;
    worst_rms = std::max(worst_rms, f.sol.rms);
    worst_clock = std::max(worst_clock, std::fabs(f.sol.clock - clock_truth[i]) * greis_spp::kC);
  }
  ASSERT_GT(solved, 0);
  EXPECT_LE(thin, solved / 20) << "epochs with four satellites only";
  for (double& m : mean) m /= solved;
  const double mean_error = distance(mean, s.station);
  EXPECT_LT(worst, c.max_error) << "largest distance from the station";
  EXPECT_LT(mean_error, c.max_mean_error) << "mean position from the station";
  EXPECT_LT(worst_rms, c.max_rms) << "largest residual RMS";
  if (c.corrections) {
    EXPECT_LT(worst_clock, 3.0 * c.max_error) << "receiver clock against the truth, m";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimulatedPositioning,
    ::testing::Values(
        // Without an atmosphere model the height takes the troposphere.
        PositioningCase{"plain",
                        Constellation::Gps,
                        {"--start", "2020-06-13 23:50:00", "--duration", "1200", "--interval", "10"},
                        false,
                        25.0,
                        15.0,
                        2.0},
        // The bundled sample, over the week end and midnight.
        PositioningCase{"bundled_sample",
                        Constellation::Gps,
                        {"--start", "2020-06-13 23:30:00", "--duration", "3600", "--interval", "1", "--seed", "1"},
                        true,
                        10.0,
                        1.0,
                        1.5,
                        true},
        PositioningCase{"corrected",
                        Constellation::Gps,
                        {"--start", "2020-06-13 23:50:00", "--duration", "1200", "--interval", "10"},
                        true,
                        5.0,
                        1.0,
                        1.5},
        // Elsewhere and later: another station, a large receiver clock drift.
        PositioningCase{"glonass",
                        Constellation::Glonass,
                        {"--start", "2020-06-13 23:50:00", "--duration", "1200", "--interval", "10"},
                        true,
                        5.0,
                        1.0,
                        1.5},
        // Long enough for the integrated GLONASS orbits to leave their first hours behind.
        PositioningCase{"glonass_eight_hours",
                        Constellation::Glonass,
                        {"--start", "2020-06-14 02:00:00", "--duration", "28800", "--interval", "300"},
                        true,
                        5.0,
                        1.0,
                        1.5},
        PositioningCase{"far_station",
                        Constellation::Gps,
                        {"--start", "2024-03-01 12:00:00", "--duration", "3600", "--interval", "60", "--station",
                         "-33.9,151.2,50", "--clock-drift", "5e-6", "--seed", "7"},
                        true,
                        5.0,
                        1.0,
                        1.5}),
    greis_test::CaseName());

// The solver itself on ranges made with its own orbit model: from the
// earth's centre it converges on the receiver and its clock.
TEST(SinglePointSolver, RecoversPositionAndClockFromExactRanges) {
  const double t_true = 2110 * greis_spp::kSecondsPerWeek + 3600.0, clock = 3.2e-4;
  const double x[3] = {3800000.0, 880000.0, 5030000.0};
  std::vector<greis_spp::GpsEphemeris> ephs;
  std::vector<greis_spp::Observation> obs;
  for (int prn = 1; prn <= 8; ++prn) {
    greis_spp::GpsEphemeris e;
    e.prn = prn;
    e.week = 2110;
    e.toe = e.toc = 7200.0;
    e.sqrt_a = 5153.7;
    e.e = 0.01 * prn;
    e.i0 = 0.96;
    e.omega0 = 0.45 * prn;
    e.m0 = 0.7 * prn * prn;
    e.af0 = 1e-5 * prn;
    e.af1 = 1e-12;
    e.tgd = -5e-9;
    ephs.push_back(e);
    // Transmission time and range as the signal travels, the earth turning.
    double tau = 0.07, range = 0.0;
    greis_spp::SatelliteState st;
    for (int i = 0; i < 5; ++i) {
      st = greis_spp::satellite_state(e, t_true - tau);
      const double th = greis_spp::kOmegaE * tau;
      const double sx = std::cos(th) * st.pos[0] + std::sin(th) * st.pos[1];
      const double sy = -std::sin(th) * st.pos[0] + std::cos(th) * st.pos[1];
      range = std::hypot(sx - x[0], sy - x[1], st.pos[2] - x[2]);
      tau = range / greis_spp::kC;
    }
    obs.push_back({prn, range + greis_spp::kC * (clock - st.clock)});
  }
  greis_spp::Options opt;
  opt.elevation_mask = -greis_spp::kGpsPi;  // made-up orbits: some lie below the horizon
  const greis_spp::Solution sol = greis_spp::solve(t_true + clock, obs, greis_spp::from_ephemerides(ephs), opt);
  ASSERT_TRUE(sol.ok);
  EXPECT_EQ(sol.used, 8);
  EXPECT_LT(distance(sol.pos, x), 1e-3);
  EXPECT_NEAR(sol.clock, clock, 1e-11);
  EXPECT_LT(sol.rms, 1e-3);
}

}  // namespace
