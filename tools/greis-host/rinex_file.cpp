#include "tools/greis-host/rinex_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace greis_host {
namespace rinex {
namespace {

constexpr std::size_t kOutputBuffer = 1 << 20;
// Records gather in memory up to this size between two writes; finish()
// reads them back in pieces of this size too. Each write also starts the way
// to the disk of what it wrote, and on a virtual machine every request to the
// disk is dear: fewer and larger ones leave the formatting thread more of the
// cores (a quarter of this took a tenth longer for a day of records, four
// times this longer again, out of the caches).
constexpr std::size_t kRecordBuffer = 1 << 20;
constexpr const char* kGzipMode = "wb6";
constexpr std::uint64_t kAtEnd = ~std::uint64_t{0};

// Writes all of data to fd (at offset when it is not negative); 0 or the
// error.
int write_all(int fd, const char* data, std::size_t n, std::uint64_t offset = kAtEnd) {
  while (n > 0) {
    const ssize_t w = offset == kAtEnd ? ::write(fd, data, n) : ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    data += w;
    n -= static_cast<std::size_t>(w);
    if (offset != kAtEnd) offset += static_cast<std::uint64_t>(w);
  }
  return 0;
}

// Copies n bytes of in from in_offset to out at out_offset, by the kernel
// where it can; 0 or the error.
int copy_range(int in, std::uint64_t in_offset, int out, std::uint64_t out_offset, std::uint64_t n,
               std::string& scratch) {
  bool kernel_copy = true;
  while (n > 0) {
    if (kernel_copy) {
      auto from = static_cast<off_t>(in_offset);
      auto to = static_cast<off_t>(out_offset);
      const ssize_t c = ::copy_file_range(in, &from, out, &to, static_cast<std::size_t>(n), 0);
      if (c > 0) {
        in_offset += static_cast<std::uint64_t>(c);
        out_offset += static_cast<std::uint64_t>(c);
        n -= static_cast<std::uint64_t>(c);
        continue;
      }
      if (c < 0 && errno == EINTR) continue;
      // Not between these files (another file system, an older kernel):
      // through the memory instead.
      kernel_copy = false;
      continue;
    }
    scratch.resize(scratch.capacity() > 0 ? scratch.capacity() : kRecordBuffer);
    const std::size_t want = n < scratch.size() ? static_cast<std::size_t>(n) : scratch.size();
    const ssize_t r = ::pread(in, &scratch[0], want, static_cast<off_t>(in_offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      scratch.clear();
      return r < 0 ? errno : EIO;
    }
    const int e = write_all(out, scratch.data(), static_cast<std::size_t>(r), out_offset);
    if (e != 0) {
      scratch.clear();
      return e;
    }
    in_offset += static_cast<std::uint64_t>(r);
    out_offset += static_cast<std::uint64_t>(r);
    n -= static_cast<std::uint64_t>(r);
  }
  scratch.clear();
  return 0;
}

}  // namespace

// Writes full buffers of records on a thread of its own, one at a time and
// in order: the thread that formats the records goes on with the next buffer
// while the kernel copies this one.
class RinexFile::Writer {
 public:
  Writer() {
    pending_.reserve(kRecordBuffer);
    thread_ = std::thread([this] { run(); });
  }
  ~Writer() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_one();
    thread_.join();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Once the buffer before is written, takes the bytes of data to write at
  // offset of fd, leaving data an empty buffer of the same room. Answers the
  // error of a write before (handed out once), or 0; data is then kept.
  int write(int fd, std::string& data, std::uint64_t offset) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    if (error_ != 0) return std::exchange(error_, 0);
    pending_.swap(data);
    fd_ = fd;
    offset_ = offset;
    busy_ = true;
    lock.unlock();
    work_.notify_one();
    return 0;
  }
  // Waits until what was handed over is written: 0 or the first error
  // (handed out once).
  int wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    return std::exchange(error_, 0);
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return busy_ || stop_; });
      if (!busy_) return;
      // The buffer, the file and the offset stay as they are while busy_.
      lock.unlock();
      const int e = write_all(fd_, pending_.data(), pending_.size(), offset_);
      // The way to the disk started now leaves less for the flush that
      // completes the file (an error here shows there).
      if (e == 0)
        ::sync_file_range(fd_, static_cast<off_t>(offset_), static_cast<off_t>(pending_.size()), SYNC_FILE_RANGE_WRITE);
      pending_.clear();
      lock.lock();
      if (error_ == 0) error_ = e;
      busy_ = false;
      // Woken after the unlock, the waiting thread finds the lock free.
      lock.unlock();
      done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, done_;
  bool busy_ = false, stop_ = false;
  int error_ = 0;
  std::string pending_;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::thread thread_;
};

