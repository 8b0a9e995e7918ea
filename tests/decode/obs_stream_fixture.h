// Test harness for the measurement, time and clock-jump records: a JAVAD
// decoder fed from memory, a client that takes every delivered epoch and keeps
// a copy of its items, an event client, and a log of every report.
//
//   StreamHarness h;
//   h.feed(record("RD", Body().u16(2018).u8(11).u8(20).u8(0)) + ...);
//   ASSERT_EQ(h.epochs.size(), 1u);
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/JAVAD.h"
#include "platform/kernel/kernel.h"
#include "support/decoder_rig.h"
#include "support/greis_writer.h"
#include "support/report_capture.h"
#include "timegeo/Week_Repair.h"

namespace obs_fixture {

// ------------------------------------------------------------------ reports

using greis_test::Report;
using greis_test::ReportLog;

// ---------------------------------------------------------- epoch snapshots

struct SatCopy {
  int slot = -1;
  int sat = -1, channel = -1, signal_set = -1, sat_state = -1, epoch_mark = -1;
  int lli[3] = {-1, -1, -1};
  double code[3] = {-1, -1, -1};
  double phase[3] = {-1, -1, -1};
  float doppler[3] = {-1, -1, -1};
  float snr[3] = {-1, -1, -1};
  double elevation = -1, azimuth = -1;
  bool code_stored[3] = {false, false, false};
  bool phase_stored[3] = {false, false, false};
};

struct EpochCopy {
  double time = 0;
  Gps_Time gps;
  int num_sats = -1, flag6 = -1, flag8 = -1;
  std::vector<SatCopy> sats;  // slots 0 .. num_sats - 1

  const SatCopy* by_sat(int sat_number) const {
    for (const SatCopy& s : sats)
      if (s.sat == sat_number) return &s;
    return nullptr;
  }
  std::vector<int> sat_numbers() const {
    std::vector<int> n;
    for (const SatCopy& s : sats) n.push_back(s.sat);
    return n;
  }
};

inline EpochCopy copy_epoch(const EPO_DATA& e) {
  EpochCopy c;
  c.time = e.ReadDoubleEpo(EPO_TIME);
  c.gps = e.ReadGPSTime();
  c.num_sats = e.ReadUint8Epo(EPO_NUM_SATS);
  c.flag6 = e.ReadUint8Epo(EPO_FLAG6);
  c.flag8 = e.ReadUint8Epo(EPO_FLAG8);
  for (int k = 0; k < c.num_sats && k < e.Capacity(); ++k) {
    SatCopy s;
    s.slot = k;
    s.sat = e.ReadUint8Obs(OBS_SAT_NUMBER, k);
    s.channel = e.ReadUint8Obs(OBS_CHANNEL, k);
    s.signal_set = e.ReadUint8Obs(OBS_SIGNAL_SET, k);
    s.sat_state = e.ReadUint8Obs(OBS_SAT_STATE, k);
    s.epoch_mark = e.ReadUint8Obs(OBS_EPOCH_MARK, k);
    for (int b = 0; b < 3; ++b) {
      s.lli[b] = e.ReadUint8Obs(OBS_LLI_CA + b, k);
      s.code[b] = e.ReadDoubleObs(OBS_CODE_CA + b, k);
      s.phase[b] = e.ReadDoubleObs(OBS_PHASE_CA + b, k);
      s.doppler[b] = e.ReadFloatObs(OBS_DOPPLER_CA + b, k);
      s.snr[b] = e.ReadFloatObs(OBS_SNR_CA + b, k);
      s.code_stored[b] = e.IsStoredObs(OBS_CODE_CA + b, k);
      s.phase_stored[b] = e.IsStoredObs(OBS_PHASE_CA + b, k);
    }
    s.elevation = e.ReadDoubleObs(OBS_ELEVATION, k);
    s.azimuth = e.ReadDoubleObs(OBS_AZIMUTH, k);
    c.sats.push_back(s);
  }
  return c;
}

// Takes every epoch the decoder delivers, keeps a copy and frees it.
class EpochCollector : public Obs_Client {
 public:
  EpochCollector() : Obs_Client("EpochCollector") {}
  bool Send(Object_Server& from, CL_Mesg msg) override {
    if (msg == CL_MAY_REQUEST) return from.Request(1);
    if (msg == CL_DATA_READY) {
      EPO_DATA* e = Get_Obs();
      if (e != nullptr) {
        epochs.push_back(copy_epoch(*e));
        Free_Obs(e);
      }
      return true;
    }
    return Obs_Client::Send(from, msg);
  }
  std::vector<EpochCopy> epochs;
};

struct EventCopy {
  int kind;
  std::string text;
};

class EventCollector : public Event_Client {
 public:
  EventCollector() : Event_Client("EventCollector") {}
  bool Send(Object_Server& from, CL_Mesg msg) override {
    if (msg == CL_MAY_REQUEST) return from.Request(1);
    if (msg == CL_DATA_READY) {
      EventData* e = Get_Event();
      if (e != nullptr) {
        events.push_back(EventCopy{e->kind, e->text});
        Free_Event(e);
      }
      return true;
    }
    return Event_Client::Send(from, msg);
  }
  std::vector<EventCopy> events;
};

// ------------------------------------------------------------- the decoder

using greis_test::TestJavad;
using greis_test::WeekRepairScope;

// GPS week of 2018-05-13, about when the short test logs of the data folder were made.
constexpr unsigned long kPresentWeek2018 = 2000;

// The rig with an epoch and an event collector, the week repair at a known
// present week.
struct StreamHarness : greis_test::DecoderRig<> {
  explicit StreamHarness(unsigned long present_week = kPresentWeek2018) : DecoderRig(present_week) {
    connect(collector);
    connect(event_collector);
  }

