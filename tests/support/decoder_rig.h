// The decoder rig of the tests, the fuzz target and the benchmarks:
//
// - TestDecoder<Variant>: a JAVAD or JAVAD_9600 built as the most derived
//   class (it builds the shared bases, as the variants do), with the state the
//   tests read and set made public, its Sleep recorded instead of slept, and a
//   spy that can stand in for any record handler of the message table.
// - WeekRepairScope: the process-wide week repair set to a known present week
//   and no remembered week for a scope.
// - DecoderRig: a test decoder fed from memory, reports captured by a sink of
//   the rig's choice, the clients of a test connected with connect():
//
//     DecoderRig<> rig(kPresentWeek);      // week repair at a known week
//     EpochCollector epochs;
//     rig.connect(epochs);
//     rig.feed(record("RD", ...) + ...);   // or feed(bytes, piece size)
//     rig.end();
//     ... rig.log, rig.decoder, epochs ...
//
// It needs nothing of the test framework, so the fuzz target and the
// benchmarks build on it too.
#pragma once

#include "decode/JAVAD.h"
#include "platform/kernel/kernel.h"
#include "support/report_capture.h"
#include "timegeo/Week_Repair.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace greis_test {

// A spy record: what a handler saw when the framing called it.
struct SpyCall {
  std::string id;
  std::uint32_t length;  // recordLength
  std::uint32_t sets;    // dataSetCount
  std::string body;      // the first recordLength bytes of the receive buffer
};

template <class Variant>
class TestDecoder : public Variant {
 public:
  TestDecoder()
      : Object(Variant::Name),
        Client_Server(Variant::Name),
        String_Byte_Server(Variant::Name, 4096, nullptr),
        Type_Code_Phase(Variant::Name, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 100),
        Variant() {}

  // Sleep is recorded and, when on_sleep is set, handed to it (the start-up
  // tests wait there for the receiver's replies).
  void Sleep(unsigned long milliseconds, int) const override {
    {
      std::lock_guard<std::mutex> lock(sleep_mutex_);
      sleeps.push_back(milliseconds);
    }
    if (on_sleep) on_sleep(milliseconds);
  }

  bool spy() {
    calls.push_back(SpyCall{std::string(this->currentEntry->id, 2), this->recordLength, this->dataSetCount,
                            std::string(reinterpret_cast<const char*>(this->receiveBuffer), this->recordLength)});
    return spy_result;
  }

  using Decoder::gps_utc;
  using Decoder::gps_utc_next;
  using JAVAD_Base::ASCII_Decode;
  using JAVAD_Base::bandStatus;
  using JAVAD_Base::caRange;
  using JAVAD_Base::CheckForMsJumps;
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
  using JAVAD_Base::number;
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
  std::function<void(unsigned long milliseconds)> on_sleep;
  std::vector<SpyCall> calls;
  bool spy_result = true;

 private:
  mutable std::mutex sleep_mutex_;
};

using TestJavad = TestDecoder<JAVAD>;
using TestJavad9600 = TestDecoder<JAVAD_9600>;

// Week-repair state is process-wide: the scope starts from a known present
// week and no remembered week, and puts both back afterwards.
class WeekRepairScope {
 public:
  explicit WeekRepairScope(unsigned long present_week) {
    present_week_ = present_week;
    previous_clock_ = set_week_repair_clock(&WeekRepairScope::clock);
    previous_reference_ = week_repair_reference();
    set_week_repair_reference(0);
  }
  ~WeekRepairScope() {
    set_week_repair_clock(previous_clock_);
    set_week_repair_reference(previous_reference_);
  }
  WeekRepairScope(const WeekRepairScope&) = delete;
  WeekRepairScope& operator=(const WeekRepairScope&) = delete;

 private:
  static unsigned long clock() { return present_week_; }
  static inline unsigned long present_week_ = 0;
  WeekRepairClock previous_clock_;
  unsigned long previous_reference_;
};

// The byte source of a rig: a ring big enough for every test stream.
class RigSource : public MemoryByteSource {
 public:
  static constexpr long kRingSize = 1 << 16;
  explicit RigSource(const char* name = "TestSource", long ring_size = kRingSize) : MemoryByteSource(name, ring_size) {}
};

// Decoder: a TestDecoder. Sink: the report sink for the rig's lifetime (it
// installs itself), made before the decoder and gone after it. Source: a
// MemoryByteSource, made from the constructor's further arguments.
template <class Decoder = TestJavad, class Sink = ReportLog, class Source = RigSource>
class DecoderRig {
 public:
  // present_week: the week repair's present week while the rig lives, with
  // no remembered week; 0 leaves the week repair as it is.
  template <class... SourceArgs>
  explicit DecoderRig(unsigned long present_week = 0, SourceArgs&&... source_args)
      : weeks_(present_week), source(std::forward<SourceArgs>(source_args)...) {
    source.Connect(static_cast<Byte_Client*>(&decoder));
  }
  ~DecoderRig() {
    source.Disconnect();
    decoder.Disconnect();
  }
  DecoderRig(const DecoderRig&) = delete;
  DecoderRig& operator=(const DecoderRig&) = delete;

  // A client of the decoder's records (epochs, navigation, events, ...).
  void connect(Object_Client& client) { decoder.Connect(&client); }
  // The client of the decoder's command channel.
  void connect_commands(Byte_Client& port) { decoder.Connect(&port); }

  // The bytes at once (chunk 0) or in pieces of chunk bytes.
  void feed(const std::string& bytes, long chunk = 0) { source.Feed(bytes, chunk); }
  void end() { source.End(); }

 private:
  // Set first and put back last: the decoder may repair weeks until it goes.
  class Weeks {
   public:
    explicit Weeks(unsigned long week) {
      if (week != 0) scope_.emplace(week);
    }

   private:
    std::optional<WeekRepairScope> scope_;
  };
  Weeks weeks_;

 public:
  Sink log;
  Decoder decoder;
  Source source;
};

}  // namespace greis_test
