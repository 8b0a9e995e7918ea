// The fast paths of the kernel: a byte client's inline reads within its
// server's own delivery, and the epoch record's row fill.
#include "platform/kernel/Byte_Server.h"
#include "platform/kernel/EPO_DATA.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

// ------------------------------------------------------ delivered reads

// Reads records of a line end, two id bytes and n body bytes the way a
// framing does (skipping to the line end first), with the inline reads when its server delivers on this thread
// and the virtual ones otherwise; notes what it saw.
class RecordReader : public Byte_Client {
 public:
  explicit RecordReader(long body) : Byte_Client("RecordReader"), body_(body) {}
  bool Send(Byte_Server& from, CL_Mesg msg) override {
    if (msg == CL_MAY_REQUEST) {
      from.Request(step_ == 0 ? 1 : step_ == 1 ? 2 : body_);
      return true;
    }
    if (msg != CL_DATA_READY) return false;
    const bool direct = from.InOwnDelivery();
    direct_calls += direct ? 1 : 0;
    char text[64] = {};
    switch (step_) {
      case 0:
        if (direct ? from.DeliveredSync('\n') : from.Sync_Byte('\n')) {
          ++lines;
          step_ = 1;
        }
        break;
      case 1: {
        // Peek, then give the second byte back and take both again.
        const long got = direct ? from.DeliveredBytes(text, 2) : from.GetNBytes(text, 2);
        ids += std::string(text, static_cast<std::size_t>(got));
        if (direct) {
          from.DeliveredUnGet(static_cast<unsigned char>(text[1]));
          ids += static_cast<char>(from.DeliveredPeek());
          from.DeliveredSkip(1);
        } else {
          from.UnGetByte(static_cast<unsigned char>(text[1]));
          ids += static_cast<char>(from.GetByte());
        }
        step_ = 2;
        break;
      }
      default: {
        const long got = direct ? from.DeliveredBytes(text, body_) : from.GetNBytes(text, body_);
        bodies += std::string(text, static_cast<std::size_t>(got)) + "|";
        step_ = 0;
        break;
      }
    }
    return true;
  }
  std::string ids, bodies;
  int lines = 0;
  int direct_calls = 0;

 private:
  long body_;
  int step_ = 0;
};

std::string records(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += "junk\n";
    s += static_cast<char>('A' + i % 26);
    s += static_cast<char>('a' + i % 26);
    s += "body" + std::to_string(i % 10) + "xyz";
  }
  return s;
}

// A ring of 24 bytes fed in chunks that do not divide it: the records lie
// across the end of the ring in every way, and the inline reads give what
// the stream asks for.
TEST(DeliveredReads, GiveTheStreamWholeAcrossTheRingEnd) {
  const std::string stream = records(40);
  for (long chunk : {1L, 5L, 7L, 11L, 23L}) {
    MemoryByteSource source("Source", 24);
    RecordReader direct(8);
    source.Connect(&direct);
    source.Feed(stream, chunk);
    source.End();
    EXPECT_GT(direct.direct_calls, 0) << chunk;
    EXPECT_EQ(direct.lines, 40) << chunk;
    std::string ids, bodies;
    for (int i = 0; i < 40; ++i) {
      const char a = static_cast<char>('A' + i % 26), b = static_cast<char>('a' + i % 26);
      ids += std::string{a, b, b};
      bodies += "body" + std::to_string(i % 10) + "xyz|";
    }
    EXPECT_EQ(direct.ids, ids) << chunk;
    EXPECT_EQ(direct.bodies, bodies) << chunk;
    source.Disconnect();
  }
}

// A short input: the inline reads answer the short rest, as GetNBytes does.
TEST(DeliveredReads, ShortRestAtTheEnd) {
  MemoryByteSource source("Source", 64);
  RecordReader reader(8);
  source.Connect(&reader);
  source.Feed(std::string("\nAabod"));
  source.End();
  EXPECT_EQ(reader.ids, "Aaa");
  EXPECT_EQ(reader.bodies, "bod|");
  source.Disconnect();
}

// InOwnDelivery holds only on the delivering thread, within the delivery of
// that very server.
class DeliveryProbe : public Byte_Client {
 public:
  explicit DeliveryProbe(Byte_Server* other_server) : Byte_Client("DeliveryProbe"), other_(other_server) {}
  bool Send(Byte_Server& from, CL_Mesg msg) override {
    if (msg == CL_MAY_REQUEST) {
      from.Request(1);
      return true;
    }
    if (msg != CL_DATA_READY) return false;
    own = from.InOwnDelivery();
    if (other_ != nullptr) other = other_->InOwnDelivery();
    std::thread t([&] { elsewhere = from.InOwnDelivery(); });
    t.join();
    from.GetByte();
    return true;
  }
  bool own = false, other = true, elsewhere = true;

 private:
  Byte_Server* other_;
};

