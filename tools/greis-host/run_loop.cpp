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
#include <memory>
#include <string>
#include <thread>

namespace greis_host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSettingsName = "greis-host";
// How far (in epochs) the decoder may run ahead of the blocks handled so far.
constexpr double kLeadEpochs = 128.0;
// At most this many messages wait in the host window's queue: the decoding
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
  auto& p = dynamic_cast<APositionBlock&>(block);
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

// Holds the source back so that the decoder runs only a bounded lead ahead of
// the blocks handled (a recording), or releases it at the pace of --speed.
class Pacing {
 public:
  Pacing(const Options& o, InputSource& source) : o_(o), source_(source) {}

  void on_epoch(double t) {
    if (last_epoch_ >= 0.0 && t > last_epoch_) interval_ = t - last_epoch_;
    last_epoch_ = t;
    if (!have_first_) {
      have_first_ = true;
      first_epoch_ = t;
      first_wall_ = Clock::now();
    }
    // Moved on in steps of half the lead, not at every epoch: each move
    // wakes the decoding thread.
    if (o_.speed <= 0.0 && t + 0.5 * kLeadEpochs * interval_ > release_) release_to(t + kLeadEpochs * interval_);
  }

  void on_message() { last_message_ = Clock::now(); }

  void tick(HWND window) {
    const auto now = Clock::now();
    if (o_.speed > 0.0 && have_first_) {
      const double elapsed = std::chrono::duration<double>(now - first_wall_).count();
      release_to(first_epoch_ + o_.speed * elapsed);
    }
    const int queued = QueuedMessageCount(window);
    if (o_.speed <= 0.0 && queued == 0 && source_.held() && !source_.finished() && now - last_message_ > kStallNudge) {
      release_to(std::max(release_, last_epoch_) + kLeadEpochs * interval_);
      last_message_ = now;
    }
  }

 private:
  void release_to(double t) {
    if (t <= release_ || !source_.paced()) return;
    release_ = t;
    SynchronReceiverSimulator::ReleaseAll(Gps_Time(t));
  }

  const Options& o_;
  InputSource& source_;
  Clock::time_point last_message_ = Clock::now();
  double release_ = 0.0;
  double last_epoch_ = -1.0;
  double interval_ = 1.0;
  bool have_first_ = false;
  double first_epoch_ = 0.0;
  Clock::time_point first_wall_{};
};

// What the host window's procedure works with: every block and report of the
// station goes to the summary counter and then to each output.
struct Session {
  Session(const Options& opt, InputSource& src, OutputList& outs, SessionControl* ctl)
      : o(opt), source(src), outputs(outs), control(ctl), pacing(opt, src) {}

  const Options& o;
  InputSource& source;
  OutputList& outputs;
  SessionControl* control;
  Pacing pacing;
  Progress progress;
  BlockKinds kinds;
  SummaryCounter counter;
  HWND window = nullptr;
  int station = 0;
  long long blocks = 0;
  double last_epoch = -1.0;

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

  void on_block(ADataBlock& block) {
    ++blocks;
    const BlockKind kind = kinds.of(&block);
    const double t = kind == BlockKind::Obs ? epoch_time(block) : -1.0;
    if (t >= 0.0) {
      last_epoch = t;
      pacing.on_epoch(t);
    }
    const double window_time = kind == BlockKind::Obs ? t : kind == BlockKind::Position ? position_time(block) : -1.0;
    if (window_time >= 0.0 && !in_window(window_time)) {
      if (kind == BlockKind::Obs) counter.outside_window();
    } else {
      counter.block(kind, block, t);
      for (auto& out : outputs) out->block(station, kind, block);
    }
    block.Release();
  }

  void on_report(const ReportRecord& record) {
    progress.erase();
    counter.report(record);
    for (auto& out : outputs) out->report(station, record);
    report_to_stderr(record, o.log_level);
    if (control != nullptr) control->reported(record);
  }

  // The first output that failed to write, or null.
  const Output* failed() const {
    for (const auto& out : outputs)
      if (!out->ok()) return out.get();
    return nullptr;
  }
};

