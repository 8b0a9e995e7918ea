// The navigation-data clients: almanacs, GPS and GLONASS ephemerides,
// ionosphere and UTC parameters reach the host window as the host library's
// blocks; the records go back to their servers.
#include "blocks/nav_clients.h"

#include "hostapi/SOArchive.h"
#include "platform/host/nav_blocks.h"
#include "platform/kernel/servers.h"
#include "plugin/host_harness.h"
#include "plugin/stub_raw_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using greis_test::BlockWindow;
using greis_test::CountingHostApp;
using greis_test::StubRawDecoder;

// A standalone server of one kind, as the decoder is one.
template <class Server>
struct TestServer : Server {
  // Object and Client_Server are virtual bases, so this most derived class has to construct them
  // itself.
  TestServer() : Object("test server"), Client_Server("test server"), Server("test server") {}
  // Notes the argument and then passes the call on, so the server behaves as usual while the tests
  // see what was requested.
  bool Request(long n) override {
    requests.push_back(n);
    return Server::Request(n);
  }
  std::vector<long> requests;
};

// What a host sees of the almanac block.
struct AlmanacSeen {
  AlmanacData data;
  double sec, rsec;
  std::string name;
};

// The clients in the tests are locals built from the addresses of window and raw; as fixture
// members these outlive them.
class NavClientsTest : public ::testing::Test {
 protected:
  CountingHostApp app;
  BlockWindow window;
  StubRawDecoder raw;
};

// Pins two conversions. A week below 1000 gains 1024, so 999 becomes 2023 and 0 becomes 1024,
// while 1000 and 1854 stay. The clock terms go from nanoseconds to seconds: 10000 becomes 1e-5 and
// -2.5 becomes -2.5e-9. The other values must pass unchanged.
TEST_F(NavClientsTest, AlmanacClockTermsBecomeSecondsAndOldWeeksGain1024) {
  TestServer<Alm_Server> server;
  AlmClient client(&window, &raw);
  ASSERT_TRUE(server.Connect(&client));
  std::vector<AlmanacSeen> seen;
  window.visitor = [&](ADataBlock& b, QzRawDecoder* sender) {
    EXPECT_EQ(sender, &raw);
    auto* alm = dynamic_cast<ARawAlmBlock*>(&b);
    ASSERT_NE(alm, nullptr);
    // Only the AlmanacData part of the block is copied, so the values can be checked after the
    // pump.
    seen.push_back({*alm, b.Sec(), b.RSec(), b.RefCountName().str()});
  };
  struct Case {
    std::uint16_t week;
    std::uint16_t expected_week;
  } cases[] = {{999, 2023}, {1000, 1000}, {0, 1024}, {1854, 1854}};
  // All four records are sent before the window is pumped once; the blocks arrive in sending
  // order, which lets seen[i] be compared with cases[i].
  for (const auto& c : cases) {
    almanac* r = server.Malloc_Alm();
    ASSERT_NE(r, nullptr);
    r->sat_number = 44;
    r->health = 3;
    r->week = c.week;
    r->toa = 503808;
    r->eccentricity = 0.01;
    r->inclination = 0.95;
    r->sqrt_a = 5153.6;
    r->clock_offset = 10000.0;  // ns
    r->clock_drift = -2.5;      // ns/s
    r->node_longitude = 1.5;
    r->arg_perigee = -0.5;
    r->mean_anomaly = 2.5;
    r->node_rate = -8e-9;
    r->reception_time = 1121713200;
    server.Send_Alm(r);
  }
  window.pump();
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    const AlmanacData& a = seen[i].data;
    EXPECT_EQ(seen[i].name, "RawAlmBlock");
    EXPECT_EQ(a.week, cases[i].expected_week);
    EXPECT_DOUBLE_EQ(a.clock_offset, 1e-5);
    EXPECT_DOUBLE_EQ(a.clock_drift, -2.5e-9);
    EXPECT_EQ(a.satellite, 44);
    EXPECT_EQ(a.health, 3);
    EXPECT_DOUBLE_EQ(a.eccentricity, 0.01);
    EXPECT_DOUBLE_EQ(a.sqrt_a, 5153.6);
    EXPECT_DOUBLE_EQ(a.node_longitude, 1.5);
    EXPECT_DOUBLE_EQ(a.perigee, -0.5);
    EXPECT_DOUBLE_EQ(a.mean_anomaly, 2.5);
    EXPECT_DOUBLE_EQ(a.toa, 503808.0);
    EXPECT_DOUBLE_EQ(a.inclination, 0.95);
    EXPECT_DOUBLE_EQ(a.node_rate, -8e-9);
    // Sec comes from the almanac's toa and RSec from its reception time.
    EXPECT_DOUBLE_EQ(seen[i].sec, 503808.0);
    EXPECT_DOUBLE_EQ(seen[i].rsec, 1121713200.0);
  }
  EXPECT_EQ(server.InUse(), 0);  // every record back in the pool
  // Four requests with the argument 1, as many as there were records.
  EXPECT_EQ(server.requests, std::vector<long>(4, 1));
  // The client is destroyed before the server, so the link is cut while both still exist.
  server.Disconnect();
}

