#include "tools/greis-host/run_loop.h"

#include "hostapi/delivery.h"
#include "hostapi/nav_kinds.h"
#include "platform/host/select_decoder_type.h"
#include "platform/kernel/SynchronReceiverSimulator.h"
#include "platform/window/win_services.h"
#include "tools/greis-host/host_env.h"
#include "tools/greis-host/json_output.h"
#include "tools/greis-host/module_loader.h"
#include "tools/greis-host/obs_access.h"
#include "tools/greis-host/rinex_nav.h"
#include "tools/greis-host/rinex_obs.h"
#include "tools/greis-host/summary.h"
#include "tools/greis-host/text_names.h"
#include "tools/greis-host/text_output.h"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <queue>
#include <string>
#include <thread>

namespace greis_host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSettingsName = "greis-host";
// How far (in epochs) the decoder may run ahead of the blocks handled so far.
// What runs ahead waits in memory, by station: with many stations each gets a
// share of the lead, down to a floor that keeps the wake-ups few.
constexpr double kLeadEpochs = 128.0;
constexpr double kLeastStationLead = 8.0;
// Above this many queued messages the source is held until the queue has
// drained below the low mark: memory stays flat whatever the input holds.
constexpr int kQueueHigh = 8192;
constexpr int kQueueLow = 1024;
// At most this many messages wait in a station window's queue: the decoding
// thread waits at the post that would exceed it, so memory stays flat
// whatever the input holds and however slow the output is (a recording whose
// epoch times start over runs ahead of any release time).
constexpr int kQueueLimit = 1024;
// Without a message for this long while the source waits for a release time,
// the release time is moved on (a release may cross the pause it should end).
constexpr auto kStallNudge = std::chrono::milliseconds(20);
constexpr int kBatch = 512;
// The longest wait for a message before the pacing and the source are looked
// at again.
constexpr DWORD kIdleWaitMs = 1;
// A live receiver sends a few epochs a second: between them the loop waits
// for the next message, looking at its control at least this often.
constexpr DWORD kLiveWaitMs = 20;
// Free memory at the top of a heap is given back to the system only above
// this. The blocks in flight between the decoding thread and this one come
// and go by the hundred KB every millisecond; with the allocator's default
// (128 KB) each round trip was given back and faulted in again, page by page,
// on the decoding thread. What is in flight is bounded by the pacing lead
// (a few MB), so peak memory stays as flat as before.
constexpr int kTrimThreshold = 16 << 20;
// Decoder numbers OpenWithParameters is given by default.
constexpr int kFullDecoderNumber = 80;
constexpr int kCompactDecoderNumber = 81;
// Epoch times within this of a window's bound or of a multiple of --interval
// count as on it (the receiver's epochs are whole milliseconds).
constexpr double kWindowSlack = 0.0005;  // s
// Exit codes (docs/output.md).
constexpr int kExitUnusable = 3;
constexpr int kExitWrite = 4;
constexpr int kExitNoRecords = 5;
constexpr int kExitSignalBase = 128;

// GPS seconds of a position block's time.
double position_time(ADataBlock& block) {
  auto& p = block_ref<APositionBlock>(block);
  return p.Week() * kSecondsPerWeek + p.Sec();
}

int model_code(Model m) {
  switch (m) {
    case Model::Legacy:
      return RECEIVER_MODEL_LEGACY;
    case Model::Regency:
      return RECEIVER_MODEL_REGENCY;
    case Model::Odyssey:
      return RECEIVER_MODEL_ODYSSEY;
    default:
      return -1;
  }
}

// A numbered prompt on the terminal, asked again after an answer outside the
// list; -1 (cancel) without a terminal, at its end, or for 0.
int ask_on_terminal(const char* title, const std::vector<DecoderTypeEntry>& entries) {
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return -1;
  std::fprintf(tty, "Receiver model for %s:\n", title && *title ? title : "the receiver");
  for (std::size_t i = 0; i < entries.size(); ++i) std::fprintf(tty, "  %zu  %s\n", i + 1, entries[i].text.GetString());
  std::fprintf(tty, "  0  cancel\n");
  int answer = -1;
  for (;;) {
    std::fprintf(tty, "choice: ");
    std::fflush(tty);
    char line[64] = "";
    if (std::fgets(line, sizeof line, tty) == nullptr) break;
    char* end = nullptr;
    const long n = std::strtol(line, &end, 10);
    while (end != nullptr && end != line && (*end == ' ' || *end == '\n' || *end == '\r')) ++end;
    const bool number = end != line && end != nullptr && *end == '\0';
    if (number && n == 0) break;
    if (number && n >= 1 && n <= static_cast<long>(entries.size())) {
      answer = static_cast<int>(n - 1);
      break;
    }
    std::fprintf(tty, "please answer with a number from 0 to %zu\n", entries.size());
  }
  std::fclose(tty);
  return answer;
}

