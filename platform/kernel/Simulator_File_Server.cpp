#include "platform/kernel/Byte_Server.h"
#include "platform/window/cpu_pause.h"
#include "platform/window/win_services.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {
constexpr long kMinChunk = 1;
// The line named in the report of a file that cannot be opened.
constexpr int kLineCannotOpen = 24;
// How long a read from a stream waits for bytes before it looks at Stop().
constexpr int kStreamWaitMs = 100;
// A regular file is read this much at a time and handed on a chunk at a
// time from there: a system call per chunk cost the reader thread more than
// the bytes did.
constexpr std::size_t kFileReadAhead = std::size_t{256} << 10;

// How long a paused reader stays awake for the release before it sleeps,
// and how often it looks at the clock meanwhile.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);
constexpr int kSpinsPerClockRead = 64;

// Reader threads replaying now, in the whole process.
std::atomic<int> replaying_readers{0};
struct ReaderCount {
  ReaderCount() { replaying_readers.fetch_add(1, std::memory_order_relaxed); }
  ~ReaderCount() { replaying_readers.fetch_sub(1, std::memory_order_relaxed); }
  ReaderCount(const ReaderCount&) = delete;
  ReaderCount& operator=(const ReaderCount&) = delete;
};

bool is_stream(std::FILE* file) {
  struct stat st {};
  return file != nullptr && fstat(fileno(file), &st) == 0 && !S_ISREG(st.st_mode);
}
}  // namespace

Simulator_File_Server::Simulator_File_Server(const char* name, const char* path, long chunk)
    : Simulator_File_Server(name, static_cast<std::FILE*>(nullptr), true, chunk) {
  if (path) file_ = std::fopen(path, "rb");
  stream_ = is_stream(file_);
  if (!file_)
    Error_Handler::Set("KERNEL\\Simulator_File_Server", kLineCannotOpen)
        .Print_Out(ST_ERROR, ERR_STREAM, "%s: cannot open the file \"%s\"", GetName(), path ? path : "(null)");
}

Simulator_File_Server::Simulator_File_Server(const char* name, std::FILE* stream, bool own, long chunk)
    : Byte_Server(name),
      file_(stream),
      own_(own),
      chunk_(chunk < kMinChunk ? kMinChunk : chunk),
      enabled_(true),
      stop_(false),
      reached_end_(false),
      bytes_read_(0) {
  stream_ = is_stream(file_);
  if (chunk_ > Capacity()) chunk_ = Capacity();
  chunk_buffer_.reset(new unsigned char[static_cast<std::size_t>(chunk_)]);
}

Simulator_File_Server::~Simulator_File_Server() {
  Stop();
  if (reader_.joinable()) reader_.detach();  // destroyed on its own reader thread
  if (file_ && own_) std::fclose(file_);
  file_ = nullptr;
}

const char* Simulator_File_Server::ClassName() { return "Simulator_File_Server"; }

bool Simulator_File_Server::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Byte_Server::IsInheritedFrom(class_name);
}

void Simulator_File_Server::Enable() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    enabled_ = true;
    update_pause();
  }
  state_changed_.notify_all();
}

void Simulator_File_Server::Disable() {
  // Only a flag: the delivery loop stops after the current request, also
  // when this is called from the client on the reader thread.
  std::lock_guard<std::mutex> lock(state_mutex_);
  enabled_ = false;
  update_pause();
}

void Simulator_File_Server::Stop() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stop_ = true;
    update_pause();
  }
  state_changed_.notify_all();
  std::lock_guard<std::mutex> lock(start_mutex_);
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

bool Simulator_File_Server::Work() {
  if (!file_) return false;
  std::lock_guard<std::mutex> lock(start_mutex_);
  if (!reader_.joinable() && !reached_end_.load() && !stop_.load())
    reader_ = std::thread(&Simulator_File_Server::reader_loop, this);
  return true;
}

void Simulator_File_Server::mark_end() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    reached_end_ = true;
  }
  state_changed_.notify_all();
}