LRESULT host_window_proc(HWND, UINT message, WPARAM wParam, LPARAM lParam, void* context) {
  Session& s = *static_cast<Session*>(context);
  if (message == WM_DATA_BLOCK) {
    ADataBlock* block = BlockFromMessage(wParam);
    if (block != nullptr) s.on_block(*block);
  } else if (message == WM_HOST_REPORT) {
    auto* record = reinterpret_cast<PostedReport*>(lParam);
    s.on_report(*record);
    delete record;
  }
  return 0;
}

void report_fallback(const ReportRecord& record, void* context) {
  report_to_stderr(record, *static_cast<int*>(context));
}

bool is_regular_file(std::FILE* file) {
  struct stat st {};
  return fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

// The decoder's identity text, or empty while the receiver has not told it.
std::string known_identity(const char* text) {
  static const char* const kUnknown = "UNKNOWN";
  return std::strcmp(text, kUnknown) == 0 ? std::string() : std::string(text);
}

}  // namespace

void fail(const std::string& message, int code) {
  std::fprintf(stderr, "greis-host: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

void report_to_stderr(const ReportRecord& r, int level) {
  if (static_cast<int>(r.status) < level) return;
  char msg[24] = "";
  if (r.message >= 0) std::snprintf(msg, sizeof msg, " [%d]", r.message);
  std::fprintf(stderr, "%-8s %s:%d%s %s\n", status_name(static_cast<int>(r.status)), r.file, r.line, msg, r.text);
}

void add_format_output(const Options& o, OutputList& outputs) {
  // A terminal or a pipe sees each epoch as it is decoded; a file is
  // written in large pieces.
  const bool flush_each_epoch = !is_regular_file(stdout);
  if (o.format == Format::Jsonl)
    outputs.push_back(std::make_unique<JsonOutput>(stdout, flush_each_epoch, o.verbose));
  else
    outputs.push_back(std::make_unique<TextOutput>(stdout, flush_each_epoch, o.verbose, o.format == Format::Text));
}

void add_rinex_outputs(const Options& o, const RunInfo& info, OutputList& outputs) {
  if (o.rinex_dir.empty()) return;
  std::string error;
  if (!rinex::RinexFile::check_folder(o.rinex_dir, error)) fail(error, kExitWrite);
  constexpr double kLivePeriod = 3600.0;
  for (std::size_t i = 0; i < info.stations.size(); ++i) {
    rinex::Settings r;
    r.dir = o.rinex_dir;
    r.input = info.stations[i];
    r.marker = o.marker;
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
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  std::string error;
  std::FILE* commands = nullptr;
  if (!o.commands_file.empty()) {
    commands = std::fopen(o.commands_file.c_str(), "wb");
    if (commands == nullptr) fail("cannot write " + o.commands_file + ": " + std::strerror(errno), kExitUnusable);
  }

  HostApp app;  // the application object: the module reports every block to it
  Session s(o, source, outputs, control);
  s.window = CreateMessageWindow(&host_window_proc, &s);
  if (s.window == nullptr) fail("cannot create the host window", kExitUnusable);
  // A recording is bounded by the queue; a live receiver by its own rate (and
  // its control may wait for the decoding thread, which must never wait here).
  if (source.paced()) SetQueueLimit(s.window, kQueueLimit);
  int log_level = o.log_level;
  ForwardingSink sink(s.window, &report_fallback, &log_level);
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
  QzRawDecoder* raw = module.create(o.variant, factory, &host, error);
  if (raw == nullptr) fail(error, kExitUnusable);

  for (auto& out : outputs) out->begin(info);

  CommandSink command_sink(commands, source.port());
  HostTarget target(s.window);
  DecoderSettings settings(0);
  settings.source = source.server();
  settings.sink = &command_sink;
  settings.name = kSettingsName;
  settings.decoder_number = o.decoder_number_set ? o.decoder_number : -1;

  const auto started = Clock::now();
  s.progress.setup(o.progress && source.size() > 0, source.size());
  catch_stop_signals();
  // Nothing of a recording is decoded before the clients are attached; a
  // live receiver's replies are what the start-up dialogue waits for.
  if (source.paced()) source.hold();
  if (o.open_with_parameters) {
    const int number = o.decoder_number_set ? o.decoder_number
                                            : (o.variant == Variant::Full ? kFullDecoderNumber : kCompactDecoderNumber);
    raw->OpenWithParameters(source.server(), &command_sink, number, model_code(o.model), false, CString());
  } else {
    raw->Open(&settings);
  }
  raw->Attach(&target);
  if (o.sample_interval_set) raw->SetSampleInterval(o.sample_interval);
  if (o.elevation_mask_set) raw->SetElevationMask(o.elevation_mask, 0);
  source.start();
  source.resume();
  if (control != nullptr) control->started(*raw);

  // The queue is drained in batches. With nothing queued the thread waits for
  // the next message: only the first post after it began waiting wakes it
  // (later posts find no waiter), and it is back as soon as there is work.
  for (;;) {
    if (control != nullptr ? !control->running(*raw, outputs) : source.finished() && QueuedMessageCount(s.window) == 0)
      break;
    MSG msg;
    int handled = 0;
    while (handled < kBatch && PeekMessage(&msg, nullptr)) {
      DispatchMessage(&msg);
      ++handled;
    }
    if (handled > 0) s.pacing.on_message();  // the clock is read once per batch
    s.pacing.tick(s.window);
    s.progress.update(source.bytes_read(), s.last_epoch, s.blocks);
    if (s.failed() != nullptr || !command_sink.ok() || g_stop_signal != 0) break;
    if (handled > 0) continue;
    if (GetMessage(&msg, nullptr, source.paced() ? kIdleWaitMs : kLiveWaitMs)) {
      DispatchMessage(&msg);
      s.pacing.on_message();
    }
  }
  // From here on the queue is no longer drained as it fills: posts must not
  // wait for room.
  SetQueueLimit(s.window, 0);
  const int stop_signal = g_stop_signal;
  s.progress.update(source.bytes_read(), s.last_epoch, s.blocks, true);
  if (stop_signal != 0)
    s.progress.end_line();
  else
    s.progress.erase();
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();

  // What the receiver said of itself, while the decoder is still open.
  char text[kIdentityTextSize] = "";
  ReceiverInfo receiver;
  raw->GetSerialNumber(text);
  receiver.serial = known_identity(text);
  raw->GetFirmwareVersion(text);
  receiver.firmware = known_identity(text);

  // No more bytes for the decoder while Close takes it apart; a live link
  // still takes the commands of Close (the receiver's output off).
  source.stop();
  raw->Close();
  PumpMessages(nullptr);
  raw->Release();
  factory->Release();
  PumpMessages(nullptr);
  sink.detach();
  SetReportSink(previous_sink);
  SetDecoderTypeChooser(previous_chooser);
  DestroyWindow(s.window);
  // A command file that cannot be written ends the run as it is.
  if (!command_sink.ok()) fail("cannot write " + o.commands_file + ": " + command_sink.error(), kExitWrite);
  if (commands != nullptr && std::fclose(commands) != 0)
    fail("cannot write " + o.commands_file + ": " + std::strerror(errno), kExitWrite);

  RunSummary& summary = s.counter.summary();
  summary.bytes = source.bytes_read();
  summary.wall_seconds = wall;
  summary.command_bytes = command_sink.bytes();
  summary.interrupted = stop_signal != 0;
  for (const HostApp::Count& c : app.counts())
    summary.instances.push_back(InstanceCount{c.name, c.created, c.destroyed});
  receiver.type = s.counter.receiver_type();
  summary.receiver = receiver;
  s.counter.finish();
  if (!receiver.type.empty() || !receiver.serial.empty() || !receiver.firmware.empty())
    for (auto& out : outputs) out->receiver(0, receiver);
  const int code = control != nullptr ? control->finish(summary, stop_signal) : 0;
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
