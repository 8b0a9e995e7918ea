// Test harness for the navigation and position records: a JAVAD decoder fed
// from memory, one client per kind of record that keeps a copy of every record
// delivered, and a log of every report.
//
//   NavHarness h;
//   h.decoder.epochTime = ...;
//   h.feed(record("GA", ga_body));
//   ASSERT_EQ(h.almanacs.records.size(), 1u);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/JAVAD.h"
#include "decode/obs_stream_fixture.h"
#include "platform/kernel/kernel.h"
#include "support/decoder_rig.h"
#include "support/greis_writer.h"
#include "support/report_capture.h"
#include "timegeo/Week_Repair.h"

namespace nav_fixture {

using greis_test::Body;
using greis_test::record;
using greis_test::ReportLog;

constexpr double kWeekSeconds = 604800.0;
constexpr double kDaySeconds = 86400.0;
constexpr const char* kSource = "DECODE\\JAVAD_Base";

// A client of one kind that copies every record it is handed and gives it
// back; with hold set it keeps the records instead (so that the server's pool
// runs dry).
template <class Client, class Record, Record* (Client::*Get)(), void (Client::*Free)(Record*&)>
class Keeper : public Client {
 public:
  Keeper() : Client("Keeper") {}
  ~Keeper() override {
    for (Record* r : held) (this->*Free)(r);
  }
  bool Send(Object_Server& from, CL_Mesg msg) override {
    if (msg == CL_MAY_REQUEST) return from.Request(1);
    if (msg == CL_DATA_READY) {
      Record* r = (this->*Get)();
      if (r != nullptr) {
        records.push_back(*r);
        if (hold) {
          held.push_back(r);
        } else {
          (this->*Free)(r);
        }
      }
      return true;
    }
    return Client::Send(from, msg);
  }
  std::vector<Record> records;
  std::vector<Record*> held;
  bool hold = false;
};

using AlmanacKeeper = Keeper<Alm_Client, almanac, &Alm_Client::Get_Alm, &Alm_Client::Free_Alm>;
using EphKeeper = Keeper<Eph_Client, KeplerData, &Eph_Client::Get_Eph, &Eph_Client::Free_Eph>;
using GloEphKeeper = Keeper<Glo_Eph_Client, GlonassEph, &Glo_Eph_Client::Get_Glo_Eph, &Glo_Eph_Client::Free_Glo_Eph>;
using UtcKeeper = Keeper<UTC_Client, UTCT, &UTC_Client::Get_UTC, &UTC_Client::Free_UTC>;
using IonoKeeper = Keeper<IONO_Client, IONOT, &IONO_Client::Get_IONO, &IONO_Client::Free_IONO>;
using PosKeeper = Keeper<Pos_Client, Position, &Pos_Client::Get_Pos, &Pos_Client::Free_Pos>;

// GPS week of 23 July 2015 (the recording rawData_v1.jps).
constexpr unsigned long kWeekJuly2015 = 1854;

// The rig with a keeper for each kind of navigation and position record.
struct NavHarness : greis_test::DecoderRig<> {
  explicit NavHarness(unsigned long present_week = kWeekJuly2015) : DecoderRig(present_week) {
    connect(almanacs);
    connect(ephemerides);
    connect(glonass);
    connect(utc);
    connect(iono);
    connect(positions);
  }

  // Every record kept by any client.
  std::size_t delivered() const {
    return almanacs.records.size() + ephemerides.records.size() + glonass.records.size() + utc.records.size() +
           iono.records.size() + positions.records.size();
  }

  AlmanacKeeper almanacs;
  EphKeeper ephemerides;
  GloEphKeeper glonass;
  UtcKeeper utc;
  IonoKeeper iono;
  PosKeeper positions;
};

// GPS seconds of a calendar date (GPS time scale), from days since the GPS
// origin counted here by hand: 6 January 1980 is day 0.
inline double gps_seconds(int days_since_origin, double seconds_of_day) {
  return days_since_origin * kDaySeconds + seconds_of_day;
}

}  // namespace nav_fixture
