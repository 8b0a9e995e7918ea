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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// Said after the commands when there are several stations.
constexpr const char kStationHelp[] = "; STATION: COMMAND for one station, a command alone for every one";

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

// One receiver of the run: its link, its decoder and how its link fares.
struct LiveStation {
  LiveStation(std::string a, std::string n) : address(std::move(a)), name(std::move(n)) {}
  std::string address;  // as given on the command line
  std::string name;     // several stations: in the outputs and in command lines
  LiveSource source;
  QzRawDecoder* raw = nullptr;
  Backoff backoff;
  Clock::time_point link_up{};
  Clock::time_point next_attempt{};
  bool waiting = false;  // for the next attempt to open its link again
  bool lost = false;     // its link is gone for good (no --reconnect)
  long long reconnects = 0;
  std::string end;  // how its link ended, once lost
};

using LiveStations = std::vector<std::unique_ptr<LiveStation>>;

// The station name of a source without --marker: the host and port of a TCP
// address, the file name of a device.
std::string station_from_address(const std::string& address) {
  static const std::string kTcp = "tcp://";
  if (address.compare(0, kTcp.size(), kTcp) == 0) return address.substr(kTcp.size());
  const std::size_t slash = address.find_last_of('/');
  const std::string base = slash == std::string::npos ? address : address.substr(slash + 1);
  return base.empty() ? address : base;
}

// A command line's operation and its value.
enum class Verb { Interval, Elevation, Ephemeris, Almanac, Utc, Info, Quit, Unknown };
struct Command {
  Verb verb = Verb::Unknown;
  double value = 0.0;
};

Command parse_command(const std::string& line) {
  const std::size_t blank = line.find_first_of(" \t");
  const std::string word = line.substr(0, blank);
  const std::string arg = blank == std::string::npos ? std::string() : trim(line.substr(blank));
  Command c;
  if (word == "interval" && to_number(arg, c.value) && c.value > 0.0 && c.value <= kMaxSampleInterval) {
    c.verb = Verb::Interval;
  } else if (word == "elevation" && to_number(arg, c.value) && c.value >= 0.0 && c.value <= kMaxElevation &&
             c.value == static_cast<double>(static_cast<int>(c.value))) {
    c.verb = Verb::Elevation;
  } else if (arg.empty()) {
    static const struct {
      const char* word;
      Verb verb;
    } kPlain[] = {{"ephemeris", Verb::Ephemeris},
                  {"almanac", Verb::Almanac},
                  {"utc", Verb::Utc},
                  {"info", Verb::Info},
                  {"quit", Verb::Quit}};
    for (const auto& p : kPlain)
      if (word == p.word) c.verb = p.verb;
  }
  return c;
}

class LiveControl : public SessionControl {
 public:
  LiveControl(const Options& o, LiveStations& stations) : o_(o), stations_(stations) {}

  void started(const std::vector<QzRawDecoder*>& raws, OutputList& outputs) override {
    outputs_ = &outputs;
    started_ = Clock::now();
    for (std::size_t i = 0; i < stations_.size(); ++i) {
      stations_[i]->raw = raws[i];
      stations_[i]->link_up = started_;
    }
    lines_.start();
  }

  bool running() override {
    const auto now = Clock::now();
    if (o_.duration > 0.0 && std::chrono::duration<double>(now - started_).count() >= o_.duration) {
      end_ = "stopped after --duration";
      return false;
    }
    std::string line;
    while (lines_.next(line))
      if (!command(trim(line))) return false;
    bool any = false;
    for (std::size_t i = 0; i < stations_.size(); ++i) any = watch(static_cast<int>(i), now) || any;
    if (any) return true;
    // Every link is gone: the run ends.
    end_ = stations_.size() == 1 ? stations_.front()->end : "every link lost";
    return false;
  }

  void reported(int station, const ReportRecord& record) override {
    if (record.message == kMsgNotIdentified)
      host_line("the receiver at " + stations_[static_cast<std::size_t>(station)]->address +
                " did not answer the identification requests; what it sends is still decoded");
  }

  // A signal is a requested stop as well (the session loop catches them).
  int finish(RunSummary& summary, int stop_signal) override {
    if (stop_signal != 0) end_ = stop_signal == SIGINT ? "stopped on SIGINT" : "stopped on SIGTERM";
    long long reconnects = 0;
    bool lost = false;
    for (const auto& st : stations_) {
      reconnects += st->reconnects;
      lost = lost || st->lost;
    }
    summary.live = true;
    summary.reconnects = reconnects;
    summary.link_end = end_;
    return lost ? kExitLinkLost : 0;
  }

  void finish_station(int station, RunSummary& summary) override {
    const LiveStation& st = *stations_[static_cast<std::size_t>(station)];
    summary.live = true;
    summary.reconnects = st.reconnects;
    summary.link_end = st.lost ? st.end : end_;
  }

 private:
  bool several() const { return stations_.size() > 1; }

