// The epoch record: absent items, stores and reads by type, availability of
// item types and the removal of a satellite slot.
#include "platform/kernel/EPO_DATA.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A slot that holds no value answers -1.0 through the double and float reads, and 255 through the
// byte read, since -1 does not fit a byte. The loop goes through each type below OBS_TYPES_END,
// which also ends the type lists given to is_ava_obs.
TEST(EpoData, ItemsNeverStoredReadAsMinusOne) {
  EPO_DATA e(24);
  for (int type = 0; type < OBS_TYPES_END; ++type) {
    EXPECT_EQ(e.ReadDoubleObs(type, 0), -1.0) << type;
    EXPECT_EQ(e.ReadFloatObs(type, 23), -1.0f) << type;
    EXPECT_EQ(e.ReadUint8Obs(type, 5), 255) << type;
  }
  for (int type : {EPO_TIME, EPO_NUM_SATS, EPO_AUX4, EPO_FLAG6, EPO_AUX7, EPO_FLAG8}) {
    EXPECT_EQ(e.ReadDoubleEpo(type), -1.0) << type;
    EXPECT_EQ(e.ReadUint8Epo(type), 255) << type;
  }
}

TEST(EpoData, StoredValuesReadBackByTheirType) {
  EPO_DATA e(24);
  EXPECT_TRUE(e.StoreDoubleObs(OBS_CODE_CA, 21345678.123456789, 3));
  EXPECT_TRUE(e.StoreFloatObs(OBS_DOPPLER_P1, -1234.5f, 3));
  EXPECT_TRUE(e.StoreUint8Obs(OBS_SAT_NUMBER, 45, 3));
  EXPECT_TRUE(e.StoreFloatObs(OBS_SNR_P2, 29.7f, 3));
  EXPECT_EQ(e.ReadDoubleObs(OBS_CODE_CA, 3), 21345678.123456789);
  EXPECT_EQ(e.ReadFloatObs(OBS_DOPPLER_P1, 3), -1234.5f);
  EXPECT_EQ(e.ReadUint8Obs(OBS_SAT_NUMBER, 3), 45);
  // The byte read cuts the fraction instead of rounding: 29.7 gives 29, not 30.
  EXPECT_EQ(e.ReadUint8Obs(OBS_SNR_P2, 3), 29);      // whole part of the float item
  EXPECT_EQ(e.ReadDoubleObs(OBS_CODE_CA, 4), -1.0);  // another slot untouched
  // A stored zero must stay distinct from an absent item, which would read 255 here.
  EXPECT_TRUE(e.StoreUint8Epo(EPO_FLAG6, 0));
  EXPECT_EQ(e.ReadUint8Epo(EPO_FLAG6), 0);
  EXPECT_TRUE(e.StoreDoubleEpo(EPO_AUX4, 2.5));
  EXPECT_EQ(e.ReadDoubleEpo(EPO_AUX4), 2.5);
}

TEST(EpoData, ReadUint8OfOutOfRangeValues) {
  struct Case {
    double stored;
    int expected;
  };
  // The range is judged on the value before its fraction is cut: -0.5 gives 255, although cutting
  // first would give 0. A byte result of 255 is therefore ambiguous: it can be a stored 255, a
  // value that does not fit, or an absent item.
  const Case cases[] = {{0.0, 0}, {15.0, 15}, {29.999, 29}, {255.0, 255}, {256.0, 255}, {-0.5, 255}, {NAN, 255}};
  for (const auto& c : cases) {
    EPO_DATA e(1);
    e.StoreDoubleObs(OBS_SNR_P2, c.stored, 0);
    EXPECT_EQ(e.ReadUint8Obs(OBS_SNR_P2, 0), c.expected) << c.stored;
  }
}

TEST(EpoData, StoresOutsideTheRecordAreRefusedAndReadsAreAbsent) {
  EPO_DATA e(12);
  EXPECT_EQ(e.Capacity(), 12);
  EXPECT_FALSE(e.StoreDoubleObs(OBS_CODE_CA, 1.0, 12));
  EXPECT_FALSE(e.StoreDoubleObs(OBS_CODE_CA, 1.0, -1));
  // OBS_TYPES_END is one past the last type, so it is refused just as slot 12 is in a record of 12
  // slots.
  EXPECT_FALSE(e.StoreDoubleObs(OBS_TYPES_END, 1.0, 0));
  EXPECT_FALSE(e.StoreDoubleObs(-1, 1.0, 0));
  EXPECT_FALSE(e.StoreDoubleEpo(EPO_TYPES_END, 1.0));
  EXPECT_EQ(e.ReadDoubleObs(OBS_CODE_CA, 12), -1.0);
  EXPECT_EQ(e.ReadDoubleObs(99, 0), -1.0);
  EXPECT_EQ(e.ReadDoubleEpo(-3), -1.0);
  // The capacity is clamped to 1..kMaxSlots rather than the request being refused.
  EXPECT_EQ(EPO_DATA(0).Capacity(), 1);
  EXPECT_EQ(EPO_DATA(1000).Capacity(), EPO_DATA::kMaxSlots);
}