// Set by SIGINT and SIGTERM: the run stops reading and ends as usual.
volatile std::sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal_number) { g_stop_signal = signal_number; }

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = &on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// The progress bar on standard error: how much of the input is read, the
// epoch time reached, blocks per second and the time left.
class Progress {
 public:
  void setup(bool wanted, long long size) {
    enabled_ = wanted && size > 0 && isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO);
    size_ = size;
    started_ = Clock::now();
  }
  void update(long long bytes, double epoch, long long blocks, bool force = false) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (!force && visible_ && now - last_ < kRefresh) return;
    last_ = now;
    const double f = std::min(1.0, static_cast<double>(bytes) / static_cast<double>(size_));
    constexpr int kWidth = 30;
    const int full = static_cast<int>(f * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < full ? '#' : '.';
    bar[kWidth] = '\0';
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    std::fprintf(stderr, "\r[%s] %3d%%  %s", bar, static_cast<int>(f * 100.0),
                 epoch >= 0.0 ? gps_calendar(epoch).substr(0, 19).c_str() : "no epoch yet       ");
    if (elapsed > 0.0) std::fprintf(stderr, "  %.0f blocks/s", static_cast<double>(blocks) / elapsed);
    if (f > 0.0 && elapsed > 0.0) {
      const long long left = std::llround(elapsed * (1.0 - f) / f);
      std::fprintf(stderr, "  %lld:%02lld left", left / 60, left % 60);
    }
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
    visible_ = true;
  }
  void erase() {
    if (!visible_) return;
    std::fputs("\r\033[K", stderr);
    visible_ = false;
  }
  // Leaves the bar where it stopped, its line ended.
  void end_line() {
    if (!visible_) return;
    std::fputs("\n", stderr);
    visible_ = false;
  }

 private:
  static constexpr auto kRefresh = std::chrono::milliseconds(100);
  bool enabled_ = false;
  bool visible_ = false;
  long long size_ = 0;
  Clock::time_point started_{};
  Clock::time_point last_{};
};

// One station of the run: its source, its raw decoder and what the module
// delivers for it (its own window, so that blocks and reports name their
// station by the queue they come through).
struct Station {
  Station(InputSource& src, int i) : source(src), index(i), settings(0) {}

  InputSource& source;
  int index;
  HWND window = nullptr;
  QzRawDecoder* raw = nullptr;
  std::unique_ptr<CommandSink> command_sink;
  std::unique_ptr<HostTarget> target;
  DecoderSettings settings;
  BlockKinds kinds;
  SummaryCounter counter;
  ReceiverInfo receiver;
  struct Session* session = nullptr;
  // Several stations: what came through the window and waits for the merge,
  // each with its merge time (an epoch's time; other messages that of the
  // epoch before them).
  struct Pending {
    MSG msg;
    double key;
  };
  std::deque<Pending> pending;
  std::size_t keyed = 0;  // the first this many of pending have their time
  bool ready = false;     // in the session's queue of stations ready to merge
  double last_key = -1.0;
  bool guard = false;  // held while too much waits

  // Used up: nothing more will come from this station.
  bool drained() const { return source.finished() && QueuedMessageCount(window) == 0; }
};

// Holds the sources back so that the decoders run only a bounded lead ahead
// of the blocks handled (recordings), or releases them at the pace of
// --speed. The release time is one for all stations.
class Pacing {
 public:
  Pacing(const Options& o, bool paced, std::size_t stations)
      : o_(o), paced_(paced), lead_(std::max(kLeastStationLead, kLeadEpochs / static_cast<double>(stations))) {}