// Some values are picked to expose a wrong type on the way: iode and ura are negative, and the
// time 4026531840 lies above 2147483647, the largest signed 32-bit number.
TEST_F(NavClientsTest, GpsEphemerisIsCopiedWhole) {
  TestServer<Eph_Server> server;
  EphClient client(&window, &raw);
  ASSERT_TRUE(server.Connect(&client));
  KeplerData seen;
  std::string name;
  int prn = 0;
  window.visitor = [&](ADataBlock& b, QzRawDecoder*) {
    auto* eph = dynamic_cast<ARawEphBlock*>(&b);
    ASSERT_NE(eph, nullptr);
    seen = *eph;
    name = b.RefCountName().str();
    // For GPS the block's satellite number is the record's own, with no offset as for GLONASS.
    prn = eph->SatelliteNumber();
  };
  KeplerData* r = server.Malloc_Eph();
  ASSERT_NE(r, nullptr);
  r->sat_number = 17;
  r->week = 1854;
  r->toe = 496800.0;
  r->a = 26560623.69;
  r->e = 0.0098;
  r->m0 = 0.39;
  r->af0 = 3.4e-4;
  r->iode = -100;
  r->iodc = 77;
  r->ura = -1;
  r->time = 4026531840.0;
  server.Send_Eph(r);
  window.pump();
  EXPECT_EQ(name, "RawEphBlock");
  EXPECT_EQ(prn, 17);
  EXPECT_EQ(seen.week, 1854u);
  EXPECT_DOUBLE_EQ(seen.toe, 496800.0);
  EXPECT_DOUBLE_EQ(seen.a, 26560623.69);
  EXPECT_DOUBLE_EQ(seen.e, 0.0098);
  EXPECT_DOUBLE_EQ(seen.m0, 0.39);
  EXPECT_DOUBLE_EQ(seen.af0, 3.4e-4);
  EXPECT_EQ(seen.iode, -100);
  EXPECT_EQ(seen.iodc, 77);
  EXPECT_EQ(seen.ura, -1);
  EXPECT_DOUBLE_EQ(seen.time, 4026531840.0);
  EXPECT_EQ(server.InUse(), 0);
  server.Disconnect();
}