// The output of finish(): plain or gzip-compressed, through a buffer.
class RinexFile::Sink {
 public:
  Sink(int fd, bool gzip, std::string& buffer) : fd_(fd), buffer_(buffer) {
    if (gzip) {
      const int copy = ::dup(fd);
      gz_ = copy >= 0 ? gzdopen(copy, kGzipMode) : nullptr;
      if (gz_ == nullptr) {
        if (copy >= 0) ::close(copy);
        ok_ = false;
        err_ = ENOMEM;
      }
    }
    buffer_.clear();
    buffer_.reserve(kOutputBuffer);
  }
  bool write(const char* data, std::size_t n) {
    if (buffer_.size() + n > kOutputBuffer) flush_buffer();
    buffer_.append(data, n);
    return ok_;
  }
  // Appends n bytes of the file in_fd from offset on; plain output only.
  bool copy_from(int in_fd, std::uint64_t offset, std::uint64_t n, std::string& scratch) {
    flush_buffer();
    if (!ok_) return false;
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    const int e = end < 0 ? errno : copy_range(in_fd, offset, fd_, static_cast<std::uint64_t>(end), n, scratch);
    if (e != 0) {
      ok_ = false;
      err_ = e;
    }
    return ok_;
  }
  // Everything written and on the disk.
  bool close() {
    flush_buffer();
    if (gz_ != nullptr) {
      const int rc = gzclose(gz_);
      gz_ = nullptr;
      if (rc != Z_OK && ok_) {
        ok_ = false;
        err_ = rc == Z_ERRNO ? errno : EIO;
      }
    }
    if (ok_ && ::fsync(fd_) != 0) {
      ok_ = false;
      err_ = errno;
    }
    return ok_;
  }
  ~Sink() {
    if (gz_ != nullptr) gzclose(gz_);
  }
  bool ok() const { return ok_; }
  int err() const { return err_; }

 private:
  void flush_buffer() {
    if (!ok_ || buffer_.empty()) {
      buffer_.clear();
      return;
    }
    if (gz_ != nullptr) {
      const int n = gzwrite(gz_, buffer_.data(), static_cast<unsigned>(buffer_.size()));
      if (n != static_cast<int>(buffer_.size())) {
        int zerr = Z_OK;
        gzerror(gz_, &zerr);
        ok_ = false;
        err_ = zerr == Z_ERRNO ? errno : EIO;
      }
    } else {
      const int e = write_all(fd_, buffer_.data(), buffer_.size());
      if (e != 0) {
        ok_ = false;
        err_ = e;
      }
    }
    buffer_.clear();
  }

  int fd_;
  std::string& buffer_;
  gzFile gz_ = nullptr;
  bool ok_ = true;
  int err_ = 0;
};

RinexFile::RinexFile(std::string dir, std::string tag) : dir_(std::move(dir)) {
  const std::string stem = dir_ + "/." + tag + "-" + std::to_string(::getpid());
  body_path_ = stem + ".records";
  part_path_ = stem + ".part";
}

RinexFile::~RinexFile() { discard(); }

bool RinexFile::fail(const std::string& path, int err) {
  error_ = (path == dir_ ? "cannot write to " : "cannot write ") + path + ": " + std::strerror(err);
  return false;
}

bool RinexFile::check_folder(const std::string& dir, std::string& error) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    error = "cannot write to " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "cannot write to " + dir + ": not a folder";
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write to " + dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool RinexFile::open() {
  if (body_ >= 0) return true;
  body_ = ::open(body_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (body_ < 0) return fail(dir_, errno);
  room_ = moved_ = 0;
  flushed_ = 0;
  buffer_.clear();
  buffer_.reserve(kRecordBuffer);
  return true;
}

