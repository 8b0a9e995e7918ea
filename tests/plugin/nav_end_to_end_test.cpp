// Every kind of block reaches the host window through the loaded module: a
// replayed GREIS recording carries epochs, almanacs (GPS and GLONASS),
// ephemerides (GPS and GLONASS), UTC and ionosphere parameters and a
// position; met, voltage and SBAS records, which the GREIS stream never
// carries, are handed to the decoder's servers as the kernel would.
#include "platform/kernel/Byte_Server.h"
#include "platform/kernel/SynchronReceiverSimulator.h"
#include "plugin/host_harness.h"

#include "decode/DECODER.h"
#include "hostapi/nav_kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace greis_test;

// The "GE" record carries angles in semicircles and the host gets radians; the omega0 check
// converts with this value of pi, the one laid down for GPS.
constexpr double kPi = 3.1415926535898;
constexpr unsigned kWeek = 2108;  // 1 June 2020, a Monday
constexpr double kWeekSeconds = 604800.0;

// What the host saw of one block.
struct Seen {
  std::string name;
  double sec = 0, rsec = 0;
  // look_at fills only the keys of the block's own kind. The checks read with at(), which throws
  // on a missing key, so a value that was not taken cannot pass as zero.
  std::map<std::string, double> values;
};

// Copies plain values out during the visit, so no later check depends on the block still existing.
// The first cast that fits decides which values are taken; a block that fits none is still
// recorded with its name and its two times.
void look_at(ADataBlock& b, std::vector<Seen>& out) {
  Seen s;
  s.name = b.RefCountName().str();
  s.sec = b.Sec();
  s.rsec = b.RSec();
  auto& v = s.values;
  if (auto* a = dynamic_cast<ARawAlmBlock*>(&b)) {
    v["satellite"] = a->satellite;
    v["week"] = a->week;
    v["clock_offset"] = a->clock_offset;
    v["sqrt_a"] = a->sqrt_a;
  } else if (auto* e = dynamic_cast<ARawEphBlock*>(&b)) {
    v["satellite"] = e->SatelliteNumber();
    v["week"] = e->week;
    v["a"] = e->a;
    v["omega0"] = e->omega0;
  } else if (auto* g = dynamic_cast<ARawEphGloBlock*>(&b)) {
    v["satellite"] = g->SatelliteNumber();
    v["leap_seconds"] = g->leap_seconds;
    v["ref_time"] = g->ref_time;
    v["x"] = g->x;
  } else if (auto* i = dynamic_cast<AIonoRawBlock*>(&b)) {
    v["alpha0"] = i->Alpha0();
    v["beta3"] = i->Beta3();
  } else if (auto* u = dynamic_cast<AUTCTimeBlock*>(&b)) {
    v["wnt"] = u->WNt();
    v["wn_lsf"] = u->WNLSF();
    v["dt_ls"] = u->DeltaTLS();
  } else if (auto* p = dynamic_cast<APositionBlock*>(&b)) {
    v["week"] = p->Week();
    v["x"] = p->Pos()[0];
    v["z"] = p->Pos()[2];
    v["c22"] = p->Covariance()[2];
    v["quality"] = p->GetQuality();
  } else if (auto* m = dynamic_cast<AMetTiltData*>(&b)) {
    v["first_length"] = m->FirstText().GetLength();
  } else if (auto* w = dynamic_cast<AWeatherData*>(&b)) {
    v["pressure"] = w->Pressure();
    v["temperature"] = w->Temperatur();
  } else if (auto* t = dynamic_cast<ATiltData*>(&b)) {
    v["x"] = t->Tilt_X_EastWest();
  } else if (auto* vb = dynamic_cast<AVoltageBlock*>(&b)) {
    v["volts0"] = vb->Voltage(0);
  } else if (auto* sb = dynamic_cast<AWAASData*>(&b)) {
    v["type"] = sb->MessageType();
    v["entries"] = sb->EntryCount();
  }
  out.push_back(s);
}

// nth counts from 0 and goes down only on a name match, because && skips the decrement otherwise:
// ("RawAlmBlock", 1) passes over the GPS almanac and returns the GLONASS one. The pointer leads
// into the vector, so it must not be kept while blocks can still be appended.
const Seen* find(const std::vector<Seen>& seen, const std::string& name, int nth = 0) {
  for (const Seen& s : seen) {
    if (s.name == name && nth-- == 0) return &s;
  }
  return nullptr;
}