  void on_epoch(double t) {
    if (last_epoch_ >= 0.0 && t > last_epoch_) interval_ = t - last_epoch_;
    last_epoch_ = std::max(last_epoch_, t);
    if (!have_first_) {
      have_first_ = true;
      first_epoch_ = t;
      first_wall_ = Clock::now();
    }
    // Moved on in steps, not at every epoch: each move wakes the decoding
    // threads. While this thread keeps up (it waited for messages since the
    // move before), the decoders set the pace and stop at every release
    // time: short steps let them go on as soon as a little of what they
    // sent is handled. While it is behind they wait for it anyway, and half
    // the lead at a time wakes them least.
    const double step = keeping_up_ || waited_ ? kShortReleaseStep : kLongReleaseStep;
    if (o_.speed <= 0.0 && t + (1.0 - step) * lead_ * interval_ > release_) {
      release_to(t + lead_ * interval_);
      keeping_up_ = waited_;
      waited_ = false;
    }
  }

  // This thread found no message and waits for one.
  void on_wait() { waited_ = true; }

  // Noted without reading the clock (a message comes every few
  // microseconds): the next tick takes its time.
  void on_message() { got_message_ = true; }

  // waiting: a source is held for a release time and nothing is queued.
  void tick(bool waiting) {
    const auto now = Clock::now();
    if (got_message_) {
      got_message_ = false;
      last_message_ = now;
    }
    if (o_.speed > 0.0 && have_first_) {
      const double elapsed = std::chrono::duration<double>(now - first_wall_).count();
      release_to(first_epoch_ + o_.speed * elapsed);
    }
    if (o_.speed <= 0.0 && waiting && now - last_message_ > kStallNudge) {
      release_to(std::max(release_, last_epoch_) + lead_ * interval_);
      last_message_ = now;
    }
  }

  // Too much waits in a station's queue: its source is held until it has
  // drained below the low mark, so memory stays flat whatever the input holds.
  static void guard(Station& st, int queued) {
    if (!st.guard && queued > kQueueHigh) {
      st.guard = true;
      st.source.hold();
    } else if (st.guard && queued < kQueueLow) {
      st.guard = false;
      st.source.resume();
    }
  }

 private:
  void release_to(double t) {
    if (t <= release_ || !paced_) return;
    release_ = t;
    SynchronReceiverSimulator::ReleaseAll(Gps_Time(t));
  }

  // Shares of the lead by which the release time moves on.
  static constexpr double kShortReleaseStep = 0.125;
  static constexpr double kLongReleaseStep = 0.5;

  const Options& o_;
  bool paced_;
  double lead_;              // epochs
  bool waited_ = false;      // this thread waited for messages since the last move
  bool keeping_up_ = false;  // and in the step before it
  Clock::time_point last_message_ = Clock::now();
  bool got_message_ = false;
  double release_ = 0.0;
  double last_epoch_ = -1.0;
  double interval_ = 1.0;
  bool have_first_ = false;
  double first_epoch_ = 0.0;
  Clock::time_point first_wall_{};
};

// What the host windows' procedure works with: every block and report of a
// station goes to its summary counter and then to each output.
struct Session {
  Session(const Options& opt, OutputList& outs, SessionControl* ctl, bool paced, std::size_t station_count)
      : o(opt), outputs(outs), control(ctl), pacing(opt, paced, station_count), merging(paced && station_count > 1) {}

  const Options& o;
  OutputList& outputs;
  SessionControl* control;
  Pacing pacing;
  // Several recordings: what the stations deliver waits for the merge in
  // time order. Live receivers' blocks go on as they arrive.
  bool merging;
  Progress progress;
  std::vector<std::unique_ptr<Station>> stations;
  SummaryCounter all;  // several stations: the counts of all of them
  long long blocks = 0;
  double last_epoch = -1.0;

  bool several() const { return stations.size() > 1; }

  // Epochs and positions outside --from, --to, --interval reach no output.
  bool in_window(double t) const {
    if (o.from >= 0.0 && t < o.from - kWindowSlack) return false;
    if (o.to >= 0.0 && t > o.to + kWindowSlack) return false;
    if (o.interval > 0.0) {
      const double r = std::fmod(t, o.interval);
      if (r > kWindowSlack && o.interval - r > kWindowSlack) return false;
    }
    return true;
  }