TEST(DeliveredReads, OwnDeliveryOnlyOnTheDeliveringThread) {
  MemoryByteSource idle("Idle", 64);
  MemoryByteSource source("Source", 64);
  DeliveryProbe probe(&idle);
  source.Connect(&probe);
  EXPECT_FALSE(source.InOwnDelivery());
  source.Feed(std::string("x"));
  EXPECT_TRUE(probe.own);
  EXPECT_FALSE(probe.other);      // another server, not delivering
  EXPECT_FALSE(probe.elsewhere);  // the same server, seen from another thread
  EXPECT_FALSE(source.InOwnDelivery());
  source.Disconnect();
}

// ------------------------------------------------------------ row fill

TEST(EpoRowFill, ValuesCountOnceTheFillIsDone) {
  EPO_DATA e(24);
  {
    EPO_RowFill code(e, OBS_CODE_P1);
    code.set(0, 2.0e7);
    code.set(23, 2.1e7);
    code.set(5, -3.5);
    EXPECT_EQ(e.ReadDoubleObs(OBS_CODE_P1, 0), -1.0);  // not yet marked
  }
  EXPECT_EQ(e.ReadDoubleObs(OBS_CODE_P1, 0), 2.0e7);
  EXPECT_EQ(e.ReadDoubleObs(OBS_CODE_P1, 23), 2.1e7);
  EXPECT_EQ(e.ReadDoubleObs(OBS_CODE_P1, 5), -3.5);
  EXPECT_FALSE(e.IsStoredObs(OBS_CODE_P1, 1));
  EXPECT_EQ(e.is_ava_obs(OBS_CODE_P1, OBS_TYPES_END), 1);
  EXPECT_EQ(e.is_ava_obs(OBS_CODE_P2, OBS_TYPES_END), 0);
}

// As StoreDoubleObs: slots beyond the capacity and unknown types keep
// nothing, and a later fill of the same slot wins.
TEST(EpoRowFill, SlotsBeyondTheCapacityAndUnknownTypesKeepNothing) {
  EPO_DATA e(12);
  {
    EPO_RowFill snr(e, OBS_SNR_CA);
    snr.set(11, 40.0);
    snr.set(12, 41.0);
    snr.set(31, 42.0);
    snr.set(32, 43.0);  // outside every record
    snr.set(-1, 44.0);
    EPO_RowFill unknown(e, OBS_TYPES_END);
    unknown.set(0, 1.0);
  }
  EXPECT_EQ(e.ReadFloatObs(OBS_SNR_CA, 11), 40.0f);
  e.Reset(32);  // a wider record later: nothing left over from beyond the old capacity
  for (int k = 0; k < EPO_DATA::kMaxSlots; ++k) EXPECT_FALSE(e.IsStoredObs(OBS_SNR_CA, k)) << k;
  {
    EPO_RowFill el(e, OBS_ELEVATION);
    el.set(3, 10.0);
    el.set(3, 12.0);
  }
  EXPECT_EQ(e.ReadDoubleObs(OBS_ELEVATION, 3), 12.0);
}

// Removing a slot moves the stored bits with the values.
TEST(EpoRowFill, RemovedSlotTakesItsBitsAlong) {
  EPO_DATA e(24);
  {
    EPO_RowFill number(e, OBS_SAT_NUMBER);
    for (int k = 0; k < 24; k += 2) number.set(k, k + 1);
  }
  ASSERT_TRUE(e.RemoveEpoIndex(4));
  std::vector<int> numbers;
  for (int k = 0; k < 24; ++k)
    numbers.push_back(e.IsStoredObs(OBS_SAT_NUMBER, k) ? e.ReadUint8Obs(OBS_SAT_NUMBER, k) : 0);
  const std::vector<int> expected = {1, 0, 3, 0, 0, 7, 0, 9, 0, 11, 0, 13, 0, 15, 0, 17, 0, 19, 0, 21, 0, 23, 0, 0};
  EXPECT_EQ(numbers, expected);
}

// A row read answers what the single reads answer, slot by slot: stored
// values, absent slots, whole numbers out of the byte range, and every slot
// of an unknown type.
TEST(EpoItemRow, AnswersWhatTheSingleReadsAnswer) {
  EPO_DATA e(24);
  const double values[] = {0.0, 3.7, 255.9, 256.0, -2.0, std::nan(""), -1.0, 1.0e7};
  for (int k = 0; k < 8; ++k) e.StoreDoubleObs(OBS_CHANNEL, values[k], 2 * k);
  for (int type : {static_cast<int>(OBS_CHANNEL), static_cast<int>(OBS_CODE_P2), static_cast<int>(OBS_TYPES_END)}) {
    const EPO_DATA::ItemRow row = e.Row(type);
    for (int k = 0; k < e.Capacity(); ++k) {
      const double single = e.ReadDoubleObs(type, k);
      const double from_row = row.value(k);
      EXPECT_TRUE(single == from_row || (std::isnan(single) && std::isnan(from_row))) << type << " " << k;
      EXPECT_EQ(row.uint8(k), e.ReadUint8Obs(type, k)) << type << " " << k;
    }
  }
  EXPECT_EQ(EPO_DATA::ItemRow().value(0), -1.0);
}

}  // namespace