// The navigation records of the recording (GPS week 2108 is 60 modulo 1024;
// the GLONASS almanac day 153 of the period 2020-2023 is 1 June 2020).
std::string navigation_records() {
  std::string out;
  // The two week numbers lose different multiples of 1024: 2108 - 2048 = 60 and 1929 - 1024 = 905.
  // The test expects both back in full, so one fixed offset would not do: 905 + 2048 gives 2953.
  out += record("UO", Body().f64(1e-9).f32(0.0f).u32(61440).u16(kWeek - 2048).i8(18).u8(7).u16(1929 - 1024).i8(18));
  out += record("GA", Body()
                          .u8(9)
                          .i16(kWeek - 2048)
                          .i32(61440)
                          .u8(0)
                          .zeros(2)
                          .f32(0.0f)
                          .f32(1e-5f)    // af0
                          .f32(5153.5f)  // sqrt A
                          .f32(0.01f)
                          .f32(0.0f)
                          .f32(0.0f)
                          .f32(0.0f)
                          .f32(0.0f)
                          .f32(0.0f));
  // The record holds day 153 and no GPS week, so the week 2108 expected at the host has to come
  // out of the day number.
  out += record("NA", Body()
                          .u8(5)
                          .i8(1)
                          .i16(153)
                          .f32(3600.0f)
                          .u8(1)
                          .f32(1e-6f)
                          .f64(0.0)
                          .f32(0.001f)
                          .f32(0.25f)
                          .f32(0.5f)
                          .f32(-2655.0f)
                          .f32(0.0f)
                          .f32(0.01f));
  Body ge;
  ge.u8(23).u32(3600).u8(0).i16(5).i32(86400).i8(0).u8(0).i16(kWeek - 2048).f32(0).f32(0).f32(0).f32(0);
  // The semi-major axis travels as its square root, 5153.7, and omega0 as -0.5 semicircles; the
  // host must see 5153.7 squared and -0.5 * kPi.
  ge.i32(86400).i16(5).f64(5153.7).f64(0.01).f64(0.1).f64(-0.5).f64(0.3).f64(0.2);
  ge.f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).f32(0);
  out += record("GE", ge);
  // The coordinates are in kilometres: x = -14000.5 must arrive at the host as -14000500 metres.
  out += record("NE", Body()
                          .u8(5)
                          .i8(1)
                          .i16(153)
                          .i32(0)
                          .i32(15300)  // tb: 04:15 Moscow time
                          .u8(0)
                          .u8(0)
                          .u8(0)
                          .f64(-14000.5)
                          .f64(12000.0)
                          .f64(18000.0)
                          .f32(1.0f)
                          .f32(2.0f)
                          .f32(3.0f)
                          .zeros(12)
                          .f64(0.0)
                          .f32(0.0f)
                          .f32(0.0f));
  // Of the eight coefficients only the first and the last are non-zero, so reading the record one
  // float too early or too late shows in alpha0 or beta3.
  out += record("IO", Body().zeros(6).f32(1.5e-8f).zeros(12).zeros(12).f32(-65536.0f));
  out += record("PV", Body().f64(4000000.0).f64(500000.0).f64(4900000.0).zeros(20).u8(1));
  out += record("SS", Body().u8(0).u8(1));
  return out;
}

