// Many stations in one host: greis-host replays N simulated 10-minute 1 Hz
// recordings at once (four distinct ones from greis-sim, cached in the
// temporary folder, named by --marker), with the summary only.
// Reported per run: input bytes and epochs per second of processor time (all
// threads: the throughput of one core), the wall time, the peak resident
// memory and the memory per station above a run of one station.
//
//   build/bin/stations_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process_runner.h"

namespace {

using greis_bench::bin_dir;
using greis_bench::file_size;
using greis_bench::run;
using greis_bench::RunResult;

constexpr int kDistinct = 4;
constexpr int kSeconds = 600;

// Recording k of the distinct ones, made once per machine; each starts a
// few seconds after the one before.
std::string recording(int k) {
  const std::string path = "/tmp/greis-stations-bench-" + std::to_string(k) + ".jps";
  if (file_size(path) > 0) return path;
  const std::string tmp = path + ".part";
  const RunResult u = run({bin_dir() + "/greis-sim", "--start", "2020-06-13 12:00:0" + std::to_string(2 * k),
                           "--duration", std::to_string(kSeconds), "--seed", std::to_string(k + 1), "-o", tmp});
  if (u.status != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) return "";
  return path;
}

RunResult replay(int stations, long long& bytes) {
  std::vector<std::string> args = {bin_dir() + "/greis-host", "replay"};
  std::string markers;
  bytes = 0;
  for (int i = 0; i < stations; ++i) {
    const std::string path = recording(i % kDistinct);
    if (path.empty()) return RunResult{};
    args.push_back(path);
    bytes += file_size(path);
    markers += (i ? "," : "") + std::string("S") + std::to_string(i);
  }
  if (stations > 1) args.insert(args.end(), {"--marker", markers});
  args.insert(args.end(), {"--format", "none", "--model", "legacy", "--log-level", "none", "--no-progress"});
  return run(args);
}

void stations_run(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0));
  long long bytes = 0;
  const RunResult one = replay(1, bytes);
  if (one.status != 0) {
    state.SkipWithError("greis-host (one station) failed");
    return;
  }
  RunResult worst;
  double cpu = 0.0, wall = 0.0;
  for (auto _ : state) {
    const RunResult u = replay(stations, bytes);
    if (u.status != 0) {
      state.SkipWithError("greis-host failed");
      return;
    }
    state.SetIterationTime(u.wall);
    cpu += u.cpu;
    wall += u.wall;
    if (u.peak_kib > worst.peak_kib) worst = u;
  }
  const double runs = static_cast<double>(state.iterations());
  const double epochs = static_cast<double>(stations) * kSeconds;
  state.counters["stations"] = stations;
  state.counters["cpu_s"] = cpu / runs;
  state.counters["wall_s"] = wall / runs;
  if (cpu > 0.0) {
    state.counters["MB_per_core_s"] = static_cast<double>(bytes) * runs / 1e6 / cpu;
    state.counters["epochs_per_core_s"] = epochs * runs / cpu;
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(worst.peak_kib) / 1024.0;
  if (stations > 1)
    state.counters["KiB_per_station"] =
        static_cast<double>(worst.peak_kib - one.peak_kib) / static_cast<double>(stations - 1);
}

BENCHMARK(stations_run)->Arg(1)->Arg(64)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