bool Simulator_File_Server::step() {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  // Bytes left from before a pause go first.
  Deliver(false);
  if (ShouldPause()) return true;
  if (InputEnded()) {
    mark_end();
    return false;
  }
  const long room = Space();
  if (room == 0) return true;  // the client has not taken what is there yet
  const long want = room < chunk_ ? room : chunk_;
  if (prefix_used_ < prefix_.size()) {
    const std::size_t n = std::min(prefix_.size() - prefix_used_, static_cast<std::size_t>(want));
    Append(prefix_.data() + prefix_used_, static_cast<long>(n));
    prefix_used_ += n;
    Deliver(false);
    return true;
  }
  std::size_t got = 0;
  const unsigned char* bytes = read_some(static_cast<std::size_t>(want), got);
  if (got > 0) {
    Append(bytes, static_cast<long>(got));
    bytes_read_ += static_cast<long long>(got);
  }
  Deliver(false);
  if (InputEnded() && !ShouldPause()) {
    mark_end();
    return false;
  }
  return true;
}

const unsigned char* Simulator_File_Server::read_some(std::size_t want, std::size_t& got) {
  got = 0;
  if (!stream_) {
    if (ahead_used_ == ahead_size_ && !file_done_) {
      if (!ahead_) ahead_.reset(new unsigned char[kFileReadAhead]);
      ahead_size_ = std::fread(ahead_.get(), 1, kFileReadAhead, file_);
      ahead_used_ = 0;
      if (ahead_size_ < kFileReadAhead && (std::feof(file_) || std::ferror(file_))) file_done_ = true;
    }
    const unsigned char* from = ahead_.get() + ahead_used_;
    got = std::min(want, ahead_size_ - ahead_used_);
    ahead_used_ += got;
    if (file_done_ && ahead_used_ == ahead_size_) SetEnded(true);
    return from;
  }
  unsigned char* into = chunk_buffer_.get();
  const int fd = fileno(file_);
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, kStreamWaitMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return into;
  const ssize_t n = ready > 0 ? ::read(fd, into, want) : -1;
  if (n > 0) {
    got = static_cast<std::size_t>(n);
    return into;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return into;
  SetEnded(true);  // the end of the stream, or an error that ends it
  return into;
}

void Simulator_File_Server::spin_while_paused() const {
  // A replay that runs ahead of its host is held at every release time and
  // let go a few microseconds later, hundreds of times a second: going to
  // sleep and being woken costs more than that wait (tens of microseconds in
  // a virtual machine). So a pause is first waited out awake for a while;
  // the host's pauses that last longer (a paced replay) then sleep. Only a
  // lone replay does so: with several at once, the time one spends awake is
  // taken from the others.
  if (replaying_readers.load(std::memory_order_relaxed) > 1) return;
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  for (int i = 1; !enabled_.load(std::memory_order_relaxed) && !stop_.load(std::memory_order_relaxed); ++i) {
    cpu_pause();
    if (i % kSpinsPerClockRead == 0 && std::chrono::steady_clock::now() >= until) return;
  }
}

void Simulator_File_Server::reader_loop() {
  const ReaderCount counted;
  while (!stop_.load()) {
    // A paused replay waits for the host, which may be pausing itself
    // between batches of messages: it is told at once that what this
    // thread posted is there.
    if (!enabled_.load()) {
      WakeMessageWaiters();
      spin_while_paused();
    }
    {
      std::unique_lock<std::mutex> lock(state_mutex_);
      waiting_for_enable_ = !enabled_.load() && !stop_.load();
      state_changed_.wait(lock, [this] { return enabled_.load() || stop_.load(); });
      waiting_for_enable_ = false;
    }
    if (stop_.load()) break;
    const long before = Buffered();
    if (!step()) break;
    if (Space() == 0 && Buffered() >= before) {
      // Full and nothing taken: wait a little instead of spinning.
      std::unique_lock<std::mutex> lock(state_mutex_);
      state_changed_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_.load(); });
    }
  }
}

bool Simulator_File_Server::Run() {
  if (!file_) return false;
  {
    std::lock_guard<std::mutex> lock(start_mutex_);
    if (reader_.joinable()) return false;  // the reader thread replays already
  }
  while (!stop_.load() && enabled_.load()) {
    const long before = Buffered();
    if (!step()) return true;
    if (Space() == 0 && Buffered() >= before) return false;  // the client takes nothing more
  }
  return reached_end_.load();
}

bool Simulator_File_Server::WaitForEnd(long timeout_ms) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  if (timeout_ms < 0) {
    state_changed_.wait(lock, [this] { return reached_end_.load() || stop_.load(); });
  } else {
    state_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [this] { return reached_end_.load() || stop_.load(); });
  }
  return reached_end_.load();
}