  void on_block(Station& st, ADataBlock& block) {
    ++blocks;
    const BlockKind kind = st.kinds.of(&block);
    const double t = kind == BlockKind::Obs ? epoch_time(block) : -1.0;
    if (t >= 0.0) {
      last_epoch = t;
      pacing.on_epoch(t);
    }
    const double window_time = kind == BlockKind::Obs ? t : kind == BlockKind::Position ? position_time(block) : -1.0;
    if (window_time >= 0.0 && !in_window(window_time)) {
      if (kind == BlockKind::Obs) {
        st.counter.outside_window();
        if (several()) all.outside_window();
      }
    } else {
      st.counter.block(kind, block, t);
      if (several()) all.block(kind, block, t);
      for (auto& out : outputs) out->block(st.index, kind, block);
    }
    block.Release();
  }

  void on_report(Station& st, const ReportRecord& record) {
    progress.erase();
    st.counter.report(record);
    if (several()) all.report(record);
    for (auto& out : outputs) out->report(st.index, record);
    report_to_stderr(record, o.log_level,
                     several() ? station_names[static_cast<std::size_t>(st.index)].c_str() : nullptr);
    if (control != nullptr) control->reported(st.index, record);
  }

  void handle(Station& st, const MSG& msg) {
    if (msg.message == WM_DATA_BLOCK) {
      ADataBlock* block = BlockFromMessage(msg.wParam);
      if (block != nullptr) on_block(st, *block);
    } else if (msg.message == WM_HOST_REPORT) {
      auto* record = reinterpret_cast<PostedReport*>(msg.lParam);
      on_report(st, *record);
      delete record;
    }
  }

  // Several stations: a message waits for the merge. Its time is that of
  // the station's next epoch (what comes before an epoch's block belongs to
  // that epoch), known once that epoch has come.
  void queue(Station& st, const MSG& msg) {
    bool epoch = false;
    if (msg.message == WM_DATA_BLOCK) {
      ADataBlock* block = BlockFromMessage(msg.wParam);
      if (block == nullptr) return;
      if (st.kinds.of(block) == BlockKind::Obs) {
        epoch = true;
        st.last_key = std::max(st.last_key, epoch_time(*block));
      }
    } else if (msg.message != WM_HOST_REPORT) {
      return;
    }
    st.pending.push_back({msg, st.last_key});
    if (epoch) key_waiting(st);
  }

  // The messages of st without a time take the time it has reached.
  void key_waiting(Station& st) {
    for (std::size_t i = st.keyed; i < st.pending.size(); ++i) st.pending[i].key = st.last_key;
    st.keyed = st.pending.size();
    if (!st.ready && st.keyed > 0) {
      ready.push({st.pending.front().key, st.index});
      st.ready = true;
    }
  }

  // Hands the waiting messages of all stations on in time order, as far as
  // no station can still deliver something earlier: a station with nothing
  // timed waiting delivers nothing before the time it has reached (its times
  // only go forward), one that is used up nothing at all. everything: at the
  // end, whatever waits.
  void merge(bool everything) {
    if (!merging) return;
    double bound = std::numeric_limits<double>::infinity();
    for (const auto& st : stations) {
      const bool done = everything || st->drained();
      if (done)
        key_waiting(*st);
      else if (st->keyed == 0)
        bound = std::min(bound, st->last_key);
    }
    while (!ready.empty() && ready.top().key <= bound) {
      Station& st = *stations[static_cast<std::size_t>(ready.top().station)];
      ready.pop();
      const MSG msg = st.pending.front().msg;
      st.pending.pop_front();
      --st.keyed;
      if (st.keyed > 0)
        ready.push({st.pending.front().key, st.index});
      else
        st.ready = false;
      if (st.keyed == 0 && !everything && !st.drained()) bound = std::min(bound, st.last_key);
      handle(st, msg);
    }
  }

  // The first output that failed to write, or null.
  const Output* failed() const {
    for (const auto& out : outputs)
      if (!out->ok()) return out.get();
    return nullptr;
  }

  // A station with messages waiting, by the time of its first; the earliest
  // on top, the lower index first at one time.
  struct Ready {
    double key;
    int station;
    bool operator<(const Ready& other) const { return key != other.key ? key > other.key : station > other.station; }
  };
  std::priority_queue<Ready> ready;
  std::vector<std::string> station_names;
};