// Sends the same record twice, with 0 and then 13 leap seconds. Only the second may arrive, and
// the creation count of 1 shows that the first was dropped before a block was made.
TEST_F(NavClientsTest, GlonassEphemerisWithoutLeapSecondsNeverReachesTheHost) {
  TestServer<Glo_Eph_Server> server;
  EphGloClient client(&window, &raw);
  ASSERT_TRUE(server.Connect(&client));
  std::vector<GlonassEph> seen;
  window.visitor = [&](ADataBlock& b, QzRawDecoder*) {
    auto* eph = dynamic_cast<ARawEphGloBlock*>(&b);
    ASSERT_NE(eph, nullptr);
    seen.push_back(*eph);
    // The host's number for a GLONASS satellite is the slot plus 37, so slot 11 appears as 48.
    EXPECT_EQ(eph->SatelliteNumber(), 11 + 37);
  };
  for (std::uint16_t leap : {std::uint16_t{0}, std::uint16_t{13}}) {
    GlonassEph* r = server.Malloc_Glo_Eph();
    ASSERT_NE(r, nullptr);
    r->slot = 11;
    r->leap_seconds = leap;
    r->x = -14000500.0;
    r->ref_time = 1121713218;
    r->week = 1854;
    // Even a spare field has to arrive, which shows that the record is copied whole.
    r->spare3 = 255;
    server.Send_Glo_Eph(r);
    window.pump();
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].leap_seconds, 13);
  EXPECT_DOUBLE_EQ(seen[0].x, -14000500.0);
  EXPECT_EQ(seen[0].ref_time, 1121713218u);
  EXPECT_EQ(seen[0].spare3, 255);
  EXPECT_EQ(app.created("RawEphGloBlock"), 1);
  EXPECT_EQ(server.InUse(), 0);  // the filtered record went back too
  server.Disconnect();
}

// Two servers and two clients share one window, so the visitor tells the blocks apart by type. The
// names must come out in sending order.
TEST_F(NavClientsTest, IonosphereAndUtcParameters) {
  TestServer<IONO_Server> iono_server;
  TestServer<UTC_Server> utc_server;
  IonoClient iono_client(&window, &raw);
  UTCClient utc_client(&window, &raw);
  ASSERT_TRUE(iono_server.Connect(&iono_client));
  ASSERT_TRUE(utc_server.Connect(&utc_client));
  double alpha[4] = {}, beta[4] = {};
  std::uint32_t iono_time = 0;
  int wnt = 0, dt_ls = 0, wn_lsf = 0, dn = 0, dt_lsf = 0;
  double a0 = 0, a1 = 0, tot = 0;
  std::vector<std::string> names;
  window.visitor = [&](ADataBlock& b, QzRawDecoder*) {
    names.push_back(b.RefCountName().str());
    if (auto* i = dynamic_cast<AIonoRawBlock*>(&b)) {
      alpha[0] = i->Alpha0(), alpha[1] = i->Alpha1(), alpha[2] = i->Alpha2(), alpha[3] = i->Alpha3();
      beta[0] = i->Beta0(), beta[1] = i->Beta1(), beta[2] = i->Beta2(), beta[3] = i->Beta3();
      iono_time = i->ReceptionTime();
    }
    if (auto* u = dynamic_cast<AUTCTimeBlock*>(&b)) {
      a0 = u->A0(), a1 = u->A1(), tot = u->Tot();
      wnt = u->WNt(), dt_ls = u->DeltaTLS(), wn_lsf = u->WNLSF(), dn = u->DN(), dt_lsf = u->DeltaTLSF();
    }
  };
  IONOT* i = iono_server.Malloc_IONO();
  for (int k = 0; k < 4; ++k) {
    // Every coefficient differs, alpha running from 1e-8 to 4e-8 and beta from 1e5 to 4e5, so a
    // swapped index would show.
    i->alpha[k] = 1e-8 * (k + 1);
    i->beta[k] = 1e5 * (k + 1);
  }
  i->reception_time = 1121713200;
  iono_server.Send_IONO(i);
  UTCT* u = utc_server.Malloc_UTC();
  u->a0 = -9.3e-10;
  u->a1 = 8.9e-16;
  u->tot = 405504.0;
  u->wnt = 1854;
  u->dt_ls = 17;
  u->wn_lsf = 1851;
  u->dn = 3;
  u->dt_lsf = 17;
  utc_server.Send_UTC(u);
  window.pump();
  EXPECT_EQ(names, (std::vector<std::string>{"IonoRawBlock", "UTCTimeBlock"}));
  for (int k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(alpha[k], 1e-8 * (k + 1));
    EXPECT_DOUBLE_EQ(beta[k], 1e5 * (k + 1));
  }
  EXPECT_EQ(iono_time, 1121713200u);
  EXPECT_DOUBLE_EQ(a0, -9.3e-10);
  EXPECT_DOUBLE_EQ(a1, 8.9e-16);
  EXPECT_DOUBLE_EQ(tot, 405504.0);
  EXPECT_EQ(wnt, 1854);
  EXPECT_EQ(dt_ls, 17);
  EXPECT_EQ(wn_lsf, 1851);
  EXPECT_EQ(dn, 3);
  EXPECT_EQ(dt_lsf, 17);
  EXPECT_EQ(iono_server.InUse(), 0);
  EXPECT_EQ(utc_server.InUse(), 0);
  iono_server.Disconnect();
  utc_server.Disconnect();
}

