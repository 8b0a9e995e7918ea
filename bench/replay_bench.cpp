// End-to-end replay: greis-host replays a recording into /dev/null and is
// timed from its start to its end.
//
// Inputs (made once per machine in the temporary folder): greis-sim's 1-hour
// and 24-hour recordings of a 1 Hz station, and a real receiver's recording
// (rawData_v1.jps from the shared data folder, GREIS_SHARED_DIR overriding
// it) repeated 1, 32 and 207 times (the last about 90 MB; the epoch times
// start over with each copy). Formats: JSON lines, readable text, and the
// RINEX files alone (--format none --rinex) or beside the text.
//
// Reported per benchmark, over its runs: MB_per_s (decimal MB of input per
// second of wall time: the median run, and the best), net_MB_per_s (the
// median over each run's wall time less the module's fixed 100 ms wait in
// Close, which a long replay shares with a short one), cores (CPU seconds of
// the host process per wall second, median), peak_rss_MiB (the largest of
// the runs). BM_Allocations runs the host with a preloaded counter of the
// global allocation functions and reports the allocations of a whole replay
// of 1, 32 and 207 copies and what each epoch added once warm;
// BM_AllocationsRinex the same with the RINEX files. BM_Parallel runs N
// replays of different recordings at once and reports the speed-up against
// one alone (N is the argument).
//
//   taskset -c 8-13 build/bin/replay_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process_runner.h"

namespace {

using greis_bench::bin_dir;
using greis_bench::file_size;
using greis_bench::finish;
using greis_bench::run;
using greis_bench::RunResult;
using greis_bench::start;

// command: "replay", or "qc".
std::vector<std::string> host_command(const std::string& path, const char* format, const char* command = "replay") {
  return {bin_dir() + "/greis-host",
          command,
          path,
          "--format",
          format,
          "--model",
          "legacy",
          "--log-level",
          "none",
          "--no-progress"};
}

// greis-sim's recording of hours at 1 Hz (seed: which station day).
std::string simulated(int hours, int seed = 1) {
  const std::string path =
      "/tmp/greis-replay-bench-" + std::to_string(hours) + "h" + (seed == 1 ? "" : "-" + std::to_string(seed)) + ".jps";
  if (file_size(path) > 0) return path;
  const std::string tmp = path + ".part";
  const RunResult r = run({bin_dir() + "/greis-sim", "--start", "2020-06-13 12:00:00", "--duration",
                           std::to_string(hours * 3600), "--seed", std::to_string(seed), "-o", tmp});
  if (r.status != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) return "";
  return path;
}

std::string shared_file(const char* name) {
  const char* dir = std::getenv("GREIS_SHARED_DIR");
  return std::string(dir != nullptr ? dir : GREIS_SOURCE_DIR "/../shared") + "/data/" + name;
}

// The real recording repeated copies times; empty without the shared data.
std::string real(int copies) {
  const std::string source = shared_file("rawData_v1.jps");
  const long long size = file_size(source);
  if (size <= 0) return "";
  const std::string path = "/tmp/greis-replay-bench-real-x" + std::to_string(copies) + ".jps";
  if (file_size(path) == size * copies) return path;
  std::string bytes;
  if (std::FILE* f = std::fopen(source.c_str(), "rb")) {
    bytes.resize(static_cast<std::size_t>(size));
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), f));
    std::fclose(f);
  }
  const std::string tmp = path + ".part";
  std::FILE* out = std::fopen(tmp.c_str(), "wb");
  if (out == nullptr) return "";
  for (int i = 0; i < copies; ++i) std::fwrite(bytes.data(), 1, bytes.size(), out);
  if (std::fclose(out) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) return "";
  return path;
}

