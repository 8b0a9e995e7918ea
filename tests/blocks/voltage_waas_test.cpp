// SBAS correction state (DO-229 bit layout), the WAAS client and the voltage
// client.
#include "blocks/VoltageClient.h"
#include "blocks/WAASClient.h"
#include "blocks/waas_corrections.h"

#include "platform/host/nav_blocks.h"
#include "platform/kernel/servers.h"
#include "plugin/host_harness.h"
#include "plugin/stub_raw_decoder.h"

#include <gtest/gtest.h>

#include <cstring>

#include <array>
#include <cstdint>
#include <vector>

namespace {

// Builds an SBAS record: the header (seconds and week, most significant byte
// first, the number byte) and a 250-bit message without its 8-bit preamble,
// fields addressed by their DO-229 bit numbers.
class SbasRecord {
 public:
  // Seven header bytes are followed by 31 message bytes, whose 248 bits have room for the 242 that
  // remain without the preamble. Week 2000, for example, is 0x07D0 and is stored as 07 D0. The
  // type goes into the top six bits of byte 7.
  SbasRecord(int type, std::uint32_t week, std::uint32_t seconds, int number = 0) : bytes_(7 + 31, 0) {
    bytes_[0] = static_cast<std::uint8_t>(seconds >> 24);
    bytes_[1] = static_cast<std::uint8_t>(seconds >> 16);
    bytes_[2] = static_cast<std::uint8_t>(seconds >> 8);
    bytes_[3] = static_cast<std::uint8_t>(seconds);
    bytes_[4] = static_cast<std::uint8_t>(week >> 8);
    bytes_[5] = static_cast<std::uint8_t>(week);
    bytes_[6] = static_cast<std::uint8_t>(number);
    set(8, 6, static_cast<std::uint32_t>(type));
  }
  // Writes value into DO-229 bits first .. first + width - 1, most significant first.
  SbasRecord& set(unsigned first, unsigned width, std::uint32_t value) {
    // Bit numbers start at 8 because the preamble is left out, so first must be at least 8. For
    // set(14, 2, 1), bits 6 and 7 of byte 7 are addressed: the first is cleared with mask 0x40 >>
    // 5 = 0x02, the second set with 0x01. Zeros are written as well as ones, so a field can be set
    // again. The index is not checked, so fields have to be set before truncate.
    for (unsigned i = 0; i < width; ++i) {
      const unsigned bit = first - 8 + i;
      const unsigned v = (value >> (width - 1 - i)) & 1u;
      std::uint8_t& byte = bytes_[7 + bit / 8];
      const std::uint8_t m = static_cast<std::uint8_t>(0x80u >> (bit % 8));
      byte = static_cast<std::uint8_t>(v ? (byte | m) : (byte & ~m));
    }
    return *this;
  }
  SbasRecord& truncate(std::size_t total_bytes) {
    bytes_.resize(total_bytes);
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // A record that cannot be read fails the test here. Callers use the view within the same
  // expression as the record, so even a temporary record lives until apply has returned.
  waas::RecordView view() const {
    waas::RecordView v;
    EXPECT_TRUE(waas::read_record(bytes_.data(), bytes_.size(), v));
    return v;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Type 1 with the given mask bits set (mask bit m at DO-229 bit 13 + m).
SbasRecord mask_message(std::initializer_list<unsigned> mask_bits, unsigned iodp) {
  // Mask bit 1 lands on bit 14, directly after the type, and mask bit 210 on bit 223, directly
  // before the two IODP bits at 224.
  SbasRecord r(1, 2000, 100);
  for (unsigned m : mask_bits) r.set(13 + m, 1, 1);
  r.set(224, 2, iodp);
  return r;
}

// Types 2 to 5: correction i at bit 18 + 12 i, UDREI i at bit 174 + 4 i.
SbasRecord fast_message(int type, unsigned iodp, unsigned seconds, const std::array<unsigned, 13>& corr,
                        const std::array<unsigned, 13>& udrei) {
  // The thirteen 12-bit corrections take bits 18 to 173 and the thirteen 4-bit indicators bits 174
  // to 225, so the two groups meet without a gap.
  SbasRecord r(type, 2000, seconds);
  r.set(14, 2, 1).set(16, 2, iodp);  // IODF 1
  for (unsigned i = 0; i < 13; ++i) {
    r.set(18 + 12 * i, 12, corr[i]);
    r.set(174 + 4 * i, 4, udrei[i]);
  }
  return r;
}

TEST(WaasBits, FieldsAreReadMostSignificantBitFirstAtDo229Numbers) {
  // Byte 7 of the record holds DO-229 bits 8 to 15.
  const std::uint8_t field[] = {0xB4, 0x0F, 0xF0};
  // 0xB4 is 10110100, so its top six bits read 101101, or 0x2D. The field at 20 with width 8 joins
  // the low half of 0x0F to the high half of 0xF0, which gives 0xFF.
  const waas::MessageBits bits(field, sizeof field);
  struct {
    unsigned first, width;
    std::uint32_t value;
  } cases[] = {
      {8, 6, 0xB4 >> 2},                                              // message type: top six bits of the first byte
      {14, 2, 0},                                                     // 0xB4 & 3
      {8, 1, 1},         {9, 1, 0},    {16, 8, 0x0F}, {20, 8, 0xFF},  // straddles two bytes
      {8, 24, 0xB40FF0}, {28, 4, 0x0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_TRUE(bits.holds(c.first, c.width));
    EXPECT_EQ(bits.get(c.first, c.width), c.value);
  }
  // Past the end of the 3-byte field (DO-229 bits 8 to 31): refused, reads 0.
  EXPECT_FALSE(bits.holds(29, 4));
  EXPECT_EQ(bits.get(29, 4), 0u);
  EXPECT_FALSE(bits.holds(32, 1));
  EXPECT_FALSE(bits.holds(7, 1));  // the preamble is not in the field
}

TEST(WaasRecord, HeaderIsBigEndianWithTheTypeInByteSeven) {
  // The week and the seconds are made of differing bytes, so a swapped byte order would show up in
  // the time: 2066 weeks plus 74565 s.
  const SbasRecord r(24, 0x0812, 0x00012345, 0x7A);
  waas::RecordView v;
  ASSERT_TRUE(waas::read_record(r.bytes().data(), r.bytes().size(), v));
  EXPECT_DOUBLE_EQ(v.time, 0x0812 * 604800.0 + 0x12345);
  EXPECT_EQ(v.number, 0x7A);
  EXPECT_EQ(v.type, 24);
  EXPECT_EQ(v.message_bytes, 31u);
  // Seven bytes hold no message type.
  EXPECT_FALSE(waas::read_record(r.bytes().data(), 7, v));
  // A null pointer is refused even though the stated length would be enough.
  EXPECT_FALSE(waas::read_record(nullptr, 40, v));
}

// The raw value is 12-bit two's complement: 0xC00 is 3072, which stands for 3072 - 4096 = -1024,
// and an eighth of that is -128 m.
TEST(WaasCorrection, TwelveBitCorrectionsAreSignedEighthsOfAMetre) {
  struct {
    int raw;
    double metres;
  } cases[] = {
      {0x000, 0.0},    {0x001, 0.125},     {0x7FF, 2047 / 8.0},  {0x800, -2048 / 8.0},
      {0xFFF, -0.125}, {0x100, 256 / 8.0}, {0xC00, -1024 / 8.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_DOUBLE_EQ(waas::fast_correction_metres(c.raw), c.metres);
  }
  EXPECT_DOUBLE_EQ(waas::fast_correction_metres(0x800), -256.0);
  EXPECT_DOUBLE_EQ(waas::fast_correction_metres(0x7FF), 255.875);
}

TEST(WaasState, StartsEmptyAndRejectsCorrectionsBeforeAMask) {
  waas::CorrectionState s;
  // The starting value -1 equals none of the four values a two-bit IODP can take, so no correction
  // can match before a mask has come. The loop below tries all four.
  EXPECT_EQ(s.iodp, -1);
  for (int k = 0; k < waas::kMaskSize; ++k) {
    EXPECT_EQ(s.mask[k], -1);
    EXPECT_EQ(s.udrei[k], -1);
  }
  std::array<unsigned, 13> c{}, u{};
  u.fill(3);
  for (unsigned iodp = 0; iodp < 4; ++iodp) {
    EXPECT_EQ(s.apply(fast_message(2, iodp, 50, c, u).view()), waas::Applied::IodpMismatch);
  }
  EXPECT_EQ(s.udrei[0], -1);
  EXPECT_DOUBLE_EQ(s.block_time[0], -1.0);
}

// Bits 1 to 32, 38 to 61 and 120 to 138 enter the list, and the edge case sets bits on both sides
// of those limits. An entry is the mask bit number itself, and -1 follows the last one. Later
// corrections are matched by index in this list, so its order matters.
TEST(WaasState, MaskListsGpsGlonassAndSbasBitsInOrder) {
  struct Case {
    const char* name;
    std::vector<unsigned> bits;
    std::vector<int> list;
  } cases[] = {
      {"bits 1, 5 and 38", {1, 5, 38}, {1, 5, 38}},
      {"ranges' edges", {32, 33, 37, 61, 62, 119, 120, 138, 139, 210}, {32, 61, 120, 138}},
      {"empty mask", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    waas::CorrectionState s;
    SbasRecord r(1, 2000, 0);
    for (unsigned m : c.bits) r.set(13 + m, 1, 1);
    ASSERT_EQ(s.apply(r.view()), waas::Applied::Changed);
    for (std::size_t k = 0; k < c.list.size(); ++k) EXPECT_EQ(s.mask[k], c.list[k]);
    EXPECT_EQ(s.mask[c.list.size()], -1);
  }
}

TEST(WaasState, MaskHoldsAtMostFiftyOneSatellites) {
  waas::CorrectionState s;
  SbasRecord r(1, 2000, 0);
  for (unsigned m = 1; m <= 32; ++m) r.set(13 + m, 1, 1);
  // This range adds 24 bits to the 32 above. Index 32 therefore holds 38, and index 50, the last
  // place, holds 38 + 18 = 56.
  for (unsigned m = 38; m <= 61; ++m) r.set(13 + m, 1, 1);  // 56 set bits
  ASSERT_EQ(s.apply(r.view()), waas::Applied::Changed);
  EXPECT_EQ(s.mask[31], 32);
  EXPECT_EQ(s.mask[32], 38);
  EXPECT_EQ(s.mask[50], 56);  // the 51st: mask bit 56; 57 to 61 are ignored
}

TEST(WaasState, AShorterMaskEndsTheListAfterItsOwnSatellites) {
  waas::CorrectionState s;
  s.apply(mask_message({1, 2, 3, 4, 5}, 1).view());
  s.apply(mask_message({7, 9}, 2).view());
  EXPECT_EQ(s.mask[0], 7);
  EXPECT_EQ(s.mask[1], 9);
  // Without a new end mark here, satellite 3 of the first mask would still follow 9 in the list.
  EXPECT_EQ(s.mask[2], -1);
}

// Type t fills the indexes from 13 (t - 2). Type 5 starts at 39 and has only twelve places left of
// the 51, so its thirteenth slot is not used. Each slot gets its own value, which makes a shifted
// index visible.
TEST(WaasState, FastCorrectionsFillTheirBlockOfThirteen) {
  for (int type = 2; type <= 5; ++type) {
    SCOPED_TRACE(type);
    waas::CorrectionState s;
    s.apply(mask_message({1}, 2).view());
    std::array<unsigned, 13> c{}, u{};
    for (unsigned i = 0; i < 13; ++i) {
      c[i] = 0x100 + i;
      u[i] = i;
    }
    ASSERT_EQ(s.apply(fast_message(type, 2, 700, c, u).view()), waas::Applied::Changed);
    const int b = type - 2;
    const int count = type == 5 ? 12 : 13;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(s.fast_correction[13 * b + i], 0x100 + i);
      EXPECT_EQ(s.udrei[13 * b + i], i);
    }
    // The neighbours on both sides must stay at -1. Type 2 has no block before it and type 5 none
    // after it, hence the two conditions.
    if (b > 0) {
      EXPECT_EQ(s.udrei[13 * b - 1], -1);
    }
    if (type < 5) {
      EXPECT_EQ(s.udrei[13 * b + 13], -1);
    }
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(s.block_time[j], j == b ? 2000 * 604800.0 + 700 : -1.0);
  }
}

TEST(WaasState, FastCorrectionsOfAnotherIodpChangeNothing) {
  waas::CorrectionState s;
  s.apply(mask_message({1}, 2).view());
  std::array<unsigned, 13> c{}, u{};
  u.fill(5);
  // The mask was issued as 2 and this message names 1, so it is dropped before an indicator or the
  // block's time is touched.
  EXPECT_EQ(s.apply(fast_message(2, 1, 700, c, u).view()), waas::Applied::IodpMismatch);
  EXPECT_EQ(s.udrei[0], -1);
  EXPECT_DOUBLE_EQ(s.block_time[0], -1.0);
}

TEST(WaasState, ANewIodpInvalidatesEveryUdrei) {
  waas::CorrectionState s;
  s.apply(mask_message({1, 2}, 0).view());
  std::array<unsigned, 13> c{}, u{};
  u.fill(4);
  s.apply(fast_message(2, 0, 10, c, u).view());
  ASSERT_EQ(s.udrei[1], 4);
  s.apply(mask_message({1, 2}, 0).view());  // same issue: kept
  EXPECT_EQ(s.udrei[1], 4);
  // The satellites are the same as before, so the changed issue number alone must be enough to
  // clear the indicators. A correction kept across issues could end up at another satellite's
  // index.
  s.apply(mask_message({1, 2}, 3).view());  // new issue: all gone
  for (int k = 0; k < waas::kMaskSize; ++k) EXPECT_EQ(s.udrei[k], -1);
  EXPECT_EQ(s.iodp, 3);
}

TEST(WaasState, DegradationFactorsTouchNothingElse) {
  waas::CorrectionState s;
  s.apply(mask_message({1}, 1).view());
  std::array<unsigned, 13> c{}, u{};
  c.fill(0x123);
  u.fill(6);
  s.apply(fast_message(3, 1, 10, c, u).view());
  SbasRecord r(7, 2000, 20);
  r.set(18, 2, 1);
  // The 51 factors of four bits follow each other from bit 22 to bit 225. Factor k belongs to mask
  // index k.
  for (unsigned k = 0; k < 51; ++k) r.set(22 + 4 * k, 4, k % 16);
  ASSERT_EQ(s.apply(r.view()), waas::Applied::Changed);
  for (int k = 0; k < 51; ++k) EXPECT_EQ(s.degradation[k], k % 16);
  // Type 3 wrote indexes 13 to 25 earlier, and those values and their time must survive the
  // factors.
  EXPECT_EQ(s.udrei[13], 6);
  EXPECT_EQ(s.fast_correction[13], 0x123);
  EXPECT_EQ(s.udrei[0], -1);
  EXPECT_DOUBLE_EQ(s.block_time[1], 2000 * 604800.0 + 10);
  // Another issue of data: ignored.
  SbasRecord other(7, 2000, 30);
  other.set(18, 2, 2).set(22, 4, 9);
  EXPECT_EQ(s.apply(other.view()), waas::Applied::IodpMismatch);
  // The factor for index 0 was 0 % 16 = 0, so a 9 here would mean that the mismatched message had
  // been taken.
  EXPECT_EQ(s.degradation[0], 0);
}

TEST(WaasState, MixedMessageFillsTheFirstSixOfItsBlock) {
  for (unsigned id = 0; id < 4; ++id) {
    SCOPED_TRACE(id);
    waas::CorrectionState s;
    s.apply(mask_message({1}, 3).view());
    SbasRecord r(24, 2000, 900);
    // A type 24 message packs six corrections into bits 14 to 85 and their indicators into bits 86
    // to 109, followed by the IODP at 110 and the block id at 112.
    for (unsigned i = 0; i < 6; ++i) {
      r.set(14 + 12 * i, 12, 0x7F0 + i);
      r.set(86 + 4 * i, 4, 2 + i);
    }
    r.set(110, 2, 3).set(112, 2, id);
    ASSERT_EQ(s.apply(r.view()), waas::Applied::Changed);
    for (int k = 0; k < 51; ++k) {
      // Gives the slot within the message for mask index k. With id 3, index 39 is slot 0 and
      // index 44 is slot 5, and the other indexes must be untouched.
      const int i = k - 13 * static_cast<int>(id);
      if (i >= 0 && i < 6) {
        EXPECT_EQ(s.fast_correction[k], 0x7F0 + i) << k;
        EXPECT_EQ(s.udrei[k], 2 + i) << k;
      } else {
        EXPECT_EQ(s.udrei[k], -1) << k;
      }
    }
    for (unsigned j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(s.block_time[j], j == id ? 2000 * 604800.0 + 900 : -1.0);
  }
}

TEST(WaasState, OtherTypesChangeNothing) {
  waas::CorrectionState s;
  s.apply(mask_message({1}, 0).view());
  for (int type : {0, 6, 9, 17, 25, 63}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(s.apply(SbasRecord(type, 2000, 1).view()), waas::Applied::NotUsed);
  }
  EXPECT_EQ(s.iodp, 0);
  EXPECT_EQ(s.mask[0], 1);
}

// A message cut before the last field its type uses is not read at all.
TEST(WaasState, MessagesTooShortForTheirTypeChangeNothing) {
  // Message bytes start at bit 8, so 27 of them end at bit 223 and 28 at bit 231. Types 1, 2, 5
  // and 7 use fields that run to bit 225. Type 5 needs the full length too, although its last slot
  // is unused. Type 24 ends with the block id at bit 113, which 13 bytes (to bit 111) miss and 14
  // (to bit 119) hold.
  struct {
    int type;
    std::size_t keep;
    std::size_t enough;
  } cases[] = {
      {1, 7 + 27, 7 + 28}, {2, 7 + 27, 7 + 28}, {5, 7 + 27, 7 + 28}, {7, 7 + 27, 7 + 28}, {24, 7 + 13, 7 + 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    waas::CorrectionState s;
    s.apply(mask_message({1}, 0).view());
    SbasRecord r(c.type, 2000, 1);
    r.set(c.type == 1 ? 14 : 86, 4, 0xF);  // something to take if it were read
    SbasRecord cut = r;
    cut.truncate(c.keep);
    EXPECT_EQ(s.apply(cut.view()), waas::Applied::TooShort);
    EXPECT_EQ(s.mask[0], 1);
    EXPECT_EQ(s.udrei[0], -1);
    SbasRecord whole = r;
    whole.truncate(c.enough);
    EXPECT_NE(s.apply(whole.view()), waas::Applied::TooShort);
  }
}

// ------------------------------------------------------- the WAAS client

using greis_test::BlockWindow;
using greis_test::CountingHostApp;
using greis_test::StubRawDecoder;

struct TestWaasServer : WAAS_Server {
  TestWaasServer() : Object("test waas"), Client_Server("test waas"), WAAS_Server("test waas") {}
};

struct Entry {
  int satellite, udrei;
  double correction;
  int degradation;
};
struct WaasSeen {
  int type, number;
  double rsec;
  double block_time[4];
  std::vector<Entry> entries;
};

class WaasClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Connect(&client));
    window.visitor = [this](ADataBlock& b, QzRawDecoder*) {
      auto* w = dynamic_cast<AWAASData*>(&b);
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(b.RefCountName(), "WAASData");
      WaasSeen s;
      s.type = w->MessageType();
      s.number = w->Number();
      s.rsec = b.RSec();
      for (int k = 0; k < 4; ++k) s.block_time[k] = w->BlockTime(k);
      // Copies the entries in the block's own order, which the tests below compare with the order
      // of the mask.
      for (int i = 0; i < w->EntryCount(); ++i) {
        s.entries.push_back({w->EntrySatellite(i), w->EntryUdrei(i), w->EntryCorrection(i), w->EntryDegradation(i)});
      }
      seen.push_back(s);
    };
  }
  void TearDown() override { server.Disconnect(); }

  // The length is given separately from the bytes, so a test can state a length that does not fit
  // the data. The copy itself is limited by both the source and the record's array.
  void send(const std::vector<std::uint8_t>& bytes, int length) {
    WAAS_Data* r = server.Malloc_WAAS();
    ASSERT_NE(r, nullptr);
    std::memcpy(r->data, bytes.data(), std::min(bytes.size(), sizeof r->data));
    r->length = length;
    server.Send_WAAS(r);
    window.pump();
  }
  void send(const SbasRecord& r) { send(r.bytes(), static_cast<int>(r.bytes().size())); }

  CountingHostApp app;
  BlockWindow window;
  StubRawDecoder raw;
  TestWaasServer server;
  WAASClient client{&window, &raw};
  std::vector<WaasSeen> seen;
};

std::array<unsigned, 13> filled(unsigned v) {
  std::array<unsigned, 13> a{};
  a.fill(v);
  return a;
}

// The correction is refused for want of a mask, but the message still gives a block. Its type is
// filled in, while its entries and block time show the unchanged state.
TEST_F(WaasClientTest, CorrectionsBeforeAnyMaskGiveAnEmptyBlock) {
  send(fast_message(2, 0, 50, filled(0x100), filled(3)));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, 2);
  EXPECT_TRUE(seen[0].entries.empty());
  EXPECT_DOUBLE_EQ(seen[0].block_time[0], -1.0);
  EXPECT_EQ(server.InUse(), 0);
}

TEST_F(WaasClientTest, MaskedSatellitesWithValidIndicatorsCarryTheirCorrections) {
  send(mask_message({1, 5, 38}, 2));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, 1);
  EXPECT_TRUE(seen[0].entries.empty());  // no indicator is valid yet

  std::array<unsigned, 13> corr = filled(0);
  corr[0] = 0x800;
  corr[1] = 0x7FF;
  corr[2] = 0xFFF;
  std::array<unsigned, 13> udrei = filled(15);
  udrei[0] = 0;
  udrei[1] = 11;
  udrei[2] = 4;
  SbasRecord fast = fast_message(2, 2, 700, corr, udrei);
  send(fast);
  ASSERT_EQ(seen.size(), 2u);
  const WaasSeen& b = seen[1];
  EXPECT_EQ(b.type, 2);
  EXPECT_DOUBLE_EQ(b.rsec, 2000 * 604800.0 + 700);
  EXPECT_DOUBLE_EQ(b.block_time[0], 2000 * 604800.0 + 700);
  EXPECT_DOUBLE_EQ(b.block_time[1], -1.0);
  ASSERT_EQ(b.entries.size(), 3u);
  // Slots 0 to 2 of the message meet satellites 1, 5 and 38, the first three of the mask. A
  // degradation of -1 means that no type 7 message has come yet.
  const Entry expected[3] = {{1, 0, -256.0, -1}, {5, 11, 255.875, -1}, {38, 4, -0.125, -1}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b.entries[i].satellite, expected[i].satellite);
    EXPECT_EQ(b.entries[i].udrei, expected[i].udrei);
    EXPECT_DOUBLE_EQ(b.entries[i].correction, expected[i].correction);
    EXPECT_EQ(b.entries[i].degradation, expected[i].degradation);
  }
}

// An indicator above the limit is reset in the client's state only after its entry has been added.
// That is why the block of this message still lists two satellites and the next one just satellite
// 4.
TEST_F(WaasClientTest, EntriesBeyondTheLimitLeaveLaterBlocks) {
  send(mask_message({3, 4}, 1));
  std::array<unsigned, 13> udrei = filled(15);
  udrei[0] = 12;  // variance 230.97 m^2: above the limit
  udrei[1] = 2;
  send(fast_message(2, 1, 10, filled(8), udrei));
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[1].entries.size(), 2u);  // added to this block all the same
  EXPECT_EQ(client.state().udrei[0], -1);
  EXPECT_EQ(client.state().udrei[1], 2);
  send(SbasRecord(63, 2000, 11));  // any message gives a block
  ASSERT_EQ(seen.size(), 3u);
  ASSERT_EQ(seen[2].entries.size(), 1u);
  EXPECT_EQ(seen[2].entries[0].satellite, 4);
  EXPECT_EQ(seen[2].type, 63);
  // A new correction message sets the indicator again.
  udrei[0] = 1;
  send(fast_message(2, 1, 12, filled(8), udrei));
  EXPECT_EQ(seen.back().entries.size(), 2u);
}

TEST_F(WaasClientTest, ANewMaskIssueEmptiesTheNextBlock) {
  send(mask_message({1, 2}, 0));
  send(fast_message(2, 0, 10, filled(1), filled(5)));
  ASSERT_EQ(seen.back().entries.size(), 2u);
  // Clearing the indicators is enough to empty the block, since an entry needs a valid one. The
  // list itself still names both satellites, and corrections under issue 1 bring them back.
  send(mask_message({1, 2}, 1));
  EXPECT_TRUE(seen.back().entries.empty());
  send(fast_message(2, 1, 20, filled(1), filled(5)));
  EXPECT_EQ(seen.back().entries.size(), 2u);
}

TEST_F(WaasClientTest, DegradationFactorsReachTheEntries) {
  send(mask_message({7}, 3));
  send(fast_message(2, 3, 10, filled(0x010), filled(6)));
  SbasRecord deg(7, 2000, 20);
  // The factor in the first place belongs to mask index 0, here satellite 7. Raw 0x010 is 16
  // eighths, so the correction of 2 m remains beside the new factor.
  deg.set(18, 2, 3).set(22, 4, 9);
  send(deg);
  ASSERT_EQ(seen.back().entries.size(), 1u);
  EXPECT_EQ(seen.back().entries[0].degradation, 9);
  EXPECT_DOUBLE_EQ(seen.back().entries[0].correction, 2.0);
  EXPECT_EQ(seen.back().type, 7);
}

TEST_F(WaasClientTest, MixedMessageCorrectsTheFirstSixOfItsBlock) {
  // 20 GPS satellites: mask indices 0 to 19.
  std::initializer_list<unsigned> bits = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  send(mask_message(bits, 2));
  SbasRecord r(24, 2000, 900, 0x42);
  for (unsigned i = 0; i < 6; ++i) {
    // Raw 8 (i + 1) is i + 1 metres. Of the 20 satellites only the six at indexes 13 to 18 get an
    // indicator, and index k holds satellite k + 1, hence 14 to 19.
    r.set(14 + 12 * i, 12, 8 * (i + 1));
    r.set(86 + 4 * i, 4, 3);
  }
  r.set(110, 2, 2).set(112, 2, 1);  // block id 1: mask indices 13 to 18
  send(r);
  const WaasSeen& b = seen.back();
  EXPECT_EQ(b.number, 0x42);
  ASSERT_EQ(b.entries.size(), 6u);
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(b.entries[i].satellite, static_cast<int>(14 + i));  // satellites 14 to 19
    EXPECT_DOUBLE_EQ(b.entries[i].correction, 1.0 * (i + 1));
  }
  EXPECT_DOUBLE_EQ(b.block_time[1], 2000 * 604800.0 + 900);
  EXPECT_DOUBLE_EQ(b.block_time[0], -1.0);
}