  // One line of standard input; false when it ends the run. With several
  // stations "NAME: COMMAND" goes to the station of that name (no command
  // holds a colon), a line without a name to every station.
  bool command(const std::string& line) {
    if (line.empty()) return true;
    const std::size_t colon = several() ? line.rfind(':') : std::string::npos;
    const std::string text = colon == std::string::npos ? line : trim(line.substr(colon + 1));
    const Command c = parse_command(text);
    if (c.verb == Verb::Unknown) {
      host_line(several() ? std::string(kHelp) + kStationHelp : kHelp);
      return true;
    }
    if (colon == std::string::npos) {
      if (c.verb == Verb::Quit) {
        end_ = "stopped on request (quit)";
        return false;
      }
      for (std::size_t i = 0; i < stations_.size(); ++i) apply(static_cast<int>(i), c);
      return true;
    }
    const std::string name = trim(line.substr(0, colon));
    for (std::size_t i = 0; i < stations_.size(); ++i) {
      if (stations_[i]->name != name) continue;
      if (c.verb == Verb::Quit)
        host_line("quit stops every station: type it without a station name");
      else
        apply(static_cast<int>(i), c);
      return true;
    }
    host_line("no station named " + name + " (stations: " + station_list() + ")");
    return true;
  }

  std::string station_list() const {
    std::string list;
    for (const auto& st : stations_) list += (list.empty() ? "" : ", ") + st->name;
    return list;
  }

  // The command on one station's decoder.
  void apply(int station, const Command& c) {
    QzRawDecoder& raw = *stations_[static_cast<std::size_t>(station)]->raw;
    const CurrentStation current(station);
    switch (c.verb) {
      case Verb::Interval:
        raw.SetSampleInterval(c.value);
        break;
      case Verb::Elevation:
        raw.SetElevationMask(static_cast<int>(c.value), 0);
        break;
      case Verb::Ephemeris:
        raw.RequestEphemeris(0);
        break;
      case Verb::Almanac:
        raw.RequestAlmanac(0);
        break;
      case Verb::Utc:
        raw.RequestUtcIono();
        break;
      case Verb::Info: {
        const ReceiverInfo info = receiver_identity(raw);
        for (auto& out : *outputs_) out->receiver(station, info);
        break;
      }
      case Verb::Quit:
      case Verb::Unknown:
        break;
    }
  }

  // One station's link: false once it is gone for good. A lost link is
  // opened again with --reconnect, on its own: the other stations go on.
  bool watch(int station, Clock::time_point now) {
    LiveStation& st = *stations_[static_cast<std::size_t>(station)];
    if (st.lost) return false;
    if (st.waiting) {
      reconnect(station, now);
      return true;
    }
    if (!st.source.finished()) return true;
    const std::string reason = st.source.link().lost_reason();
    if (!o_.reconnect) {
      host_line("link to " + st.address + " lost: " + reason);
      st.end = "lost: " + reason;
      st.lost = true;
      return false;
    }
    host_line("link to " + st.address + " lost: " + reason + "; reconnecting");
    st.source.link().close_link();
    if (now - st.link_up >= kStableLink) st.backoff.reset();
    st.waiting = true;
    st.next_attempt = now + st.backoff.next();
    return true;
  }

  // Waiting for the next attempt at a station's link.
  void reconnect(int station, Clock::time_point now) {
    LiveStation& st = *stations_[static_cast<std::size_t>(station)];
    if (now < st.next_attempt) return;
    LinkError error;
    std::unique_ptr<Link> link = open_link(st.address, o_.baud, error);
    if (!link) {
      st.next_attempt = now + st.backoff.next();
      return;
    }
    st.waiting = false;
    ++st.reconnects;
    st.link_up = now;
    st.source.link().attach(std::move(link));
    st.source.link().Work();
    // The start-up dialogue again, and the output switched on with the
    // interval the decoder keeps; the mask is the receiver's and is set again.
    const CurrentStation current(station);
    st.raw->Restart(0);
    if (o_.elevation_mask_set) st.raw->SetElevationMask(o_.elevation_mask, 0);
    // The receiver on the new link may be another one.
    tell_identity(*outputs_, station, *st.raw);
  }

  const Options& o_;
  LiveStations& stations_;
  OutputList* outputs_ = nullptr;
  StdinLines lines_;
  Clock::time_point started_{};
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
  const std::vector<std::string> inputs = o.inputs.empty() ? std::vector<std::string>{o.input} : o.inputs;
  RunInfo info;
  info.live = true;
  LiveStations stations;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = inputs.size() == 1   ? std::string(kStationName)
                             : !o.markers.empty() ? o.markers[i]
                                                  : station_from_address(inputs[i]);
    add_station(info, name, inputs[i]);
    stations.push_back(std::make_unique<LiveStation>(inputs[i], name));
  }
  // Every link opens before anything starts: one that cannot ends the program.
  for (auto& st : stations) {
    LinkError error;
    std::unique_ptr<Link> link = open_link(st->address, o.baud, error);
    if (!link) fail(error.text, error.fault == LinkFault::BadAddress ? kExitUsage : kExitLinkUnusable);
    st->source.link().attach(std::move(link));
  }

  OutputList outputs;
  // --qc: the check's summary (and page) every minute of data instead of the
  // blocks; its mask is also the receiver's.
  if (o.qc)
    add_qc_output(o, outputs, kQcUpdateSeconds);
  else
    add_format_output(o, outputs);
  add_rinex_outputs(o, info, outputs);
  std::vector<InputSource*> sources;
  for (auto& st : stations) sources.push_back(&st->source);
  LiveControl control(o, stations);
  const int code = run_session(o, sources, info, outputs, &control);
  for (auto& st : stations) st->source.close();
  outputs.clear();
  return code;
}

}  // namespace greis_host