// A fresh folder for the RINEX files of one run, emptied afterwards.
class RinexFolder {
 public:
  RinexFolder() {
    char tmpl[] = "/tmp/greis-replay-bench-rinex-XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made != nullptr ? made : "";
  }
  ~RinexFolder() {
    if (path_.empty()) return;
    const std::string cmd = "rm -r -- '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The raw decoder waits this long in Close for its reading thread to end,
// whatever the input's length.
constexpr double kCloseWaitSeconds = 0.1;

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// command: "replay", or "qc" (with the page when page is set).
void replay(benchmark::State& state, const std::string& path, const char* format, bool rinex = false,
            const char* command = "replay", const char* page = nullptr) {
  if (path.empty()) {
    state.SkipWithError("the recording could not be made (no greis-sim, or no shared data folder)");
    return;
  }
  const long long bytes = file_size(path);
  std::vector<double> speeds, net_speeds, cores;
  long worst_peak = 0;
  for (auto _ : state) {
    RinexFolder folder;
    std::vector<std::string> args = host_command(path, format, command);
    if (rinex) {
      args.push_back("--rinex");
      args.push_back(folder.path());
    }
    if (page != nullptr) {
      args.push_back("--html");
      args.push_back(page);
    }
    const RunResult r = run(args);
    if (r.status != 0) {
      state.SkipWithError("greis-host failed");
      return;
    }
    state.SetIterationTime(r.wall);
    speeds.push_back(static_cast<double>(bytes) / 1e6 / r.wall);
    if (r.wall > kCloseWaitSeconds)
      net_speeds.push_back(static_cast<double>(bytes) / 1e6 / (r.wall - kCloseWaitSeconds));
    cores.push_back(r.cpu / r.wall);
    worst_peak = std::max(worst_peak, r.peak_kib);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["MB_per_s"] = median(speeds);
  state.counters["best_MB_per_s"] = *std::max_element(speeds.begin(), speeds.end());
  state.counters["net_MB_per_s"] = median(net_speeds);
  state.counters["cores"] = median(cores);
  state.counters["input_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_MiB"] = static_cast<double>(worst_peak) / 1024.0;
}

void BM_Replay1hJsonl(benchmark::State& s) { replay(s, simulated(1), "jsonl"); }
void BM_Replay24hJsonl(benchmark::State& s) { replay(s, simulated(24), "jsonl"); }
void BM_Replay24hText(benchmark::State& s) { replay(s, simulated(24), "text"); }
void BM_ReplayReal1Jsonl(benchmark::State& s) { replay(s, real(1), "jsonl"); }
void BM_ReplayReal32Jsonl(benchmark::State& s) { replay(s, real(32), "jsonl"); }
void BM_ReplayReal207Jsonl(benchmark::State& s) { replay(s, real(207), "jsonl"); }
void BM_ReplayReal207Text(benchmark::State& s) { replay(s, real(207), "text"); }
void BM_Replay24hRinex(benchmark::State& s) { replay(s, simulated(24), "none", true); }
void BM_ReplayReal207Rinex(benchmark::State& s) { replay(s, real(207), "none", true); }
// Text and the RINEX files: the files' share is the difference to text alone.
void BM_Replay24hTextRinex(benchmark::State& s) { replay(s, simulated(24), "text", true); }
constexpr const char* kQcPage = "/tmp/greis-replay-bench-qc.html";
void BM_Qc1h(benchmark::State& s) { replay(s, simulated(1), "text", false, "qc"); }
void BM_Qc24h(benchmark::State& s) { replay(s, simulated(24), "text", false, "qc"); }
void BM_Qc24hHtml(benchmark::State& s) { replay(s, simulated(24), "text", false, "qc", kQcPage); }

BENCHMARK(BM_Replay1hJsonl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Replay24hJsonl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Replay24hText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReplayReal1Jsonl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReplayReal32Jsonl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReplayReal207Jsonl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReplayReal207Text)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Replay24hRinex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReplayReal207Rinex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Replay24hTextRinex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Qc1h)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Qc24h)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Qc24hHtml)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The allocations of a replay (also writing the RINEX files when rinex is
// set) and the epochs it decoded (from its summary line); -1 when the counter
// could not be read.
long long counted_allocations(const std::string& path, long long& epochs, bool rinex = false) {
  const std::string preload = bin_dir() + "/../lib/libgreis_alloc_count.so";
  const std::string count_file = "/tmp/greis-replay-bench-allocs." + std::to_string(getpid());
  const std::string out = "/tmp/greis-replay-bench-out." + std::to_string(getpid());
  std::remove(count_file.c_str());
  RinexFolder folder;
  std::vector<std::string> args = host_command(path, "jsonl");
  if (rinex) {
    args.push_back("--rinex");
    args.push_back(folder.path());
  }
  const RunResult r = run(args, out, preload.c_str(), count_file.c_str());
  long long n = -1;
  if (std::FILE* f = std::fopen(count_file.c_str(), "r")) {
    if (std::fscanf(f, "%lld", &n) != 1) n = -1;
    std::fclose(f);
  }
  epochs = 0;
  if (std::FILE* f = std::fopen(out.c_str(), "r")) {
    std::string last, line;
    char buf[1 << 16];
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
      line += buf;
      if (!line.empty() && line.back() == '\n') {
        last.swap(line);
        line.clear();
      }
    }
    std::fclose(f);
    const char* key = std::strstr(last.c_str(), "\"epochs\":");
    if (key != nullptr) epochs = std::atoll(key + 9);
  }
  std::remove(count_file.c_str());
  std::remove(out.c_str());
  return r.status == 0 ? n : -1;
}

