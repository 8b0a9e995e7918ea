/*
 * Opens a recording or standard input as a replayed byte source, and takes in the bytes the module
 * sends back. Opening yields either a source owning its file server or null with a reason in
 * error. The sink answers server messages: it requests bytes when allowed, then drains them to the
 * live port and the optional copy file.
 */
#include "tools/greis-host/sources.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace greis_host {
namespace {

// Bytes handed to the decoder per read: large enough to keep the reader
// thread's overhead low, small enough that a pause takes effect promptly.
constexpr long kReplayChunk = 16384;
constexpr const char* kSourceName = "greis-host replay";

}  // namespace

std::unique_ptr<FileReplaySource> FileReplaySource::open(const std::string& path, std::string& error,
                                                         const std::string& prefix) {
  if (path == "-") {
    auto* server = new Simulator_File_Server(kSourceName, stdin, false, kReplayChunk);
    server->SetPrefix(prefix);
    return std::unique_ptr<FileReplaySource>(new FileReplaySource(server, -1));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Checked apart because fopen can succeed on a directory, and only the reads would then fail.
  if (S_ISDIR(st.st_mode)) {
    error = "cannot read " + path + ": it is a directory";
    return nullptr;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  auto* server = new Simulator_File_Server(kSourceName, f, true, kReplayChunk);
  server->SetPrefix(prefix);
  // A pipe or device has no meaningful st_size, so its size is -1, unknown.
  return std::unique_ptr<FileReplaySource>(
      new FileReplaySource(server, S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1));
}

FileReplaySource::~FileReplaySource() {
  server_->Stop();
  Object::Destruct(server_);
}

bool CommandSink::Send(Byte_Server& from, CL_Mesg msg) {
  if (msg == CL_MAY_REQUEST) {
    const long n = from.MinAvail(0);
    // Requests at least one byte, even when MinAvail reports none.
    from.Request(n > 0 ? n : 1);
    return true;
  }
  if (msg == CL_DATA_READY) {
    // Held for the whole drain, so two servers' commands cannot interleave.
    std::lock_guard<std::mutex> lock(mutex_);
    char chunk[1024];
    long k;
    while ((k = from.GetNBytes(chunk, sizeof chunk)) > 0) {
      bytes_ += k;
      if (port_ != nullptr) port_->write(chunk, static_cast<std::size_t>(k));
      // After the first failure the copy stops and its errno stays, while draining and counting go
      // on.
      if (file_ != nullptr && error_ == 0 &&
          std::fwrite(chunk, 1, static_cast<std::size_t>(k), file_) != static_cast<std::size_t>(k))
        error_ = errno != 0 ? errno : EIO;
    }
    if (file_ != nullptr && error_ == 0 && std::fflush(file_) != 0) error_ = errno != 0 ? errno : EIO;
    return true;
  }
  return false;
}

std::string CommandSink::error() const { return std::strerror(error_); }

}  // namespace greis_host
