// PosClient and the module's PositionBlock: week and seconds of week from the
// position's time, identity covariance, the classification 3, 1, 1 and the
// three flags, whatever the position's solution type.
#include "blocks/PosClient.h"

#include "hostapi/SOArchive.h"
#include "platform/kernel/servers.h"
#include "plugin/host_harness.h"
#include "plugin/stub_raw_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using greis_test::BlockWindow;
using greis_test::CountingHostApp;
using greis_test::StubRawDecoder;

// Keeps a list of the numbers the client asks for, then hands each on to Pos_Server, so the base's
// answer is unchanged. Object and Client_Server are virtual bases, which is why this most derived
// class has to construct them itself.
struct TestPosServer : Pos_Server {
  TestPosServer() : Object("test pos"), Client_Server("test pos"), Pos_Server("test pos") {}
  bool Request(long n) override {
    requests.push_back(n);
    return Pos_Server::Request(n);
  }
  std::vector<long> requests;
};

// Holds copies of a block's values, taken while the visitor runs, so the checks made later do not
// depend on how long the block lives.
struct Seen {
  std::string name;
  int week;
  double sec, rsec;
  double pos[3];
  double cov[6];
  int quality, processing, creator;
  bool ok;
};

class PosClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Connect(&client));
    window.visitor = [this](ADataBlock& b, QzRawDecoder* sender) {
      EXPECT_EQ(sender, &raw);
      auto* p = dynamic_cast<APositionBlock*>(&b);
      // A failed ASSERT here leaves only the lambda, not the test. Nothing is then added to seen,
      // and the size checks in the tests catch it.
      ASSERT_NE(p, nullptr);
      Seen s;
      s.name = b.RefCountName().str();
      s.week = p->Week();
      s.sec = b.Sec();
      s.rsec = b.RSec();
      for (int i = 0; i < 3; ++i) s.pos[i] = p->Pos()[i];
      for (int i = 0; i < 6; ++i) s.cov[i] = p->Covariance()[i];
      s.quality = p->GetQuality();
      s.processing = p->GetProcessingType();
      s.creator = p->GetCreator();
      s.ok = p->ProcessingOK();
      seen.push_back(s);
    };
  }
  // The client is declared after the server and so is destroyed first; disconnecting here ends the
  // link while both still exist.
  void TearDown() override { server.Disconnect(); }

  // Takes a record from the server's pool, fills it, sends it and pumps the window. The pump comes
  // last because the visitor must have run before the test reads seen.
  void send(double t, bool with_coordinates = true, Solution_Type solution = SINGLE_POINT) {
    Position* p = server.Malloc_Pos();
    ASSERT_NE(p, nullptr);
    p->Set_Solution(solution);
    if (with_coordinates) p->Set_WGS(4000000.0, 500000.0, 4900000.0);
    p->Set_Time(t);
    server.Send_Pos(p);
    window.pump();
  }

  CountingHostApp app;
  BlockWindow window;
  StubRawDecoder raw;
  TestPosServer server;
  // Declared after window and raw, whose addresses it takes, so that it is also destroyed before
  // them.
  PosClient client{&window, &raw};
  std::vector<Seen> seen;
};

// The week is the whole number of 604800 second weeks in the time and sec is the remainder:
// 1000000000 - 999734400 = 265600. Half a second before the boundary must give week 1652 with
// 604799.5, not week 1653 with a negative remainder. In the last case the remainder is four days
// plus 68400.25 s.
TEST_F(PosClientTest, WeekAndSecondsOfWeekFromThePositionTime) {
  struct Case {
    double t;
    int week;
    double sec;
  } cases[] = {
      {1000000000.0, 1653, 265600.0},  // 1653 x 604800 = 999734400
      {1653 * 604800.0, 1653, 0.0},    // a week boundary
      {1653 * 604800.0 - 0.5, 1652, 604799.5},
      {1121713200.25, 1854, 345600.0 + 68400.25},
  };
  for (const auto& c : cases) send(c.t);
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(cases[i].t);
    EXPECT_EQ(seen[i].name, "PositionBlock");
    EXPECT_EQ(seen[i].week, cases[i].week);
    EXPECT_DOUBLE_EQ(seen[i].sec, cases[i].sec);
    EXPECT_DOUBLE_EQ(seen[i].rsec, cases[i].t);
  }
  EXPECT_EQ(server.InUse(), 0);
}

