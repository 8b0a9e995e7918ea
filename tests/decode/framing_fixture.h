// Shared pieces of the GREIS decoder core tests (framing, message table,
// start-up, epoch completion, commands, replies, variants):
//
// - Reports: every report of the process captured as records while a test
//   runs (thread-safe: the start-up tests report from two threads).
// - CoreJavad, CoreJavad9600: the rig's test decoders (support/decoder_rig.h),
//   whose record handlers HandlerSpy replaces by their spy for some rows of
//   the message table.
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
#include "support/decoder_rig.h"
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

using greis_test::SpyCall;
template <class Variant>
using Core = greis_test::TestDecoder<Variant>;
using CoreJavad = greis_test::TestJavad;
using CoreJavad9600 = greis_test::TestJavad9600;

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
struct Harness : greis_test::DecoderRig<Decoder, Reports> {
  Harness() { this->connect_commands(port); }

  // Opens an epoch as a time record would (no satellites, time t).
  void open_epoch(double t = 1000.0 * 604800.0) {
    this->decoder.currentEpoch = this->decoder.Malloc_Obs(24);
    ASSERT_NE(this->decoder.currentEpoch, nullptr);
    this->decoder.currentEpoch->StoreGPSTime(Gps_Time(t));
    this->decoder.epochTime = t;
  }

  Port port;
};

}  // namespace core_test
