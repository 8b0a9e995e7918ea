// End-to-end replay throughput and memory: greis-sim writes a 1-hour and a
// 24-hour recording of a 1 Hz station (cached in the temporary folder), and
// greis-host replays each into /dev/null as JSON lines and as readable text,
// and as readable text with the RINEX files beside it; and checks its
// quality (the summary, and with the page).
// Reported per run: bytes per second of input (also in decimal MB, mean and
// best run) and the peak resident memory of the host process, which must not
// grow with the length of the input.
//
//   build/bin/replay_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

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

// Runs a program with its output to /dev/null; answers its exit status and
// peak resident memory (KiB).
int spawn(const std::vector<std::string>& argv, long& peak_kib) {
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
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  peak_kib = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The recording of hours hours at 1 Hz, made once per machine.
std::string recording(int hours) {
  const std::string path = "/tmp/greis-replay-bench-" + std::to_string(hours) + "h.jps";
  if (file_size(path) > 0) return path;
  const std::string tmp = path + ".part";
  long peak = 0;
  const int rc = spawn({bin_dir() + "/greis-sim", "--start", "2020-06-13 12:00:00", "--duration",
                        std::to_string(hours * 3600), "--seed", "1", "-o", tmp},
                       peak);
  if (rc != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) return "";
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

// command: "replay", or "qc" (with the page when page is set).
void replay(benchmark::State& state, int hours, const char* format, bool rinex = false, const char* command = "replay",
            const char* page = nullptr) {
  const std::string path = recording(hours);
  if (path.empty()) {
    state.SkipWithError("greis-sim could not write the recording");
    return;
  }
  const long long bytes = file_size(path);
  long peak = 0, worst_peak = 0;
  double total_seconds = 0.0, best_seconds = 0.0;
  for (auto _ : state) {
    RinexFolder folder;
    std::vector<std::string> args = {bin_dir() + "/greis-host", command, path, "--format", format, "--model", "legacy",
                                     "--log-level", "none", "--no-progress"};
    if (rinex) {
      args.push_back("--rinex");
      args.push_back(folder.path());
    }
    if (page != nullptr) {
      args.push_back("--html");
      args.push_back(page);
    }
    const auto start = std::chrono::steady_clock::now();
    const int rc = spawn(args, peak);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) {
      state.SkipWithError("greis-host failed");
      return;
    }
    state.SetIterationTime(seconds);
    total_seconds += seconds;
    if (best_seconds == 0.0 || seconds < best_seconds) best_seconds = seconds;
    if (peak > worst_peak) worst_peak = peak;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  // In decimal MB (bytes_per_second above is in MiB): mean and best run; a
  // busy machine shows in the difference.
  if (total_seconds > 0.0) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["MB_per_s"] = static_cast<double>(bytes) * runs / 1e6 / total_seconds;
    state.counters["best_MB_per_s"] = static_cast<double>(bytes) / 1e6 / best_seconds;
  }
  state.counters["input_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_MiB"] = static_cast<double>(worst_peak) / 1024.0;
}

void BM_Replay1hJsonl(benchmark::State& s) { replay(s, 1, "jsonl"); }
void BM_Replay24hJsonl(benchmark::State& s) { replay(s, 24, "jsonl"); }
void BM_Replay1hText(benchmark::State& s) { replay(s, 1, "text"); }
void BM_Replay24hText(benchmark::State& s) { replay(s, 24, "text"); }
// Text as above and the RINEX files: the files' share is the difference.
void BM_Replay1hTextRinex(benchmark::State& s) { replay(s, 1, "text", true); }
void BM_Replay24hTextRinex(benchmark::State& s) { replay(s, 24, "text", true); }
constexpr const char* kQcPage = "/tmp/greis-replay-bench-qc.html";
void BM_Qc1h(benchmark::State& s) { replay(s, 1, "text", false, "qc"); }
void BM_Qc24h(benchmark::State& s) { replay(s, 24, "text", false, "qc"); }
void BM_Qc24hHtml(benchmark::State& s) { replay(s, 24, "text", false, "qc", kQcPage); }

BENCHMARK(BM_Replay1hJsonl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Replay24hJsonl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Replay1hText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Replay24hText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Replay1hTextRinex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Replay24hTextRinex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Qc1h)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Qc24h)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Qc24hHtml)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
