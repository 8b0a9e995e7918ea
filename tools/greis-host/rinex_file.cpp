#include "tools/greis-host/rinex_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace greis_host {
namespace rinex {
namespace {

constexpr std::size_t kLineCapacity = 4096;  // far above the longest record line
constexpr std::size_t kOutputBuffer = 1 << 20;
constexpr std::size_t kRecordBuffer = 1 << 20;
constexpr const char* kGzipMode = "wb6";

// The output of finish(): plain or gzip-compressed, through a buffer.
class Sink {
 public:
  Sink(int fd, bool gzip) : fd_(fd) {
    if (gzip) {
      const int copy = ::dup(fd);
      gz_ = copy >= 0 ? gzdopen(copy, kGzipMode) : nullptr;
      if (gz_ == nullptr) {
        if (copy >= 0) ::close(copy);
        ok_ = false;
        err_ = ENOMEM;
      }
    }
    buffer_.reserve(kOutputBuffer);
  }
  bool write(const char* data, std::size_t n) {
    if (buffer_.size() + n > kOutputBuffer) flush_buffer();
    buffer_.append(data, n);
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
      const char* p = buffer_.data();
      std::size_t left = buffer_.size();
      while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ok_ = false;
          err_ = n < 0 ? errno : EIO;
          break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    buffer_.clear();
  }

  int fd_;
  gzFile gz_ = nullptr;
  std::string buffer_;
  bool ok_ = true;
  int err_ = 0;
};

}  // namespace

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
  if (body_ != nullptr) return true;
  body_ = std::fopen(body_path_.c_str(), "w+b");
  if (body_ == nullptr) return fail(dir_, errno);
  // An epoch is a few KB: written and read back in large pieces.
  std::setvbuf(body_, nullptr, _IOFBF, kRecordBuffer);
  return true;
}

bool RinexFile::write(const char* data, std::size_t n) {
  if (body_ == nullptr) return false;
  if (std::fwrite(data, 1, n, body_) != n) return fail(dir_, errno != 0 ? errno : EIO);
  return true;
}

bool RinexFile::finish(const std::string& name, const std::string& header, LineFilter* filter, bool gzip) {
  if (body_ == nullptr && !open()) return false;
  errno = 0;
  if (std::fflush(body_) != 0 || std::fseek(body_, 0, SEEK_SET) != 0) {
    const int err = errno != 0 ? errno : EIO;
    discard();
    return fail(dir_, err);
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
    Sink sink(fd, gzip);
    ok = sink.write(header.data(), header.size());
    char line[kLineCapacity];
    std::string filtered;
    while (ok && std::fgets(line, sizeof line, body_) != nullptr) {
      std::size_t n = std::strlen(line);
      if (filter == nullptr) {
        ok = sink.write(line, n);
        continue;
      }
      if (n > 0 && line[n - 1] == '\n') --n;
      filter->filter(line, n, filtered);
      filtered.push_back('\n');
      ok = sink.write(filtered.data(), filtered.size());
    }
    if (ok && std::ferror(body_)) {
      ok = false;
      err = EIO;
    }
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
  if (body_ == nullptr) return;
  std::fclose(body_);
  body_ = nullptr;
  ::unlink(body_path_.c_str());
}

}  // namespace rinex
}  // namespace greis_host
