// Many stations in one host: greis-host replays N simulated 10-minute 1 Hz
// recordings at once (four distinct ones from greis-sim, cached in the
// temporary folder, named by --marker), with the summary only.
// Reported per run: input bytes and epochs per second of processor time (all
// threads: the throughput of one core), the wall time, the peak resident
// memory and the memory per station above a run of one station.
//
//   build/bin/stations_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kDistinct = 4;
constexpr int kSeconds = 600;

std::string bin_dir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string dir = buf;
  return dir.substr(0, dir.rfind('/'));
}

long long file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

struct Usage {
  int status = -1;
  long peak_kib = 0;
  double cpu_seconds = 0.0;  // user and system, all threads
};

// Runs a program with its output to /dev/null.
Usage spawn(const std::vector<std::string>& argv) {
  Usage u;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return u;
  u.peak_kib = usage.ru_maxrss;
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  u.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  u.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return u;
}

// Recording k of the distinct ones, made once per machine; each starts a
// few seconds after the one before.
std::string recording(int k) {
  const std::string path = "/tmp/greis-stations-bench-" + std::to_string(k) + ".jps";
  if (file_size(path) > 0) return path;
  const std::string tmp = path + ".part";
  const Usage u = spawn({bin_dir() + "/greis-sim", "--start", "2020-06-13 12:00:0" + std::to_string(2 * k),
                         "--duration", std::to_string(kSeconds), "--seed", std::to_string(k + 1), "-o", tmp});
  if (u.status != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) return "";
  return path;
}

Usage replay(int stations, long long& bytes) {
  std::vector<std::string> args = {bin_dir() + "/greis-host", "replay"};
  std::string markers;
  bytes = 0;
  for (int i = 0; i < stations; ++i) {
    const std::string path = recording(i % kDistinct);
    if (path.empty()) return Usage{};
    args.push_back(path);
    bytes += file_size(path);
    markers += (i ? "," : "") + std::string("S") + std::to_string(i);
  }
  if (stations > 1) args.insert(args.end(), {"--marker", markers});
  args.insert(args.end(), {"--format", "none", "--model", "legacy", "--log-level", "none", "--no-progress"});
  return spawn(args);
}

void stations_run(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0));
  long long bytes = 0;
  const Usage one = replay(1, bytes);
  if (one.status != 0) {
    state.SkipWithError("greis-host (one station) failed");
    return;
  }
  Usage worst;
  double cpu = 0.0, wall = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const Usage u = replay(stations, bytes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (u.status != 0) {
      state.SkipWithError("greis-host failed");
      return;
    }
    state.SetIterationTime(seconds);
    cpu += u.cpu_seconds;
    wall += seconds;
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