  EpochCollector collector;
  EventCollector event_collector;
  std::vector<EpochCopy>& epochs = collector.epochs;
};

// ------------------------------------------------------------ record makers

using greis_test::Body;
using greis_test::record;

constexpr double kC = 299792458.0;

inline std::string rd(unsigned year, unsigned month, unsigned day) {
  return record("RD", Body().u16(year).u8(month).u8(day).u8(0));
}
inline std::string rt(std::uint32_t ms) { return record("~~", Body().u32(ms)); }
inline std::string gt(std::uint32_t tow_ms, unsigned week) { return record("GT", Body().u32(tow_ms).u16(week)); }
inline std::string epoch_end() { return record("||", Body()); }
inline std::string si(const std::vector<unsigned>& entries) {
  Body b;
  for (unsigned e : entries) b.u8(e);
  return record("SI", b);
}
inline std::string nn(const std::vector<unsigned>& slots) {
  Body b;
  for (unsigned s : slots) b.u8(s);
  return record("NN", b);
}
template <class T, class F>
std::string per_sat(const char* id, const std::vector<T>& values, F put) {
  Body b;
  for (const T& v : values) put(b, v);
  return record(id, b);
}
inline std::string u1s(const char* id, const std::vector<unsigned>& v) {
  return per_sat(id, v, [](Body& b, unsigned x) { b.u8(x); });
}
inline std::string i1s(const char* id, const std::vector<int>& v) {
  return per_sat(id, v, [](Body& b, int x) { b.i8(x); });
}
inline std::string u2s(const char* id, const std::vector<unsigned>& v) {
  return per_sat(id, v, [](Body& b, unsigned x) { b.u16(x); });
}
inline std::string i2s(const char* id, const std::vector<int>& v) {
  return per_sat(id, v, [](Body& b, int x) { b.i16(x); });
}
inline std::string i4s(const char* id, const std::vector<std::int32_t>& v) {
  return per_sat(id, v, [](Body& b, std::int32_t x) { b.i32(x); });
}
inline std::string u4s(const char* id, const std::vector<std::uint32_t>& v) {
  return per_sat(id, v, [](Body& b, std::uint32_t x) { b.u32(x); });
}
inline std::string f4s(const char* id, const std::vector<float>& v) {
  return per_sat(id, v, [](Body& b, float x) { b.f32(x); });
}
inline std::string f4bits(const char* id, const std::vector<std::uint32_t>& v) {
  return per_sat(id, v, [](Body& b, std::uint32_t x) { b.u32(x); });
}
inline std::string f8s(const char* id, const std::vector<double>& v) {
  return per_sat(id, v, [](Body& b, double x) { b.f64(x); });
}
inline std::string f8bits(const char* id, const std::vector<std::uint64_t>& v) {
  return per_sat(id, v, [](Body& b, std::uint64_t x) {
    b.u32(static_cast<std::uint32_t>(x)).u32(static_cast<std::uint32_t>(x >> 32));
  });
}
// Smoothing corrections: f4 seconds and two unused bytes per satellite.
inline std::string smooth(const char* id, const std::vector<float>& v) {
  return per_sat(id, v, [](Body& b, float x) { b.f32(x).u16(0); });
}
inline std::string smooth_bits(const char* id, const std::vector<std::uint32_t>& v) {
  return per_sat(id, v, [](Body& b, std::uint32_t x) { b.u32(x).u16(0); });
}

// Integer C/A code raw value for a range of t seconds.
inline std::int32_t rc_raw(double seconds) {
  return static_cast<std::int32_t>(std::llround((seconds - 0.075) / 1e-11));
}

// The records every epoch of a JAVAD stream must carry besides the date and
// the time (C/A, L1 P, L2 P code and phase, C/A signal-to-noise, tracking time),
// for n satellites with plain values: C/A range 0.07 s, phase 1000 cycles,
// SNR 45, tracking time 100.
inline std::string required_measurements(std::size_t n) {
  std::vector<std::int32_t> code(n, rc_raw(0.07));
  std::vector<std::uint32_t> phase(n, 1000U * 1024U);
  return i4s("rc", code) + i4s("r1", code) + i4s("r2", code) + u4s("pc", phase) + u4s("p1", phase) + u4s("p2", phase) +
         u1s("EC", std::vector<unsigned>(n, 45)) + u2s("TC", std::vector<unsigned>(n, 100));
}

}  // namespace obs_fixture