// The first copies warm the storage caches up (they grow to what is in flight
// at most); what each epoch adds is taken between 32 and 207 copies.
void BM_Allocations(benchmark::State& state) {
  const std::string one = real(1), some = real(32), many = real(207);
  if (one.empty() || some.empty() || many.empty()) {
    state.SkipWithError("no shared data folder");
    return;
  }
  long long a1 = 0, a32 = 0, a207 = 0, e1 = 0, e32 = 0, e207 = 0;
  for (auto _ : state) {
    a1 = counted_allocations(one, e1);
    a32 = counted_allocations(some, e32);
    a207 = counted_allocations(many, e207);
  }
  if (a1 < 0 || a32 < 0 || a207 < 0 || e207 <= e32) {
    state.SkipWithError("the allocation counter could not be read");
    return;
  }
  state.counters["allocs_1x"] = static_cast<double>(a1);
  state.counters["allocs_32x"] = static_cast<double>(a32);
  state.counters["allocs_207x"] = static_cast<double>(a207);
  state.counters["epochs_207x"] = static_cast<double>(e207);
  state.counters["allocs_per_epoch"] = static_cast<double>(a207 - a32) / static_cast<double>(e207 - e32);
}
BENCHMARK(BM_Allocations)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same with the RINEX files written, over a simulated hour and 6 hours
// (the real recording's copies repeat their epochs, which the files leave
// out): what each epoch adds between the two.
void BM_AllocationsRinex(benchmark::State& state) {
  const std::string hour = simulated(1), hours = simulated(6);
  if (hour.empty() || hours.empty()) {
    state.SkipWithError("greis-sim could not write the recordings");
    return;
  }
  long long a1 = 0, a6 = 0, e1 = 0, e6 = 0;
  for (auto _ : state) {
    a1 = counted_allocations(hour, e1, true);
    a6 = counted_allocations(hours, e6, true);
  }
  if (a1 < 0 || a6 < 0 || e6 <= e1) {
    state.SkipWithError("the allocation counter could not be read");
    return;
  }
  state.counters["allocs_1h"] = static_cast<double>(a1);
  state.counters["allocs_6h"] = static_cast<double>(a6);
  state.counters["epochs_6h"] = static_cast<double>(e6);
  state.counters["allocs_per_epoch"] = static_cast<double>(a6 - a1) / static_cast<double>(e6 - e1);
}
BENCHMARK(BM_AllocationsRinex)->Iterations(1)->Unit(benchmark::kMillisecond);

// N replays of N different simulated days (6 hours each) at once, against
// the same replays one after the other: speed_up is N when they scale
// perfectly.
void BM_Parallel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) {
    paths.push_back(simulated(6, 1 + i));
    if (paths.back().empty()) {
      state.SkipWithError("greis-sim could not write the recordings");
      return;
    }
  }
  std::vector<double> alone;
  for (const std::string& p : paths) alone.push_back(run(host_command(p, "jsonl")).wall);
  double together = 0.0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (const std::string& p : paths) pids.push_back(start(host_command(p, "jsonl"), "", nullptr, nullptr));
    for (pid_t pid : pids) finish(pid, started);
    together = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(together);
  }
  double sum = 0.0;
  for (double t : alone) sum += t;
  state.counters["speed_up"] = sum / together;
  state.counters["per_replay"] = sum / together / n;
}
BENCHMARK(BM_Parallel)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(14)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