TEST_F(PosClientTest, IdentityCovarianceAndFixedClassificationWhateverTheSolution) {
  for (Solution_Type s : {SINGLE_POINT, FIXED_SOL, DGPS, UNKNOWN}) send(1e9, true, s);
  ASSERT_EQ(seen.size(), 4u);
  for (const Seen& s : seen) {
    EXPECT_DOUBLE_EQ(s.pos[0], 4000000.0);
    EXPECT_DOUBLE_EQ(s.pos[1], 500000.0);
    EXPECT_DOUBLE_EQ(s.pos[2], 4900000.0);
    // Six values hold a symmetric 3 x 3 matrix as its lower triangle, row by row, so the diagonal
    // ones stand at indexes 0, 2 and 5.
    const double identity[6] = {1, 0, 1, 0, 0, 1};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(s.cov[i], identity[i]);
    EXPECT_EQ(s.quality, 3);
    EXPECT_EQ(s.processing, 1);
    EXPECT_EQ(s.creator, 1);
    EXPECT_TRUE(s.ok);
  }
}

TEST_F(PosClientTest, APositionWithoutCoordinatesKeepsTheConstructedPosition) {
  send(1e9, false);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_DOUBLE_EQ(seen[0].pos[0], 0.0);
  EXPECT_DOUBLE_EQ(seen[0].pos[1], 0.0);
  EXPECT_DOUBLE_EQ(seen[0].pos[2], 0.0);
  // Missing coordinates do not hold the block back: it still arrives, with the week worked out
  // from the time.
  EXPECT_EQ(seen[0].week, 1653);
}

TEST_F(PosClientTest, NotificationAnswers) {
  EXPECT_TRUE(client.Send(server, CL_MAY_REQUEST));
  // The client answers CL_MAY_REQUEST by calling Request(1) on the server.
  EXPECT_EQ(server.requests.back(), 1);
  EXPECT_FALSE(client.Send(server, CL_REFUSED));
  EXPECT_TRUE(client.Send(server, CL_PROBE_POS));
  EXPECT_FALSE(client.Send(server, CL_PROBE_ALM));
  // Nothing to take: false, no block.
  EXPECT_FALSE(client.Send(server, CL_DATA_READY));
  EXPECT_EQ(app.created("PositionBlock"), 0);
  EXPECT_STREQ(client.GetName(), "PosClient");
}

TEST_F(PosClientTest, WithoutAWindowTheBlockIsDeletedAtOnce) {
  // The visitor is never reached, yet the block is still created once. It must be destroyed again,
  // and the record must go back to the server.
  window.answer_window = false;
  send(1e9);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(app.created("PositionBlock"), 1);
  EXPECT_EQ(app.destroyed("PositionBlock"), 1);
  EXPECT_EQ(server.InUse(), 0);
}

TEST(PositionBlocks, OperationsOfThePositionBlock) {
  CountingHostApp app;
  PositionBlock* b = new PositionBlock();
  EXPECT_EQ(b->Week(), 0);
  EXPECT_FALSE(b->ProcessingOK());
  b->week = 1854;
  b->seconds_of_week = 12.5;
  b->position[1] = 3.0;
  // ProcessingOK was false with the flags as constructed and is expected to be true once these
  // three are set.
  b->position_ok = b->covariance_ok = b->time_ok = 1;
  EXPECT_EQ(b->SetStatus(5), 0);
  EXPECT_EQ(b->SetStationID(77), 77);
  auto* copy = dynamic_cast<PositionBlock*>(b->Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Week(), 1854);
  EXPECT_DOUBLE_EQ(copy->Sec(), 12.5);
  EXPECT_DOUBLE_EQ(copy->RSec(), 1854 * 604800.0 + 12.5);
  EXPECT_DOUBLE_EQ(copy->Pos()[1], 3.0);
  EXPECT_EQ(copy->GetStatus(), 5);
  EXPECT_EQ(copy->GetStationID(), 77);
  EXPECT_TRUE(copy->ProcessingOK());
  SOArchive one, two;
  b->Serialize(one);
  copy->Serialize(two);
  EXPECT_EQ(one.bytes(), two.bytes());
  // BinarySize has to agree with the number of bytes Serialize really writes.
  EXPECT_EQ(b->BinarySize(), static_cast<long>(one.bytes().size()));
  EXPECT_EQ(copy->Delete(), 1);
  b->Release();
  // A clone counts as a creation of its own, hence two.
  EXPECT_EQ(app.created("PositionBlock"), 2);
  EXPECT_TRUE(app.balanced());

  PositionVelBlock* v = new PositionVelBlock();
  v->week = 10;
  v->velocity[2] = -1.5;
  auto* vcopy = dynamic_cast<APositionVelBlock*>(v->Clone());
  ASSERT_NE(vcopy, nullptr);
  EXPECT_EQ(vcopy->Week(), 10);
  EXPECT_DOUBLE_EQ(vcopy->Velocity()[2], -1.5);
  vcopy->Release();
  EXPECT_EQ(v->Delete(), 1);
  EXPECT_EQ(app.created("PositionVelBlock"), 2);
  EXPECT_TRUE(app.balanced());
}

}  // namespace