TEST(NavigationEndToEnd, EveryKindOfBlockReachesTheHostWindowThroughTheModule) {
  const Recording epochs = make_recording(2);
  // Times are milliseconds of the day: 3600000 is 01:00:00 and the second epoch follows one second
  // later. Only the first epoch is given the date. The navigation records lie between the two, so
  // they are received at the first epoch's time.
  const std::string bytes = epoch_records(3600000, epochs.epochs[0], true, 2020, 6, 1) + navigation_records() +
                            epoch_records(3601000, epochs.epochs[1]);
  const double day_start = gps_seconds_of_date(2020, 6, 1);
  // Full GPS seconds. Within the week this is 86400 for the Sunday plus 3600, that is 90000, the
  // second that the met and SBAS records below use too.
  const double epoch0 = day_start + 3600.0;

  CountingHostApp app;
  BlockWindow window;
  std::vector<Seen> seen;
  // Blocks are delivered while this thread pumps the window, so seen needs no lock.
  window.visitor = [&](ADataBlock& b, QzRawDecoder*) { look_at(b, seen); };
  TestInterMan manager;
  TestHost host(&manager);
  {
    LoadedModule module;
    ASSERT_TRUE(module.ok()) << module.error();
    ASSERT_EQ(module.LoadApp(&host), 0);
    QzDecoderFactory* factory = manager.factory();
    ASSERT_NE(factory, nullptr);
    QzRawDecoder* raw = factory->CreateRawDecoder(0, 0);
    ASSERT_NE(raw, nullptr);
    // The pacing interface is another side of the same object; the cast gives null if the decoder
    // made by the module does not have it.
    auto* pacing = dynamic_cast<SynchronReceiverSimulator*>(raw);
    ASSERT_NE(pacing, nullptr);
    {
      // The file, the player and the sink live only in this scope, so the decoder must be closed
      // before the scope ends.
      GreisFile file(bytes);
      Simulator_File_Server player("replay", file.path().c_str());
      MemoryByteSink sink;
      ASSERT_TRUE(player.IsOpen());
      // Held still until the release time below, so that the window is attached before the first
      // record is decoded.
      player.Disable();
      raw->OpenWithParameters(&player, &sink, 81, RECEIVER_MODEL_LEGACY, false, CString());
      Decoder* decoder = raw->Attach(&window);
      ASSERT_NE(decoder, nullptr);
      player.Work();
      // A minute past the last epoch, because an epoch that reaches the release time would pause
      // the player before the end of the file.
      pacing->OnReleaseTime(gps_time_of(epochs.times.back() + 60.0));
      ASSERT_TRUE(player.WaitForEnd(5000));
      // The end of the file says only that the bytes were read; the blocks still have to come
      // through the window's queue. The outcome is checked further down, where the names received
      // are shown on failure.
      window.pump_until([&] { return find(seen, "RawObsBlock", 1) != nullptr; }, 5000);

      // The kinds the GREIS stream never carries, handed to the decoder's
      // servers as the kernel would.
      Met_Data* met = decoder->Malloc_Met();
      ASSERT_NE(met, nullptr);
      met->week = static_cast<std::int32_t>(kWeek);
      // The text starts with the seconds of the week, 90000.5, followed by the sensor sentence.
      // This one record must give two blocks, the text itself and the weather data, with 1.013 bar
      // turned into 1013.
      std::strcpy(met->text, "90000.5|$PASHS,XDR,P,1.013,B,P1,C,18.5,C,T1,H,60.0|x1");
      decoder->Send_Met(met);
      Voltage_Data* volts = decoder->Malloc_Voltage();
      ASSERT_NE(volts, nullptr);
      // Unlike the met record, which has a week field, this one takes the full GPS seconds in a
      // single number.
      volts->time = epoch0;
      volts->count = 1;
      volts->volts[0] = 12.25;
      decoder->Send_Voltage(volts);
      WAAS_Data* sbas = decoder->Malloc_WAAS();
      ASSERT_NE(sbas, nullptr);
      // Big-endian fields: 0x00015F90 is second 90000 of the week, then week 2108 as 8 and 0x3C (8
      // * 256 + 60). The message type sits in the upper six bits of the last byte, hence the shift
      // by 2.
      const std::uint8_t header[] = {
          0x00, 0x01,  0x5F, 0x90, static_cast<std::uint8_t>(kWeek >> 8), static_cast<std::uint8_t>(kWeek & 0xFF),
          0x7A, 1 << 2};  // type 1
      std::memcpy(sbas->data, header, sizeof header);
      sbas->length = 38;
      decoder->Send_WAAS(sbas);
      // The SBAS record was sent last, so its block is the one to wait for.
      window.pump_until([&] { return find(seen, "WAASData") != nullptr; }, 5000);

      raw->Close();
    }
    // Both objects run code of the module, so they are released before it is closed.
    EXPECT_EQ(raw->Release(), 0);
    EXPECT_EQ(factory->Release(), 0);
    EXPECT_EQ(module.close(), 0);
  }
  // Takes in whatever is still queued before the blocks are looked up and counted.
  window.pump();

  std::vector<std::string> names;
  for (const Seen& s : seen) names.push_back(s.name);
  // Adds the names of all blocks received to every failure message below.
  SCOPED_TRACE(::testing::PrintToString(names));

  ASSERT_NE(find(seen, "RawObsBlock", 1), nullptr);

  const Seen* utc = find(seen, "UTCTimeBlock");
  ASSERT_NE(utc, nullptr);
  EXPECT_EQ(utc->values.at("wnt"), kWeek);
  EXPECT_EQ(utc->values.at("wn_lsf"), 1929);
  EXPECT_EQ(utc->values.at("dt_ls"), 18);

  const Seen* gps_alm = find(seen, "RawAlmBlock", 0);
  ASSERT_NE(gps_alm, nullptr);
  EXPECT_EQ(gps_alm->values.at("satellite"), 9);
  EXPECT_EQ(gps_alm->values.at("week"), kWeek);
  // The record holds 1e-5 as a float, up to about 5e-13 away from the double, hence the tolerance.
  // The GLONASS check compares with the float's own value and can be tighter.
  EXPECT_NEAR(gps_alm->values.at("clock_offset"), 1e-5, 1e-12);  // seconds at the host
  EXPECT_DOUBLE_EQ(gps_alm->sec, 61440.0);
  EXPECT_DOUBLE_EQ(gps_alm->rsec, epoch0);

  const Seen* glo_alm = find(seen, "RawAlmBlock", 1);
  ASSERT_NE(glo_alm, nullptr);
  // GLONASS satellites are numbered from 37 upwards at the host: slot 5 becomes 42.
  EXPECT_EQ(glo_alm->values.at("satellite"), 5 + 37);
  EXPECT_EQ(glo_alm->values.at("week"), kWeek);
  EXPECT_NEAR(glo_alm->values.at("clock_offset"), static_cast<double>(1e-6f), 1e-15);

  const Seen* eph = find(seen, "RawEphBlock");
  ASSERT_NE(eph, nullptr);
  EXPECT_EQ(eph->values.at("satellite"), 23);
  EXPECT_EQ(eph->values.at("week"), kWeek);
  EXPECT_DOUBLE_EQ(eph->values.at("a"), 5153.7 * 5153.7);
  EXPECT_DOUBLE_EQ(eph->values.at("omega0"), -0.5 * kPi);

  // The GPS-UTC offset of the "UO" before it is in force: the GLONASS
  // ephemeris reaches the host.
  const Seen* glo = find(seen, "RawEphGloBlock");
  ASSERT_NE(glo, nullptr);
  EXPECT_EQ(glo->values.at("satellite"), 5 + 37);
  EXPECT_EQ(glo->values.at("leap_seconds"), 18);
  // Moscow time is three hours ahead of UTC and GPS time 18 s ahead of it: 15300 - 10800 + 18 =
  // 4518 s into the day. These are whole seconds, so the comparison can be exact.
  EXPECT_EQ(glo->values.at("ref_time"), day_start + 15300 + 18 - 10800);
  EXPECT_DOUBLE_EQ(glo->values.at("x"), -14000500.0);

  const Seen* iono = find(seen, "IonoRawBlock");
  ASSERT_NE(iono, nullptr);
  EXPECT_DOUBLE_EQ(iono->values.at("alpha0"), static_cast<double>(1.5e-8f));
  EXPECT_DOUBLE_EQ(iono->values.at("beta3"), -65536.0);

  const Seen* pos = find(seen, "PositionBlock");
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->values.at("week"), kWeek);
  // The block's time is the second of the week, here 90000, not the full GPS seconds.
  EXPECT_DOUBLE_EQ(pos->sec, epoch0 - kWeek * kWeekSeconds);
  EXPECT_DOUBLE_EQ(pos->values.at("x"), 4000000.0);
  EXPECT_DOUBLE_EQ(pos->values.at("z"), 4900000.0);
  EXPECT_DOUBLE_EQ(pos->values.at("c22"), 1.0);
  EXPECT_EQ(pos->values.at("quality"), 3);

  const Seen* met_text = find(seen, "MetTiltData");
  ASSERT_NE(met_text, nullptr);
  EXPECT_DOUBLE_EQ(met_text->rsec, kWeek * kWeekSeconds + 90000.5);
  const Seen* weather = find(seen, "WeatherData");
  ASSERT_NE(weather, nullptr);
  EXPECT_DOUBLE_EQ(weather->values.at("pressure"), 1013.0);
  EXPECT_DOUBLE_EQ(weather->values.at("temperature"), 18.5);

  const Seen* voltage = find(seen, "VoltageBlock");
  ASSERT_NE(voltage, nullptr);
  EXPECT_DOUBLE_EQ(voltage->values.at("volts0"), 12.25);

  const Seen* waas = find(seen, "WAASData");
  ASSERT_NE(waas, nullptr);
  EXPECT_EQ(waas->values.at("type"), 1);
  EXPECT_EQ(waas->values.at("entries"), 0);
  // 0x15F90 is 90000, the second written into the header bytes above.
  EXPECT_DOUBLE_EQ(waas->rsec, kWeek * kWeekSeconds + 0x15F90);

  EXPECT_TRUE(app.balanced());
  EXPECT_EQ(app.overlapping_calls(), 0);
}

}  // namespace