LRESULT host_window_proc(HWND, UINT message, WPARAM wParam, LPARAM lParam, void* context) {
  Station& st = *static_cast<Station*>(context);
  Session& s = *st.session;
  s.pacing.on_message();
  MSG msg;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  if (s.merging)
    s.queue(st, msg);
  else
    s.handle(st, msg);
  return 0;
}

// The station whose work the calling thread is doing: the host thread names
// it while it calls one station's decoder; a source's delivering thread is
// found by its server.
thread_local int t_current_station = -1;

HWND report_window(void* context) {
  const Session& s = *static_cast<const Session*>(context);
  if (t_current_station >= 0 && static_cast<std::size_t>(t_current_station) < s.stations.size())
    return s.stations[static_cast<std::size_t>(t_current_station)]->window;
  for (const auto& st : s.stations)
    if (st->source.server() != nullptr && st->source.server()->InOwnDelivery()) return st->window;
  return nullptr;
}

void report_fallback(const ReportRecord& record, void* context) {
  report_to_stderr(record, *static_cast<int*>(context));
}

bool is_regular_file(std::FILE* file) {
  struct stat st {};
  return fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

// The null device: nobody waits for what is written there.
bool is_null_device(std::FILE* file) {
  struct stat st {
  }, null{};
  return fstat(fileno(file), &st) == 0 && S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 &&
         st.st_rdev == null.st_rdev;
}

// The decoder's identity text, or empty while the receiver has not told it.
std::string known_identity(const char* text) {
  static const char* const kUnknown = "UNKNOWN";
  return std::strcmp(text, kUnknown) == 0 ? std::string() : std::string(text);
}

}  // namespace

CurrentStation::CurrentStation(int station) { t_current_station = station; }

CurrentStation::~CurrentStation() { t_current_station = -1; }

ReceiverInfo receiver_identity(QzRawDecoder& raw) {
  ReceiverInfo info;
  // The description is the decoder's name, a blank and the receiver's model.
  const std::string description = raw.GetDescription().GetString();
  const std::string prefix = std::string(raw.GetName()) + " ";
  if (description.compare(0, prefix.size(), prefix) == 0) info.type = description.substr(prefix.size());
  char text[kIdentityTextSize] = "";
  raw.GetSerialNumber(text);
  info.serial = known_identity(text);
  text[0] = '\0';
  raw.GetFirmwareVersion(text);
  info.firmware = known_identity(text);
  return info;
}

void tell_identity(OutputList& outputs, int station, QzRawDecoder& raw) {
  const ReceiverInfo info = receiver_identity(raw);
  for (auto& out : outputs) out->identified(station, info);
}

void add_station(RunInfo& info, const std::string& name, const std::string& input) {
  // Station names tell the stations' lines and files apart.
  if (std::find(info.stations.begin(), info.stations.end(), name) != info.stations.end())
    fail("two stations named " + name + " (name them with --marker A,B,...)", 2);
  info.stations.push_back(name);
  info.inputs.push_back(input);
}

