#include "tools/greis-host/replay.h"

#include "blocks/base/delivery.h"
#include "platform/host/select_decoder_type.h"
#include "platform/kernel/SynchronReceiverSimulator.h"
#include "platform/window/win_services.h"
#include "tools/greis-host/host_env.h"
#include "tools/greis-host/module_loader.h"
#include "tools/greis-host/out_buffer.h"
#include "tools/greis-host/printer.h"
#include "tools/greis-host/sources.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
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
// Above this many queued messages the source is held until the queue has
// drained below the low mark: memory stays flat whatever the input holds.
constexpr int kQueueHigh = 8192;
constexpr int kQueueLow = 1024;
// Without a message for this long while the source waits for a release time,
// the release time is moved on (a release may cross the pause it should end).
constexpr auto kStallNudge = std::chrono::milliseconds(20);
constexpr int kBatch = 512;
constexpr auto kIdleSleep = std::chrono::microseconds(500);
// Free memory at the top of a heap is given back to the system only above
// this. The blocks in flight between the decoding thread and this one come
// and go by the hundred KB every millisecond; with the allocator's default
// (128 KB) each round trip was given back and faulted in again, page by page,
// on the decoding thread. What is in flight is bounded by the pacing lead
// (a few MB), so peak memory stays as flat as before.
constexpr int kTrimThreshold = 16 << 20;

