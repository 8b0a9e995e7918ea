// ByteServerSend: one borrowed buffer, offered whole and never consumed.
#include "plugin/ByteServerSend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class RecordingClient : public Byte_Client {
 public:
  // The most derived class must construct virtual bases itself, so Object and Client_Server are
  // named here although only Byte_Client is a direct base.
  RecordingClient() : Object("rec"), Client_Server("rec"), Byte_Client("rec") {}
  bool Send(Byte_Server& from, CL_Mesg msg) override {
    messages.emplace_back(&from, msg);
    return true;
  }
  std::vector<std::pair<Byte_Server*, CL_Mesg>> messages;
};

TEST(ByteServerSend, AFreshServerOffersNothing) {
  ByteServerSend server(nullptr, 255);
  // The 0xAA marker shows that a request on an empty server leaves the caller's memory alone.
  unsigned char out[8] = {0xAA, 0xAA};
  EXPECT_EQ(server.MinAvail(100), 0);
  for (long n : {0L, 1L, 8L}) EXPECT_EQ(server.GetNBytes(out, n), 0) << n;
  EXPECT_EQ(out[0], 0xAA);
  // 0xFFFF lies outside the byte range 0 to 255, so it cannot be mistaken for data.
  EXPECT_EQ(server.GetByte(), 0xFFFF);
  EXPECT_EQ(server.UnGetByte('x'), 0);
  EXPECT_TRUE(server.IsInheritedFrom(Byte_Server::ClassName()));
  EXPECT_STREQ(server.GetName(), "ByteServerSend");
}

TEST(ByteServerSend, TheBufferIsCopiedFromItsStartEveryTime) {
  const unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ByteServerSend server(nullptr, 255);
  server.SetData(data, 10);
  EXPECT_EQ(server.MinAvail(0), 10);
  unsigned char out[20];
  // 0xEE does not occur in data, so the first byte past each copy reveals an overrun.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(server.GetNBytes(out, 4), 4);
  EXPECT_EQ(std::memcmp(out, data, 4), 0);
  EXPECT_EQ(out[4], 0xEE);
  // A consuming server would have 6 bytes left after the read of 4; this one gives all 10 again,
  // capped below the 20 asked for.
  EXPECT_EQ(server.GetNBytes(out, 20), 10);
  EXPECT_EQ(std::memcmp(out, data, 10), 0);
  EXPECT_EQ(out[10], 0xEE);
  EXPECT_EQ(server.MinAvail(0), 10);  // nothing was consumed
  EXPECT_EQ(server.GetByte(), 0xFFFF);
}

TEST(ByteServerSend, RequestTellsTheClientGivenAtConstructionAndAnswersTrue) {
  RecordingClient client;
  ByteServerSend server(&client, 255);
  EXPECT_TRUE(server.Request(3));
  // ASSERT ends the test here on a wrong count, before messages[0] is indexed.
  ASSERT_EQ(client.messages.size(), 1u);
  EXPECT_EQ(client.messages[0].first, &server);
  EXPECT_EQ(client.messages[0].second, CL_DATA_READY);
  EXPECT_FALSE(server.IsConnected());  // told without being connected

  ByteServerSend lonely(nullptr, 255);
  EXPECT_TRUE(lonely.Request(1));
}

}  // namespace