void fail(const std::string& message, int code) {
  std::fprintf(stderr, "greis-host: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

void report_to_stderr(const ReportRecord& r, int level, const char* station) {
  if (static_cast<int>(r.status) < level) return;
  if (station != nullptr) std::fprintf(stderr, "%s  ", station);
  char msg[24] = "";
  if (r.message >= 0) std::snprintf(msg, sizeof msg, " [%d]", r.message);
  std::fprintf(stderr, "%-8s %s:%d%s %s\n", status_name(static_cast<int>(r.status)), r.file, r.line, msg, r.text);
}

void add_format_output(const Options& o, OutputList& outputs) {
  // A terminal or a pipe sees each epoch as it is decoded; a file (or the
  // null device) is written in large pieces.
  const bool flush_each_epoch = !is_regular_file(stdout) && !is_null_device(stdout);
  if (o.format == Format::Jsonl)
    outputs.push_back(std::make_unique<JsonOutput>(stdout, flush_each_epoch, o.verbose));
  else
    outputs.push_back(std::make_unique<TextOutput>(stdout, flush_each_epoch, o.verbose, o.format == Format::Text));
}

void add_rinex_outputs(const Options& o, const RunInfo& info, OutputList& outputs) {
  if (o.rinex_dir.empty()) return;
  std::string error;
  const auto marker = [&o](std::size_t i) { return o.markers.empty() ? o.marker : o.markers[i]; };
  // The files' names hold four letters of the station's name: two stations
  // alike in those would write the same files, one over the other.
  std::vector<std::string> codes;
  for (std::size_t i = 0; i < info.stations.size(); ++i) {
    codes.push_back(rinex::station_of(marker(i).empty() ? info.stations[i] : marker(i)));
    for (std::size_t k = 0; k < i; ++k)
      if (codes[k] == codes[i])
        fail("stations " + info.stations[k] + " and " + info.stations[i] + " would write the same RINEX files (" +
                 codes[i] + "); name them apart with --marker A,B,...",
             2);
  }
  if (!rinex::RinexFile::check_folder(o.rinex_dir, error)) fail(error, kExitWrite);
  constexpr double kLivePeriod = 3600.0;
  for (std::size_t i = 0; i < info.stations.size(); ++i) {
    rinex::Settings r;
    r.dir = o.rinex_dir;
    r.input = info.stations[i];
    r.marker = marker(i);
    r.marker_number = o.marker_number;
    r.observer = o.observer;
    r.agency = o.agency;
    r.antenna_type = o.antenna;
    r.country = o.country;
    for (int k = 0; k < 3; ++k) r.antenna_delta[k] = o.antenna_delta[k];
    r.period = o.rinex_period_set ? o.rinex_period : (info.live ? kLivePeriod : 0.0);
    r.gzip = o.gzip;
    const int station = static_cast<int>(i);
    outputs.push_back(std::make_unique<rinex::ObsWriter>(r, station));
    outputs.push_back(std::make_unique<rinex::NavWriter>(r, station));
  }
}

int run_session(const Options& o, InputSource& source, const RunInfo& info, OutputList& outputs,
                SessionControl* control) {
  std::vector<InputSource*> sources{&source};
  return run_session(o, sources, info, outputs, control);
}

int run_session(const Options& o, const std::vector<InputSource*>& sources, const RunInfo& info, OutputList& outputs,
                SessionControl* control) {
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  std::string error;
  std::FILE* commands = nullptr;
  if (!o.commands_file.empty()) {
    commands = std::fopen(o.commands_file.c_str(), "wb");
    if (commands == nullptr) fail("cannot write " + o.commands_file + ": " + std::strerror(errno), kExitUnusable);
  }

  HostApp app;  // the application object: the module reports every block to it
  bool paced = false;
  for (InputSource* src : sources) paced = paced || src->paced();
  Session s(o, outputs, control, paced, sources.size());
  s.station_names = info.stations;
  s.station_names.resize(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    s.stations.push_back(std::make_unique<Station>(*sources[i], static_cast<int>(i)));
    Station& st = *s.stations.back();
    st.session = &s;
    st.window = CreateMessageWindow(&host_window_proc, &st);
    if (st.window == nullptr) fail("cannot create the host window", kExitUnusable);
    // A recording is bounded by the queue; a live receiver by its own rate (and
    // its control may wait for the decoding thread, which must never wait here).
    if (st.source.paced()) SetQueueLimit(st.window, kQueueLimit);
  }
  int log_level = o.log_level;
  ForwardingSink sink(s.stations.front()->window, &report_fallback, &log_level);
  if (s.several()) sink.set_router(&report_window, &s);
  ReportSink* previous_sink = SetReportSink(&sink);
  const Model model = o.model == Model::Unset ? (isatty(STDIN_FILENO) ? Model::Ask : Model::Unset) : o.model;
  DecoderTypeChooser previous_chooser =
      SetDecoderTypeChooser([model](const char* title, const std::vector<DecoderTypeEntry>& entries) {
        if (model == Model::Ask) return ask_on_terminal(title, entries);
        const int code = model_code(model);
        for (std::size_t i = 0; i < entries.size(); ++i)
          if (entries[i].code == code) return static_cast<int>(i);
        return -1;  // no answer: the dialog's cancel
      });

  HostObject host;
  Module module;
  if (!module.load(o.module.empty() ? default_module_path() : o.module, &host, error)) fail(error, kExitUnusable);
  QzDecoderFactory* factory = host.manager().factory();
  if (factory == nullptr) fail("the module registered no factory", kExitUnusable);
  for (auto& st : s.stations) {
    st->raw = module.create(o.variant, factory, &host, error);
    if (st->raw == nullptr) fail(error, kExitUnusable);
  }

  for (auto& out : outputs) out->begin(info);

  long long total_size = 0;
  for (auto& st : s.stations) {
    st->command_sink = std::make_unique<CommandSink>(commands, st->source.port());
    st->target = std::make_unique<HostTarget>(st->window);
    st->settings.source = st->source.server();
    st->settings.sink = st->command_sink.get();
    st->settings.name = kSettingsName;
    st->settings.decoder_number = o.decoder_number_set ? o.decoder_number : -1;
    const long long size = st->source.size();
    total_size = size > 0 && total_size >= 0 ? total_size + size : -1;
  }
  const auto bytes_read = [&s] {
    long long n = 0;
    for (const auto& st : s.stations) n += st->source.bytes_read();
    return n;
  };

  const auto started = Clock::now();
  s.progress.setup(o.progress && total_size > 0, total_size);
  catch_stop_signals();
  for (auto& st : s.stations) {
    const CurrentStation current(st->index);
    InputSource& source = st->source;
    QzRawDecoder* raw = st->raw;
    // Nothing of a recording is decoded before the clients are attached; a
    // live receiver's replies are what the start-up dialogue waits for.
    if (source.paced()) source.hold();
    if (o.open_with_parameters) {
      const int number = o.decoder_number_set
                             ? o.decoder_number
                             : (o.variant == Variant::Full ? kFullDecoderNumber : kCompactDecoderNumber);
      raw->OpenWithParameters(source.server(), st->command_sink.get(), number, model_code(o.model), false, CString());
    } else {
      raw->Open(&st->settings);
    }
    raw->Attach(st->target.get());
    if (o.sample_interval_set) raw->SetSampleInterval(o.sample_interval);
    if (o.elevation_mask_set) raw->SetElevationMask(o.elevation_mask, 0);
    // A live receiver has said who it is in the dialogue of Open: the files
    // of every period carry it, not only the last.
    if (!source.paced()) tell_identity(outputs, st->index, *raw);
  }
  // All start together: in step from the first release time.
  for (auto& st : s.stations) {
    st->source.start();
    st->source.resume();
  }
  Station& first = *s.stations.front();
  if (control != nullptr) {
    std::vector<QzRawDecoder*> raws;
    for (const auto& st : s.stations) raws.push_back(st->raw);
    control->started(raws, outputs);
  }

  const auto used_up = [&s] {
    for (const auto& st : s.stations)
      if (!st->drained() || !st->pending.empty()) return false;
    return true;
  };
  const auto commands_ok = [&s] {
    for (const auto& st : s.stations)
      if (!st->command_sink->ok()) return false;
    return true;
  };
  // The queues are drained in batches; between batches the thread sleeps
  // instead of waiting on a queue, so that posting a block does not wake it
  // each time (a wake-up costs the decoding thread more than the block).
  for (;;) {
    if (control != nullptr ? !control->running() : used_up()) break;
    MSG msg;
    int handled = 0;
    bool waiting = false;  // a source waits for a release time
    // Every window of the thread: the stations' and the module's own (its
    // timers).
    const int batch = kBatch * static_cast<int>(s.stations.size());
    while (handled < batch && PeekMessage(&msg, nullptr)) {
      DispatchMessage(&msg);
      ++handled;
    }
    for (auto& st : s.stations) {
      const int queued = QueuedMessageCount(st->window);
      Pacing::guard(*st, queued + static_cast<int>(st->pending.size()));
      if (!st->guard && queued == 0 && st->source.held() && !st->source.finished()) waiting = true;
    }
    s.merge(false);
    s.pacing.tick(waiting);
    s.progress.update(bytes_read(), s.last_epoch, s.blocks);
    if (s.failed() != nullptr || !commands_ok() || g_stop_signal != 0) break;
    if (handled > 0) continue;
    s.pacing.on_wait();
    if (GetMessage(&msg, nullptr, paced ? kIdleWaitMs : kLiveWaitMs)) {
      DispatchMessage(&msg);
      s.pacing.on_message();
    }
  }
  // From here on the queue is no longer drained as it fills: posts must not
  // wait for room.
  for (auto& st : s.stations) SetQueueLimit(st->window, 0);
  const int stop_signal = g_stop_signal;
  s.progress.update(bytes_read(), s.last_epoch, s.blocks, true);
  if (stop_signal != 0)
    s.progress.end_line();
  else
    s.progress.erase();
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();

  // What the receivers said of themselves, while the decoders are still open.
  for (auto& st : s.stations) {
    char text[kIdentityTextSize] = "";
    st->raw->GetSerialNumber(text);
    st->receiver.serial = known_identity(text);
    st->raw->GetFirmwareVersion(text);
    st->receiver.firmware = known_identity(text);
  }

  // No more bytes for the decoders while Close takes them apart; a live link
  // still takes the commands of Close (the receiver's output off).
  for (auto& st : s.stations) st->source.stop();
  for (auto& st : s.stations) {
    const CurrentStation current(st->index);
    st->raw->Close();
  }
  PumpMessages(nullptr);
  for (auto& st : s.stations) {
    const CurrentStation current(st->index);
    st->raw->Release();
  }
  factory->Release();
  PumpMessages(nullptr);
  s.merge(true);
  sink.detach();
  SetReportSink(previous_sink);
  SetDecoderTypeChooser(previous_chooser);
  for (auto& st : s.stations) DestroyWindow(st->window);
  // A command file that cannot be written ends the run as it is.
  for (auto& st : s.stations)
    if (!st->command_sink->ok()) fail("cannot write " + o.commands_file + ": " + st->command_sink->error(), kExitWrite);
  if (commands != nullptr && std::fclose(commands) != 0)
    fail("cannot write " + o.commands_file + ": " + std::strerror(errno), kExitWrite);

  std::vector<InstanceCount> instances;
  for (const HostApp::Count& c : app.counts()) instances.push_back(InstanceCount{c.name, c.created, c.destroyed});
  long long all_bytes = 0, all_command_bytes = 0;
  for (auto& st : s.stations) {
    RunSummary& summary = st->counter.summary();
    summary.bytes = st->source.bytes_read();
    summary.wall_seconds = wall;
    summary.command_bytes = st->command_sink->bytes();
    summary.interrupted = stop_signal != 0;
    summary.instances = instances;
    st->receiver.type = st->counter.receiver_type();
    summary.receiver = st->receiver;
    st->counter.finish();
    all_bytes += summary.bytes;
    all_command_bytes += summary.command_bytes;
    const ReceiverInfo& receiver = st->receiver;
    if (!receiver.type.empty() || !receiver.serial.empty() || !receiver.firmware.empty())
      for (auto& out : outputs) out->receiver(st->index, receiver);
  }
  RunSummary& summary = s.several() ? s.all.summary() : first.counter.summary();
  if (s.several()) {
    summary.bytes = all_bytes;
    summary.wall_seconds = wall;
    summary.command_bytes = all_command_bytes;
    summary.interrupted = stop_signal != 0;
    summary.instances = instances;
    s.all.finish();
    // Nothing came out of any station: the diagnosis of the first says why.
    if (summary.no_records) summary.diagnosis = first.counter.summary().diagnosis;
  }
  const int code = control != nullptr ? control->finish(summary, stop_signal) : 0;
  if (s.several())
    for (auto& st : s.stations) {
      if (control != nullptr) control->finish_station(st->index, st->counter.summary());
      for (auto& out : outputs) out->station_summary(st->index, st->counter.summary());
    }
  for (auto& out : outputs) out->end(summary);
  const Output* failed = s.failed();
  module.unload();
  if (failed != nullptr) fail(failed->error(), kExitWrite);
  // Said on standard error too unless the summary is before the user's eyes.
  if (!summary.diagnosis.empty() && (o.format == Format::Jsonl || !isatty(STDOUT_FILENO)))
    std::fprintf(stderr, "greis-host: %s\n", summary.diagnosis.c_str());
  if (control != nullptr) return code;
  if (stop_signal != 0) return kExitSignalBase + stop_signal;
  return summary.no_records ? kExitNoRecords : 0;
}

}  // namespace greis_host
