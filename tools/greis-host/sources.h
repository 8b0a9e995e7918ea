// Where the receiver's bytes come from and where the module's commands go.
// A replayed file is one source; a live receiver (serial line, TCP) is another
// InputSource over its own Byte_Server (links/link_server.h).
#pragma once

#include "platform/kernel/Byte_Server.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace greis_host {

class CommandPort;

class InputSource {
 public:
  virtual ~InputSource() = default;
  virtual Byte_Server* server() = 0;
  // Keep bytes back until resume(), also once the server's reader is started.
  virtual void hold() = 0;
  virtual void resume() = 0;
  virtual bool held() const = 0;
  // Starts delivery (what Open does by itself through the server's Work).
  virtual void start() = 0;
  // Every byte was read and handed on.
  virtual bool finished() const = 0;
  // Stops delivery for good and waits for the reader.
  virtual void stop() = 0;
  virtual long long bytes_read() const = 0;
  virtual long long size() const = 0;  // -1 when unknown (a stream)
  // Paced by epoch times (a recording), not by the receiver's own rate.
  virtual bool paced() const = 0;
  // Where the module's commands go besides the --commands copy: the
  // receiver's end of a live link; none for a recording.
  virtual CommandPort* port() { return nullptr; }
};

// A recorded file (or standard input) replayed by the kernel's file server.
class FileReplaySource : public InputSource {
 public:
  // Null with a one-line reason when the file cannot be read. prefix: bytes
  // delivered before the file's own.
  static std::unique_ptr<FileReplaySource> open(const std::string& path, std::string& error,
                                                const std::string& prefix = std::string());
  ~FileReplaySource() override;

  Byte_Server* server() override { return server_; }
  void hold() override { server_->Disable(); }
  void resume() override { server_->Enable(); }
  bool held() const override { return !server_->IsEnabled(); }
  void start() override { server_->Work(); }
  bool finished() const override { return server_->ReachedEnd(); }
  void stop() override { server_->Stop(); }
  long long bytes_read() const override { return server_->BytesRead(); }
  long long size() const override { return size_; }
  bool paced() const override { return true; }

 private:
  FileReplaySource(Simulator_File_Server* server, long long size) : server_(server), size_(size) {}
  Simulator_File_Server* server_;
  long long size_;
};

// The receiver's end of a live link, as the command sink sees it: bytes
// written whole and in order, and the line's rate.
class CommandPort {
 public:
  virtual ~CommandPort() = default;
  virtual bool write(const void* bytes, std::size_t n) = 0;
  virtual bool set_speed(unsigned long baud) = 0;
  virtual unsigned long speed() const = 0;
};

// The host's byte sink: takes every byte the module writes to the receiver,
// passes it to the port of a live link (when there is one) and, when given a
// file, writes a copy there. The decoder's rate changes go to the port.
// What one server hands over at a time goes out whole: servers delivering on
// two threads take turns.
class CommandSink : public Byte_Client {
 public:
  explicit CommandSink(std::FILE* file, CommandPort* port = nullptr)
      : Byte_Client("greis-host commands"), file_(file), port_(port) {}
  bool Send(Byte_Server& from, CL_Mesg msg) override;
  bool Set_Speed(unsigned long baud) override { return port_ == nullptr || port_->set_speed(baud); }
  unsigned long Get_Speed() override { return port_ != nullptr ? port_->speed() : 0; }
  long long bytes() const { return bytes_.load(); }
  // False once writing to the file failed; error() says why.
  bool ok() const { return error_.load() == 0; }
  std::string error() const;

 private:
  std::FILE* file_;
  CommandPort* port_;
  std::mutex mutex_;
  std::atomic<long long> bytes_{0};
  std::atomic<int> error_{0};  // errno of the first failed write
};

}  // namespace greis_host