[[noreturn]] void die(const std::string& message, int code) {
  std::fprintf(stderr, "greis-host: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

int model_code(Model m) {
  switch (m) {
    case Model::Legacy: return RECEIVER_MODEL_LEGACY;
    case Model::Regency: return RECEIVER_MODEL_REGENCY;
    case Model::Odyssey: return RECEIVER_MODEL_ODYSSEY;
    default: return -1;
  }
}

// A numbered prompt on the terminal; -1 (cancel) without one.
int ask_on_terminal(const char* title, const std::vector<DecoderTypeEntry>& entries) {
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return -1;
  std::fprintf(tty, "Receiver model for %s:\n", title && *title ? title : "the receiver");
  for (std::size_t i = 0; i < entries.size(); ++i) std::fprintf(tty, "  %zu  %s\n", i + 1, entries[i].text.GetString());
  std::fprintf(tty, "  0  cancel\nchoice: ");
  std::fflush(tty);
  char line[64] = "";
  int answer = -1;
  if (std::fgets(line, sizeof line, tty) != nullptr) {
    char* end = nullptr;
    const long n = std::strtol(line, &end, 10);
    if (end != line && n >= 1 && n <= static_cast<long>(entries.size())) answer = static_cast<int>(n - 1);
  }
  std::fclose(tty);
  return answer;
}

class Progress {
 public:
  void setup(bool wanted, long long size) {
    enabled_ = wanted && size > 0 && isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO);
    size_ = size;
  }
  void update(long long bytes, bool force = false) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (!force && visible_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double f = std::min(1.0, static_cast<double>(bytes) / static_cast<double>(size_));
    const int width = 40, full = static_cast<int>(f * width);
    char bar[width + 1];
    for (int i = 0; i < width; ++i) bar[i] = i < full ? '#' : '.';
    bar[width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f MB", bar, static_cast<int>(f * 100.0), static_cast<double>(bytes) / 1e6);
    std::fflush(stderr);
    visible_ = true;
  }
  void erase() {
    if (!visible_) return;
    std::fputs("\r\033[K", stderr);
    visible_ = false;
  }

 private:
  bool enabled_ = false;
  bool visible_ = false;
  long long size_ = 0;
  Clock::time_point last_{};
};

struct Session {
  Session(const Options& opt, std::FILE* out_file)
      : o(opt), out(out_file, isatty(fileno(out_file)) ? 1 : 1 << 16), printer(opt, out) {}

  const Options& o;
  OutBuffer out;
  Printer printer;
  Progress progress;
  InputSource* source = nullptr;
  HWND window = nullptr;
  Clock::time_point last_message = Clock::now();
  // Pacing.
  double release = 0.0;
  double last_epoch = -1.0;
  double interval = 1.0;
  bool have_first = false;
  double first_epoch = 0.0;
  Clock::time_point first_wall{};
  bool guard = false;

  void release_to(double t) {
    if (t <= release) return;
    release = t;
    SynchronReceiverSimulator::ReleaseAll(Gps_Time(t));
  }

  void on_epoch(double t) {
    if (last_epoch >= 0.0 && t > last_epoch) interval = t - last_epoch;
    last_epoch = t;
    if (!have_first) {
      have_first = true;
      first_epoch = t;
      first_wall = Clock::now();
    }
    // Moved on in steps of half the lead, not at every epoch: each move
    // wakes the decoding thread.
    if (o.speed <= 0.0 && t + 0.5 * kLeadEpochs * interval > release) release_to(t + kLeadEpochs * interval);
  }

  void tick() {
    const auto now = Clock::now();
    if (o.speed > 0.0 && have_first) {
      const double elapsed = std::chrono::duration<double>(now - first_wall).count();
      release_to(first_epoch + o.speed * elapsed);
    }
    const int queued = QueuedMessageCount(window);
    if (!guard && queued > kQueueHigh) {
      guard = true;
      source->hold();
    } else if (guard && queued < kQueueLow) {
      guard = false;
      source->resume();
    }
    if (o.speed <= 0.0 && !guard && queued == 0 && source->held() && !source->finished() &&
        now - last_message > kStallNudge) {
      release_to(std::max(release, last_epoch) + kLeadEpochs * interval);
      last_message = now;
    }
    progress.update(source->bytes_read());
  }
};

LRESULT host_window_proc(HWND, UINT message, WPARAM wParam, LPARAM lParam, void* context) {
  Session& s = *static_cast<Session*>(context);
  s.last_message = Clock::now();
  if (message == WM_DATA_BLOCK) {
    ADataBlock* block = BlockFromMessage(wParam);
    if (block != nullptr) {
      const double t = s.printer.block(block);
      block->Release();
      if (t >= 0.0) s.on_epoch(t);
    }
  } else if (message == WM_HOST_REPORT) {
    auto* record = reinterpret_cast<ReportRecord*>(lParam);
    s.progress.erase();
    s.printer.report(*record);
    delete record;
  }
  return 0;
}

void report_fallback(const ReportRecord& record, void* context) {
  Printer::report_to_stderr(record, *static_cast<int*>(context));
}

void print_summary(Session& s, const HostApp& app, double wall_seconds, long long bytes, long long command_bytes) {
  OutBuffer& o = s.out;
  const Printer::Counts& c = s.printer.counts();
  o.raw("summary").end_line();
  o.printf("  input      %lld bytes in %.3f s", bytes, wall_seconds);
  if (wall_seconds > 0.0) o.printf(" (%.1f MB/s)", static_cast<double>(bytes) / 1e6 / wall_seconds);
  o.end_line();
  o.printf("  epochs     %lld delivered, %lld discarded", c.epochs, c.discarded);
  if (c.epochs > 0)
    o.printf("; %s to %s GPS (%.3f s)", gps_calendar(c.first_epoch).c_str(), gps_calendar(c.last_epoch).c_str(),
             c.last_epoch - c.first_epoch);
  o.end_line();
  o.raw("  blocks    ");
  if (c.blocks.empty()) o.raw(" none");
  bool first = true;
  for (const auto& kv : c.blocks) {
    o.printf("%s %s %lld", first ? "" : ",", kv.first.c_str(), kv.second);
    first = false;
  }
  o.end_line();
  o.raw("  instances ");
  const auto counts = app.counts();
  if (counts.empty()) o.raw(" none");
  first = true;
  for (const auto& k : counts) {
    o.printf("%s %s %lld created %lld destroyed", first ? "" : ",", k.name.c_str(), k.created, k.destroyed);
    first = false;
  }
  o.end_line();
  o.printf("  reports    %lld", c.report_total);
  first = true;
  for (const auto& kv : c.reports) {
    if (kv.first < 0)
      o.printf("%s without number x%lld", first ? ":" : ",", kv.second);
    else
      o.printf("%s %d x%lld", first ? ":" : ",", kv.first, kv.second);
    first = false;
  }
  o.end_line();
  o.printf("  commands   %lld bytes to the receiver", command_bytes);
  o.end_line();
}

}  // namespace

int run_replay(const Options& o) {
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  std::string error;
  std::unique_ptr<FileReplaySource> source = FileReplaySource::open(o.input, error);
  if (!source) die(error, 3);
  std::FILE* commands = nullptr;
  if (!o.commands_file.empty()) {
    commands = std::fopen(o.commands_file.c_str(), "wb");
    if (commands == nullptr) die("cannot write " + o.commands_file + ": " + std::strerror(errno), 3);
  }

  HostApp app;  // the application object: the module reports every block to it
  Session s(o, stdout);
  s.source = source.get();
  s.window = CreateMessageWindow(&host_window_proc, &s);
  if (s.window == nullptr) die("cannot create the host window", 3);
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
  if (!module.load(o.module.empty() ? default_module_path() : o.module, &host, error)) die(error, 3);
  QzDecoderFactory* factory = host.manager().factory();
  if (factory == nullptr) die("the module registered no factory", 3);
  QzRawDecoder* raw = module.create(o.variant, factory, &host, error);
  if (raw == nullptr) die(error, 3);

  CommandSink command_sink(commands);
  HostTarget target(s.window);
  DecoderSettings settings(0);
  settings.source = source->server();
  settings.sink = &command_sink;
  settings.name = kSettingsName;
  settings.decoder_number = o.decoder_number_set ? o.decoder_number : -1;

  const auto started = Clock::now();
  s.progress.setup(o.progress && o.input != "-", source->size());
  // Nothing is decoded before the clients are attached.
  source->hold();
  if (o.open_with_parameters) {
    const int number = o.decoder_number_set ? o.decoder_number : (o.variant == Variant::Full ? 80 : 81);
    raw->OpenWithParameters(source->server(), &command_sink, number, model_code(o.model), false, CString());
  } else {
    raw->Open(&settings);
  }
  raw->Attach(&target);
  if (o.sample_interval_set) raw->SetSampleInterval(o.sample_interval);
  if (o.elevation_mask_set) raw->SetElevationMask(o.elevation_mask, 0);
  source->start();
  source->resume();

  // The queue is drained in batches; between batches the thread sleeps
  // instead of waiting on the queue, so that posting a block does not wake it
  // each time (a wake-up costs the decoding thread more than the block).
  while (!(source->finished() && QueuedMessageCount(s.window) == 0)) {
    MSG msg;
    int handled = 0;
    while (handled < kBatch && PeekMessage(&msg, nullptr)) {
      DispatchMessage(&msg);
      ++handled;
    }
    s.tick();
    if (!s.out.ok()) break;
    if (handled == 0) std::this_thread::sleep_for(kIdleSleep);
  }
  s.progress.update(source->bytes_read(), true);
  s.progress.erase();
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();

  source->stop();
  raw->Close();
  PumpMessages(nullptr);
  raw->Release();
  factory->Release();
  PumpMessages(nullptr);
  sink.detach();
  SetReportSink(previous_sink);
  SetDecoderTypeChooser(previous_chooser);
  DestroyWindow(s.window);

  if (o.format == Format::Text) print_summary(s, app, wall, source->bytes_read(), command_sink.bytes());
  const bool written = s.out.flush();
  if (commands != nullptr && std::fclose(commands) != 0) die("cannot write " + o.commands_file, 4);
  source.reset();
  module.unload();
  if (!written) die("cannot write the output", 4);
  return 0;
}

}  // namespace greis_host