// The shared answers, for each of the five clients.
template <class Server, class Client>
void check_protocol(StubRawDecoder& raw, BlockWindow& window) {
  // Server and client are never connected here: the notifications go straight to the client's
  // Send, and the recorded requests are only those its answers caused.
  TestServer<Server> server;
  Client client(&window, &raw);
  EXPECT_TRUE(client.Send(server, CL_MAY_REQUEST));
  // The permission to request is answered with exactly one Request(1).
  EXPECT_EQ(server.requests, std::vector<long>{1});
  EXPECT_FALSE(client.Send(server, CL_REFUSED));
  EXPECT_TRUE(client.Send(server, client.Probe()));  // its own kind's probe
  // A probe for another kind of data must be refused, or the client would be taken for an
  // observation client.
  EXPECT_FALSE(client.Send(server, CL_PROBE_OBS));
  EXPECT_TRUE(client.Send(server, CL_DATA_READY));  // nothing waiting: nothing to do
  // No record was sent, so no block may be waiting in the window.
  EXPECT_EQ(window.pump(), 0);
}

// Each client is paired with the server of its own kind, because the probe it accepts depends on
// that kind.
TEST_F(NavClientsTest, NotificationAnswers) {
  check_protocol<Alm_Server, AlmClient>(raw, window);
  check_protocol<Eph_Server, EphClient>(raw, window);
  check_protocol<Glo_Eph_Server, EphGloClient>(raw, window);
  check_protocol<IONO_Server, IonoClient>(raw, window);
  check_protocol<UTC_Server, UTCClient>(raw, window);
}

TEST_F(NavClientsTest, ClientNamesAreTheirClassNames) {
  AlmClient alm(&window, &raw);
  EphClient eph(&window, &raw);
  EphGloClient glo(&window, &raw);
  IonoClient iono(&window, &raw);
  UTCClient utc(&window, &raw);
  EXPECT_STREQ(alm.GetName(), "AlmClient");
  EXPECT_STREQ(eph.GetName(), "EphClient");
  EXPECT_STREQ(glo.GetName(), "EphGloClient");
  EXPECT_STREQ(iono.GetName(), "IonoClient");
  EXPECT_STREQ(utc.GetName(), "UTCClient");
}

// Without a host window the block is released within the same Send, and the
// record still goes back to its server.
TEST_F(NavClientsTest, WithoutAWindowBlocksAreReleasedAtOnce) {
  // First of two ways to have no window: the target exists but gives none. The second, further
  // down, is a null target.
  window.answer_window = false;
  TestServer<Eph_Server> server;
  EphClient client(&window, &raw);
  ASSERT_TRUE(server.Connect(&client));
  KeplerData* r = server.Malloc_Eph();
  server.Send_Eph(r);
  EXPECT_EQ(app.created("RawEphBlock"), 1);
  // Checked before the pump, which shows that the block was already gone when Send_Eph returned.
  EXPECT_EQ(app.destroyed("RawEphBlock"), 1);
  EXPECT_EQ(window.pump(), 0);
  EXPECT_EQ(server.InUse(), 0);
  server.Disconnect();

  EphClient no_target(nullptr, &raw);
  ASSERT_TRUE(server.Connect(&no_target));
  r = server.Malloc_Eph();
  server.Send_Eph(r);
  // The counts run on from the first half, so this is the second block in total.
  EXPECT_EQ(app.created("RawEphBlock"), 2);
  EXPECT_TRUE(app.balanced());
  server.Disconnect();
}

