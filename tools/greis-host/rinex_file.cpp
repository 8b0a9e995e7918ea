#include "tools/greis-host/rinex_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace greis_host {
namespace rinex {
namespace {

constexpr std::size_t kOutputBuffer = 1 << 20;
// Records gather in memory up to this size between two writes; finish()
// reads them back in pieces of this size too.
constexpr std::size_t kRecordBuffer = 256 << 10;
constexpr const char* kGzipMode = "wb6";

// Writes all of data to fd; 0 or the error.
int write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace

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
  // Appends n bytes of the file in_fd from offset on; plain output only. The
  // kernel copies them where it can.
  bool copy_from(int in_fd, std::uint64_t offset, std::uint64_t n, std::string& scratch) {
    flush_buffer();
    bool kernel_copy = true;
    while (ok_ && n > 0) {
      if (kernel_copy) {
        auto in_offset = static_cast<off_t>(offset);
        const ssize_t c = ::copy_file_range(in_fd, &in_offset, fd_, nullptr, static_cast<std::size_t>(n), 0);
        if (c > 0) {
          offset += static_cast<std::uint64_t>(c);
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
      const ssize_t r = ::pread(in_fd, &scratch[0], want, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ok_ = false;
        err_ = r < 0 ? errno : EIO;
        break;
      }
      const int e = write_all(fd_, scratch.data(), static_cast<std::size_t>(r));
      if (e != 0) {
        ok_ = false;
        err_ = e;
      }
      offset += static_cast<std::uint64_t>(r);
      n -= static_cast<std::uint64_t>(r);
    }
    scratch.clear();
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
  flushed_ = 0;
  buffer_.clear();
  buffer_.reserve(kRecordBuffer);
  return true;
}

bool RinexFile::flush() {
  if (buffer_.empty()) return true;
  const int e = write_all(body_, buffer_.data(), buffer_.size());
  flushed_ += buffer_.size();
  buffer_.clear();
  return e == 0 || fail(dir_, e);
}

bool RinexFile::write(const char* data, std::size_t n) {
  if (body_ < 0) return false;
  if (buffer_.size() + n > kRecordBuffer && !flush()) return false;
  if (n > kRecordBuffer) {
    const int e = write_all(body_, data, n);
    if (e != 0) return fail(dir_, e);
    flushed_ += n;
    return true;
  }
  buffer_.append(data, n);
  return true;
}

bool RinexFile::copy_records(Sink& sink, bool gzip, LineFilter* filter, int& err) {
  if (filter == nullptr && !gzip) return sink.copy_from(body_, 0, flushed_, buffer_);
  // Read back in pieces; a line cut by the end of a piece moves to the start
  // of the next.
  std::uint64_t offset = 0;   // of buffer_[0] among the records
  std::uint64_t read_to = 0;  // records read so far
  buffer_.clear();
  while (sink.ok()) {
    const std::size_t kept = buffer_.size();
    buffer_.resize(kRecordBuffer > kept ? kRecordBuffer : kept + kRecordBuffer);
    const ssize_t r =
        read_to < flushed_ ? ::pread(body_, &buffer_[kept], buffer_.size() - kept, static_cast<off_t>(read_to)) : 0;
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
  if (!flush()) {
    discard();
    return false;
  }
  const std::string target = dir_ + "/" + name;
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
  // The rename itself reaches the disk with the folder.
  const int dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  discard();
  return true;
}

void RinexFile::discard() {
  if (body_ < 0) return;
  ::close(body_);
  body_ = -1;
  flushed_ = 0;
  buffer_.clear();
  ::unlink(body_path_.c_str());
}

}  // namespace rinex
}  // namespace greis_host