TEST(EpoData, GpsTimeSetsEpochTime) {
  EPO_DATA e;
  e.StoreGPSTime(Gps_Time(2100, 345600.5));
  // 2100 * 604800 + 345600.5 = 1270425600.5 is exact in a double, so plain equality holds here and
  // for the split back into week and seconds.
  EXPECT_EQ(e.ReadDoubleEpo(EPO_TIME), 2100 * 604800.0 + 345600.5);
  const Gps_Time t = e.ReadGPSTime();
  EXPECT_EQ(t.week, 2100);
  EXPECT_EQ(t.seconds, 345600.5);
}

TEST(EpoData, AvailabilityOfListedTypes) {
  EPO_DATA e(24);
  EXPECT_EQ(e.is_ava_obs(OBS_CODE_CA, OBS_TYPES_END), 0);
  e.StoreDoubleObs(OBS_CODE_CA, 2.0e7, 7);
  e.StoreDoubleObs(OBS_PHASE_CA, 1.0e8, 2);
  EXPECT_NE(e.is_ava_obs(OBS_CODE_CA, OBS_TYPES_END), 0);
  // Each listed type needs a value in some slot, not in the same one: the code lies in slot 7, the
  // phase in slot 2.
  EXPECT_NE(e.is_ava_obs(OBS_CODE_CA, OBS_PHASE_CA, OBS_TYPES_END), 0);
  EXPECT_EQ(e.is_ava_obs(OBS_CODE_CA, OBS_CODE_P2, OBS_TYPES_END), 0);
  EXPECT_EQ(e.is_ava_obs(OBS_CODE_P1, OBS_TYPES_END), 0);
  // An empty list counts as not available.
  EXPECT_EQ(e.is_ava_obs(OBS_TYPES_END), 0);
  e.Reset(24);
  EXPECT_EQ(e.is_ava_obs(OBS_CODE_CA, OBS_TYPES_END), 0);
}

TEST(EpoData, RemoveEpoIndexMovesLaterSlotsForward) {
  EPO_DATA e(5);
  for (int i = 0; i < 5; ++i) {
    e.StoreUint8Obs(OBS_SAT_NUMBER, static_cast<std::uint8_t>(10 + i), i);
    e.StoreDoubleObs(OBS_CODE_CA, 1000.0 * i, i);
  }
  // Removing slot 1 moves this value from slot 3 to 2. Slot 3 must then read as absent, because
  // old slot 4, which moves into it, never had the item.
  e.StoreFloatObs(OBS_SNR_P1, 44.0f, 3);  // only slot 3 has it
  e.StoreUint8Epo(EPO_NUM_SATS, 5);
  EXPECT_TRUE(e.RemoveEpoIndex(1));
  const int numbers[] = {10, 12, 13, 14};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(e.ReadUint8Obs(OBS_SAT_NUMBER, i), numbers[i]) << i;
  EXPECT_EQ(e.ReadDoubleObs(OBS_CODE_CA, 1), 2000.0);
  EXPECT_EQ(e.ReadFloatObs(OBS_SNR_P1, 2), 44.0f);  // moved with its satellite
  EXPECT_EQ(e.ReadFloatObs(OBS_SNR_P1, 3), -1.0f);
  EXPECT_EQ(e.ReadUint8Obs(OBS_SAT_NUMBER, 4), 255);  // the last slot is empty
  EXPECT_EQ(e.ReadUint8Epo(EPO_NUM_SATS), 4);
  // Removing the last slot in use, then slots outside.
  EXPECT_TRUE(e.RemoveEpoIndex(3));
  // Slot 3 was the last of the four still counted, so the count drops from 4 to 3.
  EXPECT_EQ(e.ReadUint8Epo(EPO_NUM_SATS), 3);
  EXPECT_FALSE(e.RemoveEpoIndex(5));
  EXPECT_FALSE(e.RemoveEpoIndex(-1));
  EXPECT_EQ(e.ReadUint8Epo(EPO_NUM_SATS), 3);
}

TEST(EpoData, RemoveBeyondTheCountLeavesTheCount) {
  EPO_DATA e(24);
  e.StoreUint8Epo(EPO_NUM_SATS, 2);
  // Slot 5 is within the capacity but past the two counted satellites, so the removal succeeds and
  // the count stays 2.
  EXPECT_TRUE(e.RemoveEpoIndex(5));
  EXPECT_EQ(e.ReadUint8Epo(EPO_NUM_SATS), 2);
  EPO_DATA no_count(24);
  EXPECT_TRUE(no_count.RemoveEpoIndex(0));
  // A count that was never stored stays absent; it is not lowered from -1.
  EXPECT_EQ(no_count.ReadDoubleEpo(EPO_NUM_SATS), -1.0);
}

}  // namespace
