#include "tools/greis-host/live.h"

#include "tools/greis-host/links/link.h"
#include "tools/greis-host/links/link_server.h"
#include "tools/greis-host/qc_output.h"
#include "tools/greis-host/run_loop.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace greis_host {
namespace {

using Clock = std::chrono::steady_clock;

// Exit codes of a live run (docs/output.md).
constexpr int kExitLinkUnusable = 6;
constexpr int kExitUsage = 2;  // a malformed address is a fault of the command line
constexpr int kExitLinkLost = 7;
// The module's report of a receiver that did not answer the identification
// requests of the start-up dialogue.
constexpr int kMsgNotIdentified = 2028;
// The station name of a live run.
constexpr const char* kStationName = "live";
// The reader of standard input looks at its stop flag this often.
constexpr int kStdinPollMs = 100;
// A command line longer than this is cut (no command is near it).
constexpr std::size_t kMaxCommandLine = 1024;
// A link that stayed up this long worked: the next loss waits the first
// back-off step again.
constexpr auto kStableLink = std::chrono::milliseconds(Backoff::kMaxMs);
// The sample interval the receiver's output is switched on with.
constexpr double kDefaultSampleInterval = 1.0;
constexpr double kMaxSampleInterval = 4.0e6;
constexpr int kMaxElevation = 90;

constexpr const char kHelp[] =
    "commands: interval S (seconds), elevation D (degrees 0 to 90), ephemeris, almanac, utc, info, quit";

void host_line(const std::string& text) {
  std::fprintf(stderr, "greis-host: %s\n", text.c_str());
  std::fflush(stderr);
}

// Lines typed on standard input (a terminal or a pipe), read on their own
// thread so that the host loop never waits for them.
class StdinLines {
 public:
  StdinLines() = default;
  StdinLines(const StdinLines&) = delete;
  StdinLines& operator=(const StdinLines&) = delete;
  ~StdinLines() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void start() { thread_ = std::thread(&StdinLines::loop, this); }
  bool next(std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.empty()) return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
  }