TEST_F(WaasClientTest, ShortRecordsAreNeverReadPastTheirEnd) {
  send(mask_message({1}, 0));
  send(fast_message(2, 0, 10, filled(0x10), filled(1)));
  ASSERT_EQ(seen.back().entries.size(), 1u);
  const std::size_t blocks = seen.size();
  // Too short to hold a message type: nothing reaches the host.
  send(SbasRecord(2, 2000, 1).bytes(), 7);
  send(SbasRecord(2, 2000, 1).bytes(), 0);
  send(SbasRecord(2, 2000, 1).bytes(), -5);
  EXPECT_EQ(seen.size(), blocks);
  // Too short for its type: the state stays, the block shows it.
  send(fast_message(2, 0, 99, filled(0x20), filled(2)).bytes(), 7 + 20);
  ASSERT_EQ(seen.size(), blocks + 1);
  EXPECT_EQ(seen.back().type, 2);
  ASSERT_EQ(seen.back().entries.size(), 1u);
  // 2 m is the earlier raw 0x10. The refused message carried 0x20, or 4 m, and second 99, and
  // neither may appear. Its bytes were all copied, so it is the stated length of 27 that counts.
  EXPECT_DOUBLE_EQ(seen.back().entries[0].correction, 2.0);
  EXPECT_DOUBLE_EQ(seen.back().block_time[0], 2000 * 604800.0 + 10);
  // A length beyond the record's array is taken as the array.
  send(fast_message(2, 0, 99, filled(0x20), filled(2)).bytes(), 1000);
  EXPECT_DOUBLE_EQ(seen.back().entries[0].correction, 4.0);
  EXPECT_EQ(server.InUse(), 0);
}