// The host library's navigation blocks: each a complete block of its own.
TEST_F(NavClientsTest, HostBlocksCloneSerializeAndCount) {
  almanac a;
  a.sat_number = 9;
  a.clock_offset = 1e-5;
  a.week = 1854;
  KeplerData k;
  k.sat_number = 3;
  GlonassEph g;
  g.slot = 4;
  IONOT i;
  i.alpha[2] = 0.5;
  UTCT u;
  u.wnt = 2000;
  std::vector<ADataBlock*> blocks = {new RawAlmBlock(&a), new RawEphBlock(&k), new RawEphGloBlock(&g),
                                     new IonoRawBlock(&i), new UTCTimeBlock(&u)};
  for (ADataBlock* b : blocks) {
    SCOPED_TRACE(b->RefCountName().str());
    // Set before cloning so that the copy can be seen to carry 7 and not an initial status.
    b->SetStatus(7);
    EXPECT_EQ(b->SetStationID(12), 12);
    auto* copy = dynamic_cast<ADataBlock*>(b->Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->RefCountName(), b->RefCountName());
    EXPECT_EQ(copy->GetStatus(), 7);
    EXPECT_EQ(copy->GetStationID(), 12);
    SOArchive one, two;
    EXPECT_EQ(b->Serialize(one), 1);
    copy->Serialize(two);
    EXPECT_EQ(one.bytes(), two.bytes());
    EXPECT_EQ(b->BinarySize(), static_cast<long>(one.bytes().size()));
    // The copy is deleted on its own; the original must stay usable for the checks after the loop.
    EXPECT_EQ(copy->Delete(), 1);
  }
  // A clone keeps the record's values.
  EXPECT_DOUBLE_EQ(dynamic_cast<ARawAlmBlock*>(blocks[0])->clock_offset, 1e-5);
  // Slot 4 plus the GLONASS offset of 37.
  EXPECT_EQ(dynamic_cast<ARawEphGloBlock*>(blocks[2])->SatelliteNumber(), 41);
  for (ADataBlock* b : blocks) b->Release();
  EXPECT_TRUE(app.balanced());
  EXPECT_EQ(app.created("ARawAlmBlock"), 0);  // only the most derived class registers
}

TEST(AlmanacStructure, AssignmentAndValidity) {
  // Two types differ only in the case of their first letter: almanac is the record with clock
  // terms in nanoseconds, Almanac the structure holding them in seconds.
  almanac r;
  r.sat_number = 12;
  r.health = 0;
  r.week = 1854;
  // The largest unsigned 32-bit value; it must reach the double without turning negative.
  r.toa = 4294967295u;
  r.sqrt_a = 2.5e7;
  r.clock_offset = 2000.0;
  r.clock_drift = -1.0;
  Almanac a;
  EXPECT_EQ(a.satellite, 0);
  EXPECT_EQ(a.valid(), 0);
  // Assigning the record does the scaling: 2000 ns becomes 2e-6 s and -1 ns/s becomes -1e-9.
  a = r;
  EXPECT_EQ(a.satellite, 12);
  EXPECT_DOUBLE_EQ(a.toa, 4294967295.0);
  EXPECT_DOUBLE_EQ(a.clock_offset, 2e-6);
  EXPECT_DOUBLE_EQ(a.clock_drift, -1e-9);
  EXPECT_EQ(a.valid(), 1);
  struct Case {
    double sqrt_a;
    int health;
    int valid;
  } cases[] = {{2e7, 0, 1}, {3e7, 0, 1}, {1.9999e7, 0, 0}, {3.0001e7, 0, 0}, {2.5e7, 1, 0}};
  for (const auto& c : cases) {
    Almanac b;
    b.sqrt_a = c.sqrt_a;
    b.health = static_cast<std::uint8_t>(c.health);
    EXPECT_EQ(b.valid(), c.valid) << c.sqrt_a << " " << c.health;
  }
  Almanac copy;
  // Here the source is another Almanac and not a record.
  copy = a;
  EXPECT_EQ(copy.week, 1854);
}

}  // namespace
