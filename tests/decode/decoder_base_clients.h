// Test doubles for the decoder framework: a client that records the probes
// and stream messages it is sent, and a port on the command channel that does
// the same. A shared log keeps the order across several of them.
#pragma once

#include "platform/kernel/Byte_Server.h"
#include "platform/kernel/object_server.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace decoder_test {

struct LogEntry {
  std::string who;
  CL_Mesg msg;
  const void* server;  // the server part the message was sent with
};
typedef std::vector<LogEntry> Log;

// Answers true to its own kind's probe and to any probe listed in also;
// records every probe and every other message. It never asks for records
// (70 is answered without a request), so records sent to it stay waiting.
class RecordingClient : public Object_Client {
 public:
  RecordingClient(const char* who, CL_Mesg kind, Log* log, std::set<CL_Mesg> also = {})
      : Object(who), Client_Server(who), Object_Client(who, kind), who_(who), log_(log), also_(std::move(also)) {}

  bool Send(Object_Server& from, CL_Mesg msg) override {
    log_->push_back({who_, msg, &from});
    if (msg >= CL_PROBE_FIRST && msg <= CL_PROBE_LAST) return msg == Probe() || also_.count(msg) > 0;
    return msg == CL_MAY_REQUEST;
  }
  // Only the probes this client was sent, in order.
  std::vector<CL_Mesg> probes() const {
    std::vector<CL_Mesg> p;
    for (const auto& e : *log_)
      if (e.who == who_ && e.msg >= CL_PROBE_FIRST && e.msg <= CL_PROBE_LAST) p.push_back(e.msg);
    return p;
  }

 protected:
  void DiscardOne(Object_Server&) override {}

 private:
  std::string who_;
  Log* log_;
  std::set<CL_Mesg> also_;
};

// The port behind the command channel: collects text, records other messages.
class RecordingPort : public MemoryByteSink {
 public:
  RecordingPort(const char* who, Log* log)
      : Object(who), Client_Server(who), MemoryByteSink(who), who_(who), log_(log) {}
  bool Send(Byte_Server& from, CL_Mesg msg) override {
    if (msg != CL_MAY_REQUEST && msg != CL_DATA_READY) log_->push_back({who_, msg, &from});
    return MemoryByteSink::Send(from, msg);
  }

 private:
  std::string who_;
  Log* log_;
};

// The messages of one sender in the log, in order.
inline std::vector<std::string> senders_of(const Log& log, CL_Mesg msg) {
  std::vector<std::string> who;
  for (const auto& e : log)
    if (e.msg == msg) who.push_back(e.who);
  return who;
}

}  // namespace decoder_test