TEST_F(WaasClientTest, NotificationAnswersAndRelease) {
  EXPECT_TRUE(client.Send(server, CL_MAY_REQUEST));
  EXPECT_FALSE(client.Send(server, CL_REFUSED));
  EXPECT_TRUE(client.Send(server, CL_PROBE_WAAS));
  // Unlike PosClient, this client answers true here although no record is waiting.
  EXPECT_TRUE(client.Send(server, CL_DATA_READY));
  EXPECT_STREQ(client.GetName(), "WAASClient");
  window.answer_window = false;
  send(mask_message({1}, 0));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(app.created("WAASData"), 1);
  EXPECT_TRUE(app.balanced());
  // The mask is applied to the state even if no window takes the block, so later corrections can
  // still be matched.
  EXPECT_EQ(client.state().mask[0], 1);  // the state moved on all the same
}

TEST(WaasBlock, EntryValueIsTheVarianceOfTheIndicator) {
  CountingHostApp app;
  const double times[4] = {1, 2, 3, 4};
  WAASData* b = new WAASData(10.0, 3, times);
  b->SetMessage(2);
  struct {
    int udrei;
    double value;
  } cases[] = {
      {0, 0.0520}, {11, 20.7870}, {12, 230.9661}, {13, 2078.695}, {14, WAASData::kUnusable}, {15, WAASData::kUnusable},
  };
  for (const auto& c : cases) EXPECT_TRUE(b->Add(1, c.udrei, 0.0, 0));
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(b->EntryValue(i), cases[i].value) << i;
  // An index outside the entries, on either side, reads as 0.0 instead of reaching beyond the
  // array.
  EXPECT_DOUBLE_EQ(b->EntryValue(6), 0.0);
  EXPECT_DOUBLE_EQ(b->EntryValue(-1), 0.0);
  // Six entries are in already, so the count starts there and fills the block exactly. The next
  // Add must return false and leave the count alone.
  for (int i = 6; i < WAASData::kMaxEntries; ++i) EXPECT_TRUE(b->Add(2, 1, 0.0, 0));
  EXPECT_FALSE(b->Add(3, 1, 0.0, 0));  // full
  EXPECT_EQ(b->EntryCount(), WAASData::kMaxEntries);
  EXPECT_DOUBLE_EQ(b->BlockTime(3), 4.0);
  // Only four block times exist; an index past them gives -1, the same value as a block with no
  // corrections yet.
  EXPECT_DOUBLE_EQ(b->BlockTime(4), -1.0);
  auto* copy = dynamic_cast<AWAASData*>(b->Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->EntryCount(), WAASData::kMaxEntries);
  EXPECT_EQ(copy->MessageType(), 2);
  EXPECT_EQ(copy->Number(), 3);
  copy->Release();
  b->Release();
  EXPECT_TRUE(app.balanced());
}