bool RinexFile::set_header_size(std::uint64_t n) {
  if (body_ < 0 || n == room_) return true;
  if (flushed_ == 0) {
    room_ = n;
    return true;
  }
  // The records on the disk move to a new temporary file behind the new
  // room, as long as what moved before is not more than they are now: all
  // moves together stay below twice the file. Beyond that the records stay
  // where they are and finish() copies them.
  if (moved_ > flushed_) return true;
  if (!drain()) return false;
  moved_ += flushed_;
  const std::string moved = body_path_ + ".moved";
  const int fd = ::open(moved.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(dir_, errno);
  int e = copy_range(body_, room_, fd, n, flushed_, out_);
  if (e == 0 && std::rename(moved.c_str(), body_path_.c_str()) != 0) e = errno;
  if (e != 0) {
    ::close(fd);
    ::unlink(moved.c_str());
    return fail(dir_, e);
  }
  ::close(body_);
  body_ = fd;
  room_ = n;
  return true;
}

bool RinexFile::flush() {
  if (buffer_.empty()) return true;
  const std::uint64_t offset = room_ + flushed_;
  flushed_ += buffer_.size();
  if (writer_ == nullptr) {
    try {
      writer_ = std::make_unique<Writer>();
    } catch (const std::system_error&) {
      // No thread to be had: the records are written here.
    }
  }
  int e = 0;
  if (writer_ != nullptr) {
    e = writer_->write(body_, buffer_, offset);
  } else {
    e = write_all(body_, buffer_.data(), buffer_.size(), offset);
  }
  buffer_.clear();
  return e == 0 || fail(dir_, e);
}

bool RinexFile::drain() {
  const int e = writer_ != nullptr ? writer_->wait() : 0;
  return e == 0 || fail(dir_, e);
}

bool RinexFile::write(const char* data, std::size_t n) {
  if (body_ < 0) return false;
  if (buffer_.size() + n > kRecordBuffer && !flush()) return false;
  if (n > kRecordBuffer) {
    if (!drain()) return false;
    const int e = write_all(body_, data, n, room_ + flushed_);
    if (e != 0) return fail(dir_, e);
    flushed_ += n;
    return true;
  }
  buffer_.append(data, n);
  return true;
}

bool RinexFile::copy_records(Sink& sink, bool gzip, LineFilter* filter, int& err) {
  if (filter == nullptr && !gzip) return sink.copy_from(body_, room_, flushed_, buffer_);
  // Read back in pieces; a line cut by the end of a piece moves to the start
  // of the next.
  std::uint64_t offset = 0;   // of buffer_[0] among the records
  std::uint64_t read_to = 0;  // records read so far
  buffer_.clear();
  while (sink.ok()) {
    const std::size_t kept = buffer_.size();
    buffer_.resize(kRecordBuffer > kept ? kRecordBuffer : kept + kRecordBuffer);
    const ssize_t r = read_to < flushed_
                          ? ::pread(body_, &buffer_[kept], buffer_.size() - kept, static_cast<off_t>(room_ + read_to))
                          : 0;
    if (r < 0 && errno == EINTR) {
      buffer_.resize(kept);
      continue;
    }
    if (r < 0) {
      err = errno;
      buffer_.clear();
      return false;
    }
    buffer_.resize(kept + static_cast<std::size_t>(r));
    read_to += static_cast<std::uint64_t>(r);
    const bool at_end = r == 0 || read_to >= flushed_;
    const char* p = buffer_.data();
    const char* end = p + buffer_.size();
    if (filter == nullptr) {
      sink.write(p, buffer_.size());
      offset += buffer_.size();
      p = end;
    }
    while (p < end && sink.ok()) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl == nullptr && !at_end) break;
      const std::size_t n = static_cast<std::size_t>((nl != nullptr ? nl : end) - p);
      filter->filter(p, n, offset + static_cast<std::uint64_t>(p - buffer_.data()), filtered_);
      filtered_.push_back('\n');
      sink.write(filtered_.data(), filtered_.size());
      p += nl != nullptr ? n + 1 : n;
    }
    const std::size_t used = static_cast<std::size_t>(p - buffer_.data());
    offset += used;
    buffer_.erase(0, used);
    if (at_end) break;
  }
  buffer_.clear();
  return sink.ok();
}

bool RinexFile::finish(const std::string& name, const std::string& header, LineFilter* filter, bool gzip) {
  if (body_ < 0 && !open()) return false;
  if (!flush() || !drain()) {
    discard();
    return false;
  }
  const std::string target = dir_ + "/" + name;
  if (!gzip && filter == nullptr && header.size() == room_) return finish_in_place(target, header);
  const int fd = ::open(part_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    discard();
    return fail(target, err);
  }
  bool ok = true;
  int err = 0;
  {
    Sink sink(fd, gzip, out_);
    ok = sink.write(header.data(), header.size()) && copy_records(sink, gzip, filter, err);
    if (!sink.close() && ok) ok = false;
    if (err == 0) err = sink.err() != 0 ? sink.err() : EIO;
  }
  // The output buffer is needed only while a file is completed: a run of
  // many stations does not keep one per file.
  std::string().swap(out_);
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(part_path_.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(part_path_.c_str());
    discard();
    return fail(target, err);
  }
  sync_folder();
  discard();
  return true;
}

bool RinexFile::finish_in_place(const std::string& target, const std::string& header) {
  int err = write_all(body_, header.data(), header.size(), 0);
  if (err == 0 && ::fsync(body_) != 0) err = errno;
  if (err == 0 && std::rename(body_path_.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    discard();
    return fail(target, err);
  }
  ::close(body_);
  body_ = -1;
  room_ = flushed_ = 0;
  sync_folder();
  return true;
}

void RinexFile::sync_folder() {
  // A rename reaches the disk with the folder.
  const int dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

void RinexFile::discard() {
  if (body_ < 0) return;
  // Not closed under a write in progress (its error, if any, no longer
  // matters).
  if (writer_ != nullptr) writer_->wait();
  ::close(body_);
  body_ = -1;
  room_ = flushed_ = 0;
  buffer_.clear();
  ::unlink(body_path_.c_str());
}

}  // namespace rinex
}  // namespace greis_host