 private:
  void push(std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    line.clear();
  }
  void loop() {
    std::string partial;
    char buf[512];
    while (!stop_.load()) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int r = ::poll(&p, 1, kStdinPollMs);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return;
      if (r == 0) continue;
      const ssize_t k = ::read(STDIN_FILENO, buf, sizeof buf);
      if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (k <= 0) {  // the end of standard input: no more commands, the run goes on
        if (!partial.empty()) push(partial);
        return;
      }
      for (ssize_t i = 0; i < k; ++i) {
        if (buf[i] == '\n')
          push(partial);
        else if (partial.size() < kMaxCommandLine)
          partial += buf[i];
      }
    }
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

std::string trim(const std::string& s) {
  const char* blanks = " \t\r";
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool to_number(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return *end == '\0' && errno == 0 && out == out;
}

// What the module knows of the receiver, through the raw decoder.
ReceiverInfo receiver_info(QzRawDecoder& raw) {
  ReceiverInfo info;
  // The description is the decoder's name, a blank and the receiver's model.
  const std::string description = raw.GetDescription().GetString();
  const std::string prefix = std::string(raw.GetName()) + " ";
  if (description.compare(0, prefix.size(), prefix) == 0) info.type = description.substr(prefix.size());
  char text[kIdentityTextSize] = "";
  raw.GetSerialNumber(text);
  info.serial = text;
  text[0] = '\0';
  raw.GetFirmwareVersion(text);
  info.firmware = text;
  return info;
}

class LiveControl : public SessionControl {
 public:
  LiveControl(const Options& o, LiveSource& source) : o_(o), source_(source) {}

  void started(QzRawDecoder&) override {
    started_ = Clock::now();
    link_up_ = started_;
    lines_.start();
  }

  bool running(QzRawDecoder& raw, OutputList& outputs) override {
    const auto now = Clock::now();
    if (o_.duration > 0.0 && std::chrono::duration<double>(now - started_).count() >= o_.duration) {
      end_ = "stopped after --duration";
      return false;
    }
    std::string line;
    while (lines_.next(line))
      if (!command(raw, outputs, trim(line))) return false;
    if (waiting_) return reconnect(raw, now);
    if (!source_.finished()) return true;
    const std::string reason = source_.link().lost_reason();
    if (!o_.reconnect) {
      host_line("link to " + o_.input + " lost: " + reason);
      end_ = "lost: " + reason;
      lost_ = true;
      return false;
    }
    host_line("link to " + o_.input + " lost: " + reason + "; reconnecting");
    source_.link().close_link();
    if (now - link_up_ >= kStableLink) backoff_.reset();
    waiting_ = true;
    next_attempt_ = now + backoff_.next();
    return true;
  }

  void reported(const ReportRecord& record) override {
    if (record.message == kMsgNotIdentified)
      host_line("the receiver at " + o_.input +
                " did not answer the identification requests; what it sends is still decoded");
  }

  // A signal is a requested stop as well (the session loop catches them).
  int finish(RunSummary& summary, int stop_signal) override {
    if (stop_signal != 0) end_ = stop_signal == SIGINT ? "stopped on SIGINT" : "stopped on SIGTERM";
    summary.live = true;
    summary.reconnects = reconnects_;
    summary.link_end = end_;
    return lost_ ? kExitLinkLost : 0;
  }

 private:
  // One line of standard input; false when it ends the run.
  bool command(QzRawDecoder& raw, OutputList& outputs, const std::string& line) {
    if (line.empty()) return true;
    const std::size_t blank = line.find_first_of(" \t");
    const std::string word = line.substr(0, blank);
    const std::string arg = blank == std::string::npos ? std::string() : trim(line.substr(blank));
    double value = 0.0;
    if (word == "interval" && to_number(arg, value) && value > 0.0 && value <= kMaxSampleInterval) {
      raw.SetSampleInterval(value);
    } else if (word == "elevation" && to_number(arg, value) && value >= 0.0 && value <= kMaxElevation &&
               value == static_cast<double>(static_cast<int>(value))) {
      raw.SetElevationMask(static_cast<int>(value), 0);
    } else if (!arg.empty()) {
      host_line(kHelp);
    } else if (word == "ephemeris") {
      raw.RequestEphemeris(0);
    } else if (word == "almanac") {
      raw.RequestAlmanac(0);
    } else if (word == "utc") {
      raw.RequestUtcIono();
    } else if (word == "info") {
      const ReceiverInfo info = receiver_info(raw);
      for (auto& out : outputs) out->receiver(0, info);
    } else if (word == "quit") {
      end_ = "stopped on request (quit)";
      return false;
    } else {
      host_line(kHelp);
    }
    return true;
  }

  // Waiting for the next attempt; true (the run goes on) in any case.
  bool reconnect(QzRawDecoder& raw, Clock::time_point now) {
    if (now < next_attempt_) return true;
    LinkError error;
    std::unique_ptr<Link> link = open_link(o_.input, o_.baud, error);
    if (!link) {
      next_attempt_ = now + backoff_.next();
      return true;
    }
    waiting_ = false;
    ++reconnects_;
    link_up_ = now;
    source_.link().attach(std::move(link));
    source_.link().Work();
    // The start-up dialogue again, and the output switched on with the
    // interval the decoder keeps; the mask is the receiver's and is set again.
    raw.Restart(0);
    if (o_.elevation_mask_set) raw.SetElevationMask(o_.elevation_mask, 0);
    return true;
  }

  const Options& o_;
  LiveSource& source_;
  StdinLines lines_;
  Backoff backoff_;
  Clock::time_point started_{};
  Clock::time_point link_up_{};
  Clock::time_point next_attempt_{};
  bool waiting_ = false;
  bool lost_ = false;
  long long reconnects_ = 0;
  std::string end_ = "ended";
};

// live --qc: a summary every minute of data.
constexpr double kQcUpdateSeconds = 60.0;

}  // namespace

int run_live(const Options& given) {
  Options o = given;
  if (!o.sample_interval_set) {
    o.sample_interval_set = true;
    o.sample_interval = kDefaultSampleInterval;
  }
  LinkError error;
  std::unique_ptr<Link> link = open_link(o.input, o.baud, error);
  if (!link) fail(error.text, error.fault == LinkFault::BadAddress ? kExitUsage : kExitLinkUnusable);

  LiveSource source;
  source.link().attach(std::move(link));
  RunInfo info;
  info.stations.push_back(kStationName);
  info.inputs.push_back(o.input);
  info.live = true;
  OutputList outputs;
  // --qc: the check's summary (and page) every minute of data instead of the
  // blocks; its mask is also the receiver's.
  if (o.qc)
    add_qc_output(o, outputs, kQcUpdateSeconds);
  else
    add_format_output(o, outputs);
  add_rinex_outputs(o, info, outputs);
  LiveControl control(o, source);
  const int code = run_session(o, source, info, outputs, &control);
  source.close();
  outputs.clear();
  return code;
}

}  // namespace greis_host