// ---------------------------------------------------- the voltage client

struct TestVoltageServer : Voltage_Server {
  TestVoltageServer() : Object("test volt"), Client_Server("test volt"), Voltage_Server("test volt") {}
};

TEST(VoltageClientTest, EachRecordBecomesAVoltageBlock) {
  CountingHostApp app;
  BlockWindow window;
  StubRawDecoder raw;
  TestVoltageServer server;
  VoltageClient client(&window, &raw);
  ASSERT_TRUE(server.Connect(&client));
  struct Seen {
    std::string name;
    int week, count;
    double sow, volts[4], min, max, rsec;
  };
  std::vector<Seen> seen;
  // The visitor captures local variables by reference, so the window may be pumped only while they
  // are in scope.
  window.visitor = [&](ADataBlock& b, QzRawDecoder* sender) {
    EXPECT_EQ(sender, &raw);
    auto* v = dynamic_cast<AVoltageBlock*>(&b);
    ASSERT_NE(v, nullptr);
    Seen s{b.RefCountName().str(), v->Week(),           v->ChannelCount(), v->SecondsOfWeek(), {},
           v->MinimumVoltage(),    v->MaximumVoltage(), b.RSec()};
    for (int i = 0; i < 4; ++i) s.volts[i] = v->Voltage(i);
    EXPECT_DOUBLE_EQ(v->Voltage(4), 0.0);
    seen.push_back(s);
  };
  Voltage_Data* r = server.Malloc_Voltage();
  ASSERT_NE(r, nullptr);
  r->time = 1854 * 604800.0 + 100.5;
  r->count = 3;
  r->volts[0] = 12.5;
  r->volts[1] = 11.75;
  r->volts[2] = 13.0;
  r->volts[3] = 99.0;  // beyond the count
  server.Send_Voltage(r);
  r = server.Malloc_Voltage();
  // The count is cut to kChannels, which keeps the channel loop within the record's array.
  r->count = 100;  // more channels than the record holds
  server.Send_Voltage(r);
  window.pump();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "VoltageBlock");
  EXPECT_EQ(seen[0].week, 1854);
  EXPECT_DOUBLE_EQ(seen[0].sow, 100.5);
  EXPECT_DOUBLE_EQ(seen[0].rsec, 1854 * 604800.0 + 100.5);
  EXPECT_EQ(seen[0].count, 3);
  EXPECT_DOUBLE_EQ(seen[0].volts[1], 11.75);
  // Channel 3 holds 99.0 in the record but lies beyond the count of 3. It must read as 0.0 and
  // must not become the maximum, which stays 13.0.
  EXPECT_DOUBLE_EQ(seen[0].volts[3], 0.0);
  EXPECT_DOUBLE_EQ(seen[0].min, 11.75);
  EXPECT_DOUBLE_EQ(seen[0].max, 13.0);
  EXPECT_EQ(seen[1].count, Voltage_Data::kChannels);
  EXPECT_EQ(server.InUse(), 0);
  EXPECT_TRUE(client.Send(server, CL_MAY_REQUEST));
  EXPECT_FALSE(client.Send(server, CL_REFUSED));
  EXPECT_TRUE(client.Send(server, CL_PROBE_VOLTAGE));
  EXPECT_STREQ(client.GetName(), "VoltageClient");
  // The client is destroyed before the server at the end of the scope, so the link is ended first.
  server.Disconnect();
  EXPECT_TRUE(app.balanced());
}

}  // namespace
