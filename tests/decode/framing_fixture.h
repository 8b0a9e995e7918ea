// Shared pieces of the GREIS decoder core tests (framing, message table,
// start-up, epoch completion, commands, replies, variants):
//
// - Reports: every report of the process captured as records while a test
//   runs (thread-safe: the start-up tests report from two threads).
// - CoreDecoder: a JAVAD (or JAVAD_9600) whose state the tests may read and
//   set, whose Sleep is recorded instead of slept, and whose record handlers
//   can be replaced by a spy for one row of the message table.
// - Port: the byte client on the decoder's command channel, collecting the
//   command text and answering speed changes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decode/JAVAD.h"
#include "platform/kernel/kernel.h"
#include "support/greis_writer.h"
#include "support/report_capture.h"

namespace core_test {

using greis_test::Body;
using greis_test::Checksum;
using greis_test::command_line;
using greis_test::print_request;
using greis_test::raw_record;
using greis_test::record;

constexpr const char* kSource = "DECODE\\JAVAD_Base";

// ------------------------------------------------------------------ reports

using greis_test::Report;
using Reports = greis_test::ReportLog;

// An expected report: the source is always the GREIS decoder's. code -1:
// the form without a code. message -1: a literal text of the decoder; else
// the kernel message number, and text is that message formatted with the
// expected arguments (see cst), so the arguments and their order are checked.
struct Expected {
  int line;
  int status;
  int code;
  int message;
  std::string text;
};

// The text of kernel message n formatted with the given arguments.
inline std::string cst(int n, ...) {
  char text[ReportRecord::kTextSize];
  va_list args;
  va_start(args, n);
  std::vsnprintf(text, sizeof text, CST(n), args);
  va_end(args);
  return text;
}

inline ::testing::AssertionResult matches(const Report& r, const Expected& e) {
  if (r.file != kSource) return ::testing::AssertionFailure() << "source " << r.file;
  if (r.line != e.line) return ::testing::AssertionFailure() << "line " << r.line << " != " << e.line;
  if (r.status != e.status) return ::testing::AssertionFailure() << "status " << r.status << " != " << e.status;
  if (e.code < 0 && r.has_code) return ::testing::AssertionFailure() << "a code where none belongs";
  if (e.code >= 0 && (!r.has_code || r.code != e.code)) {
    return ::testing::AssertionFailure() << "code " << r.code << " != " << e.code;
  }
  if (r.message != e.message) return ::testing::AssertionFailure() << "message " << r.message << " != " << e.message;
  if (r.text != e.text) return ::testing::AssertionFailure() << "text '" << r.text << "' != '" << e.text << "'";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult reports_are(const Reports& log, const std::vector<Expected>& expected) {
  const std::vector<Report> got = log.all();
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure() << got.size() << " reports, " << expected.size() << " expected:\n"
                                         << log.dump();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    ::testing::AssertionResult r = matches(got[i], expected[i]);
    if (!r) return ::testing::AssertionFailure() << "report " << i << ": " << r.message() << "\n" << log.dump();
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- the port

// The byte client on the decoder's command channel: collects the command
// text, answers speed changes with set_speed_result and remembers them.
class Port : public MemoryByteSink {
 public:
  Port() : MemoryByteSink("TestPort") {}
  bool Set_Speed(unsigned long baud) override {
    speeds.push_back(baud);
    if (set_speed_result && !refused(baud)) {
      speed = baud;
      return true;
    }
    return false;
  }
  unsigned long Get_Speed() override { return speed; }
  bool refused(unsigned long baud) const {
    for (unsigned long r : refused_speeds) {
      if (r == baud) return true;
    }
    return false;
  }
  std::vector<unsigned long> speeds;
  std::vector<unsigned long> refused_speeds;
};

// --------------------------------------------------------------- decoders

// A spy record: what a handler saw when the framing called it.
struct SpyCall {
  std::string id;
  std::uint32_t length;  // recordLength
  std::uint32_t sets;    // dataSetCount
  std::string body;      // the first recordLength bytes of the receive buffer
};

template <class Variant>
class Core : public Variant {
 public:
  Core()
      : Object(Variant::Name),
        Client_Server(Variant::Name),
        String_Byte_Server(Variant::Name, 4096, nullptr),
        Type_Code_Phase(Variant::Name, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 100),
        Variant() {}

  // Sleep is recorded and, when real_sleep_us is set, replaced by a short
  // real pause (the start-up tests give the reply thread time to run).
  void Sleep(unsigned long milliseconds, int) const override {
    {
      std::lock_guard<std::mutex> lock(sleep_mutex_);
      sleeps.push_back(milliseconds);
    }
    if (real_sleep_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(real_sleep_us));
  }

  bool spy() {
    calls.push_back(SpyCall{std::string(this->currentEntry->id, 2), this->recordLength, this->dataSetCount,
                            std::string(reinterpret_cast<const char*>(this->receiveBuffer), this->recordLength)});
    return spy_result;
  }

  using JAVAD_Base::ASCII_Decode;
  using JAVAD_Base::bandStatus;
  using JAVAD_Base::caRange;
  using JAVAD_Base::commandCounter;
  using JAVAD_Base::currentEntry;
  using JAVAD_Base::currentEpoch;
  using JAVAD_Base::dataSetCount;
  using JAVAD_Base::dayStart;
  using JAVAD_Base::epochDayStart;
  using JAVAD_Base::EpochEnd;
  using JAVAD_Base::EpochEndTime;
  using JAVAD_Base::epochTime;
  using JAVAD_Base::firmware_version;
  using JAVAD_Base::glonassCount;
  using JAVAD_Base::gpsCount;
  using JAVAD_Base::infoState;
  using JAVAD_Base::Init_Data;
  using JAVAD_Base::lastCaRange;
  using JAVAD_Base::lastSeenTime;
  using JAVAD_Base::lastSentTime;
  using JAVAD_Base::lastTrackingTime;
  using JAVAD_Base::lockLossBySatNumber;
  using JAVAD_Base::msJump;
  using JAVAD_Base::parseState;
  using JAVAD_Base::phaseStateTime;
  using JAVAD_Base::phaseWraps;
  using JAVAD_Base::presentLastEpoch;
  using JAVAD_Base::prevRawPhase;
  using JAVAD_Base::prevTimeOfDay;
  using JAVAD_Base::receiveBuffer;
  using JAVAD_Base::receivedMask;
  using JAVAD_Base::receiver_type;
  using JAVAD_Base::recordLength;
  using JAVAD_Base::requiredMask;
  using JAVAD_Base::sampleInterval;
  using JAVAD_Base::satelliteCount;
  using JAVAD_Base::satelliteList;
  using JAVAD_Base::satNumberOfSlot;
  using JAVAD_Base::SendString;
  using JAVAD_Base::serial_number;
  using JAVAD_Base::slotOfEntry;

  mutable std::vector<unsigned long> sleeps;
  long real_sleep_us = 0;
  std::vector<SpyCall> calls;
  bool spy_result = true;

 private:
  mutable std::mutex sleep_mutex_;
};

using CoreJavad = Core<JAVAD>;
using CoreJavad9600 = Core<JAVAD_9600>;

// The ids of every row of the message table.
inline std::vector<std::string> all_ids() {
  std::vector<std::string> ids;
  for (int r = 0; r < JAVAD_Base::command_tabelle_size; ++r) {
    ids.emplace_back(JAVAD_Base::command_tabelle[r].id, 2);
  }
  return ids;
}

// Replaces the handler of one or more message-table rows by the decoder's spy
// for the lifetime of the object.
template <class Decoder>
class HandlerSpy {
 public:
  explicit HandlerSpy(std::vector<std::string> ids) {
    for (const std::string& id : ids) {
      JAVAD_Base::command_entry* row = JAVAD_Base::Find_Command(id.c_str());
      EXPECT_NE(row, nullptr) << id;
      if (row == nullptr) continue;
      saved_.push_back({row, row->handler});
      row->handler = static_cast<JAVAD_Base::record_handler>(&Decoder::spy);
    }
  }
  ~HandlerSpy() {
    for (auto& s : saved_) s.first->handler = s.second;
  }
  HandlerSpy(const HandlerSpy&) = delete;
  HandlerSpy& operator=(const HandlerSpy&) = delete;

 private:
  std::vector<std::pair<JAVAD_Base::command_entry*, JAVAD_Base::record_handler>> saved_;
};

// A decoder fed from memory, with its command channel connected to a port.
template <class Decoder = CoreJavad>
struct Harness {
  Harness() {
    source.Connect(static_cast<Byte_Client*>(&decoder));
    decoder.Connect(static_cast<Byte_Client*>(&port));
  }
  ~Harness() { source.Disconnect(); }

  void feed(const std::string& bytes, long chunk = 0) { source.Feed(bytes, chunk); }
  void end() { source.End(); }
  // Opens an epoch as a time record would (no satellites, time t).
  void open_epoch(double t = 1000.0 * 604800.0) {
    decoder.currentEpoch = decoder.Malloc_Obs(24);
    ASSERT_NE(decoder.currentEpoch, nullptr);
    decoder.currentEpoch->StoreGPSTime(Gps_Time(t));
    decoder.epochTime = t;
  }

  Reports log;
  Decoder decoder;
  Port port;
  MemoryByteSource source{"TestSource", 1 << 16};
};

}  // namespace core_test
