// The message table: 64 rows and the terminating row exactly as the receiver
// format names them, sorted once by id; the lookup by id; the list of
// missing records built from it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/decode/framing_fixture.h"

// The one friend of JAVAD_Base among the tests: names the handlers, which
// are not reachable from outside the class otherwise.
class JavadTestAccess {
 public:
  // Holds the expectations for one row in the test's own types, so the receiver table is compared
  // with literal values, not with itself. The derived columns are left out here and recomputed in
  // DerivedValuesAgreeWithTheirRow.
  struct Row {
    const char* id;
    JAVAD_Base::record_handler handler;
    std::uint32_t setSize;
    std::uint32_t baseSize;
    // Index into size_of_checksum. The rows below use 0 for ">>", "ER" and "RE", 2 for "MF" and 1
    // for the rest.
    std::uint32_t checksumKind;
    // Bits this record supplies, matched by missing_records against the bits still wanted. Rows
    // may share a bit: "1P", "1p", "P1" and "p1" all carry 0x800, so one of them is enough to name
    // it. A row with 0 has no bit that could be missing.
    std::uint32_t mask;
    // In the rows below this is true exactly where the mask is 0x10 or higher.
    bool flags;  // checkSetCount and epochRecord (always set together)
    const char* shortName;
    const char* description;
  };
  // In sorted order.
  static std::vector<Row> expected_rows() {
    // clang-format off
    return {
    {"1E", &JAVAD_Base::L1P_Energy_Potential_Fine, 1, 0, 1, 0x20000, true, "L1P-SNR", "L1P Energy Potential (SNR, fine)"},
    {"1P", &JAVAD_Base::L1P_Phase_Delta, 4, 0, 1, 0x800, true, "L1P-Phase", "L1  Phase Measurements Delta"},
    {"1R", &JAVAD_Base::L1P_Code_Delta, 4, 0, 1, 0x20, true, "L1P-Code", "L1 P Code Measurement Delta"},
    {"1p", &JAVAD_Base::L1P_Phase_Int_Delta, 4, 0, 1, 0x800, true, "L1P-Phase", "L1  Phase Measurements Delta (int)"},
    {"1r", &JAVAD_Base::L1P_Code_Int_Delta, 2, 0, 1, 0x20, true, "L1P-Code", "L1 P Code Measurement Delta (int)"},
    {"2E", &JAVAD_Base::L2P_Energy_Potential_Fine, 1, 0, 1, 0x40000, true, "L2P-SNR", "L2P Energy Potential (SNR, fine)"},
    {"2P", &JAVAD_Base::L2P_Phase_Delta, 4, 0, 1, 0x1000, true, "L2P-Phase", "L2  Phase Measurements Delta"},
    {"2R", &JAVAD_Base::L2P_Code_Delta, 4, 0, 1, 0x40, true, "L2P-Code", "L2 P Code Measurement Delta"},
    {"2p", &JAVAD_Base::L2P_Phase_Int_Delta, 4, 0, 1, 0x1000, true, "L2P-Phase", "L2  Phase Measurements Delta (int)"},
    {"2r", &JAVAD_Base::L2P_Code_Int_Delta, 2, 0, 1, 0x40, true, "L2P-Code", "L2 P Code Measurement Delta (int)"},
    {"::", &JAVAD_Base::EpochEndTime, 0, 4, 1, 2, false, "End Time", "End of Epoch Time"},
    {"==", &JAVAD_Base::Event, 1, 0, 1, 0, false, "Event", "Event"},
    {">>", &JAVAD_Base::ASCII_Echo, 1, 0, 0, 0, false, "Error", "Echo Data"},
    {"AZ", &JAVAD_Base::Azimuth, 1, 0, 1, 0x200000, true, "Azim", "Satellites Azimuth"},
    {"C1", &JAVAD_Base::L1P_Code_Smooth_Correction, 6, 0, 1, 0x100, true, "L1P-Code", "L1 P Code Smooth Correction"},
    {"C2", &JAVAD_Base::L2P_Code_Smooth_Correction, 6, 0, 1, 0x200, true, "L2P-Code", "L2 P Code Smooth Correction"},
    {"CC", &JAVAD_Base::CA_Code_Smooth_Correction, 6, 0, 1, 0x80, true, "CA -Code", "C/A  Code Smooth Correction"},
    {"CE", &JAVAD_Base::CA_Energy_Potential_Fine, 1, 0, 1, 0x10000, true, "CA -SNR", "C/A Energy Potential (SNR, fine)"},
    {"CP", &JAVAD_Base::CA_Phase_Delta, 4, 0, 1, 0x400, true, "CA -Phase", "C/A Phase Measurements Delta"},
    {"D1", &JAVAD_Base::L1P_Doppler, 4, 0, 1, 0x4000, true, "L1P-Dopp", "L1  Doppler Measurements"},
    {"D2", &JAVAD_Base::L2P_Doppler, 4, 0, 1, 0x8000, true, "L2P-Dopp", "L2  Doppler Measurements"},
    {"DC", &JAVAD_Base::CA_Doppler, 4, 0, 1, 0x2000, true, "CA -Dopp", "CA  Doppler Measurements"},
    {"DO", &JAVAD_Base::Ignore, 4, 0, 1, 0, false, "CLKDrift", "Derivation of Receiver Time Offset"},
    {"DP", &JAVAD_Base::Ignore, 13, 0, 1, 0, false, "GDOP", "Dilutions of precision (GDOP)"},
    {"E1", &JAVAD_Base::L1P_Energy_Potential, 1, 0, 1, 0x20000, true, "L1P-SNR", "L1P Energy Potential (SNR)"},
    {"E2", &JAVAD_Base::L2P_Energy_Potential, 1, 0, 1, 0x40000, true, "L2P-SNR", "L2P Energy Potential (SNR)"},
    {"EC", &JAVAD_Base::CA_Energy_Potential, 1, 0, 1, 0x10000, true, "CA -SNR", "C/A Energy Potential (SNR)"},
    {"EL", &JAVAD_Base::Elevation, 1, 0, 1, 0x100000, true, "Elev", "Satellites Elevation"},
    {"ER", &JAVAD_Base::ASCII_Error, 1, 0, 0, 0, false, "Error", "Receiver Error"},
    {"GA", &JAVAD_Base::GPS_Almanac, 0, 46, 1, 0, false, "GPS-Alm", "GPS Almanac"},
    {"GE", &JAVAD_Base::GPS_Ephemeris, 0, 122, 1, 0, false, "GPS-Eph", "GPS Ephemeris"},
    {"GT", &JAVAD_Base::GPS_Time, 0, 6, 1, 3, false, "Week/Sec", "GPS-Time"},
    {"IO", &JAVAD_Base::IONO, 0, 38, 1, 0, false, "IONO", "IONO Ionospheric Parameters"},
    {"MF", &JAVAD_Base::MessageFormat, 0, 7, 2, 0, false, "Format", "Messages Format and Identifier"},
    {"NA", &JAVAD_Base::GLN_Almanac, 0, 45, 1, 0, false, "GLN-Alm", "GLO Almanac"},
    {"NE", &JAVAD_Base::GLN_Ephemeris, 0, 79, 1, 0, false, "GLN-Eph", "GLO Ephemeris"},
    {"NN", &JAVAD_Base::GlonassSatellitesNumbers, 1, 0, 1, 8, false, "Freq", "GLONASS Satellites Numbers"},
    {"P1", &JAVAD_Base::L1P_Phase, 8, 0, 1, 0x800, true, "L1P-Phase", "L1  Phase Measurements"},
    {"P2", &JAVAD_Base::L2P_Phase, 8, 0, 1, 0x1000, true, "L2P-Phase", "L2  Phase Measurements"},
    {"PC", &JAVAD_Base::CA_Phase, 8, 0, 1, 0x400, true, "CA -Phase", "C/A Phase Measurements"},
    {"PO", &JAVAD_Base::Cartesian_Position, 0, 29, 1, 0, false, "Pos", "Cartesian Position"},
    {"PV", &JAVAD_Base::Position_And_Velocity, 0, 45, 1, 0, false, "Pos/Velo", "Cartesian Position and Velocity"},
    {"R1", &JAVAD_Base::L1P_Code, 8, 0, 1, 0x20, true, "L1P-Code", "L1 P Code Measurement"},
    {"R2", &JAVAD_Base::L2P_Code, 8, 0, 1, 0x40, true, "L2P-Code", "L2 P Code Measurement"},
    {"RC", &JAVAD_Base::CA_Code, 8, 0, 1, 0x10, true, "CA -Code", "C/A  Code Measurement"},
    {"RD", &JAVAD_Base::ReceiverDate, 0, 7, 1, 1, false, "GPS-Week", "Receiver Date"},
    {"RE", &JAVAD_Base::ASCII_Reply, 1, 0, 0, 0, false, "Reply", "Receiver Reply"},
    {"SI", &JAVAD_Base::SatellitesIndex, 1, 0, 1, 4, false, "index", "Satellites Index"},
    {"SS", &JAVAD_Base::Satellite_Navigation_Status, 1, 1, 1, 0, false, "Nav.Stat", "Satellite navigation status"},
    {"TC", &JAVAD_Base::CA_Code_Tracking_Time, 2, 0, 1, 0x80000, true, "LLI", "CA Code Tracking Time (LLI)"},
    {"TO", &JAVAD_Base::Ignore, 8, 0, 1, 0, false, "CLKerr", "Receiver Time to Base Time Offset"},
    {"UO", &JAVAD_Base::UTC2GPS, 0, 23, 1, 0, false, "UTC2GPS", "UTC Universal Coordinated Time"},
    {"c1", &JAVAD_Base::L1P_Code_Int_Smooth_Correction, 2, 0, 1, 0x100, true, "L1P-Code", "L1 P Code Smooth Correction (int)"},
    {"c2", &JAVAD_Base::L2P_Code_Int_Smooth_Correction, 2, 0, 1, 0x200, true, "L2P-Code", "L2 P Code Smooth Correction (int)"},
    {"cc", &JAVAD_Base::CA_Code_Int_Smooth_Correction, 2, 0, 1, 0x80, true, "CA -Code", "C/A  Code Smooth Correction (int)"},
    {"cp", &JAVAD_Base::CA_Phase_Int_Delta, 4, 0, 1, 0x400, true, "CA -Phase", "C/A Phase Measurements Delta (int)"},
    {"p1", &JAVAD_Base::L1P_Phase_Int, 4, 0, 1, 0x800, true, "L1P-Phase", "L1  Phase Measurements (int)"},
    {"p2", &JAVAD_Base::L2P_Phase_Int, 4, 0, 1, 0x1000, true, "L2P-Phase", "L2  Phase Measurements (int)"},
    {"pc", &JAVAD_Base::CA_Phase_Int, 4, 0, 1, 0x400, true, "CA -Phase", "C/A Phase Measurements (int)"},
    {"r1", &JAVAD_Base::L1P_Code_Int, 4, 0, 1, 0x20, true, "L1P-Code", "L1 P Code Measurement (int)"},
    {"r2", &JAVAD_Base::L2P_Code_Int, 4, 0, 1, 0x40, true, "L2P-Code", "L2 P Code Measurement (int)"},
    {"rc", &JAVAD_Base::CA_Code_Int, 4, 0, 1, 0x10, true, "CA -Code", "C/A  Code Measurement (int)"},
    {"||", &JAVAD_Base::EpochEnd, 0, 0, 1, 0, false, "End Epo", "End of Epoch"},
    {"~~", &JAVAD_Base::ReceiverTime, 0, 4, 1, 2, false, "GPS-Sec", "Receiver Time"},
    };
    // clang-format on
  }
  // Hands out the handler's address for comparison only. The terminating row shares this handler
  // with "DO", "DP" and "TO", so the handler alone does not identify the end of the table.
  static JAVAD_Base::record_handler ignore() { return &JAVAD_Base::Ignore; }
  static unsigned snr_form_bit(const JAVAD_Base::command_entry& row) { return JAVAD_Base::snr_form_bit(row); }
};

namespace core_test {
namespace {

// The table is static and shared by all decoders, so each test here needs one constructed before
// it indexes a row or looks one up. The comparison test further down builds its own entries and
// does without the fixture.
class MessageTableTest : public ::testing::Test {
 protected:
  CoreJavad decoder;  // its construction sorts the table
};

TEST_F(MessageTableTest, HoldsEveryRowInSortedOrder) {
  const std::vector<JavadTestAccess::Row> want = JavadTestAccess::expected_rows();
  // Both sizes are asserted, not just expected, because the loop indexes the two arrays with the
  // same counter and a mismatch would read past the shorter one. The 64 leaves out the terminating
  // row, which sits at index 64.
  ASSERT_EQ(want.size(), 64u);
  ASSERT_EQ(JAVAD_Base::command_tabelle_size, 64);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const JAVAD_Base::command_entry& got = JAVAD_Base::command_tabelle[i];
    const JavadTestAccess::Row& w = want[i];
    SCOPED_TRACE(w.id);
    // The id is read as exactly two bytes, so the comparison does not depend on a terminating zero
    // after them.
    EXPECT_EQ(std::string(got.id, 2), w.id);
    EXPECT_TRUE(got.handler == w.handler);
    EXPECT_EQ(got.setSize, w.setSize);
    EXPECT_EQ(got.baseSize, w.baseSize);
    EXPECT_EQ(got.checksumKind, w.checksumKind);
    EXPECT_EQ(static_cast<std::uint32_t>(got.mask), w.mask);
    EXPECT_EQ(got.checkSetCount, w.flags);
    EXPECT_EQ(got.epochRecord, w.flags);
    EXPECT_STREQ(got.shortName, w.shortName);
    EXPECT_STREQ(got.description, w.description);
  }
}

TEST_F(MessageTableTest, EndsWithTheTerminatingRow) {
  const JAVAD_Base::command_entry& end = JAVAD_Base::command_tabelle[64];
  EXPECT_EQ(end.id[0], '\0');
  EXPECT_EQ(end.id[1], '\0');
  EXPECT_TRUE(end.handler == JavadTestAccess::ignore());
  // One comparison covers four numeric fields: a row of zeros adds up to 0.
  EXPECT_EQ(end.setSize + end.baseSize + end.checksumKind + static_cast<std::uint32_t>(end.mask), 0u);
  EXPECT_EQ(end.shortName, nullptr);
  EXPECT_EQ(end.description, nullptr);
}

// The values the length check and the body's checks take from a row instead
// of working them out for every record.
TEST_F(MessageTableTest, DerivedValuesAgreeWithTheirRow) {
  // The bound is inclusive, so the terminating row's derived sizes are checked as well.
  for (int i = 0; i <= JAVAD_Base::command_tabelle_size; ++i) {
    const JAVAD_Base::command_entry& row = JAVAD_Base::command_tabelle[i];
    SCOPED_TRACE(i);
    // A kind outside 0 to 2 counts as kind 0, which also keeps the index inside the three sizes
    // used here.
    const std::uint32_t kind = row.checksumKind < 3 ? row.checksumKind : 0;
    EXPECT_EQ(row.checksumBytes, JAVAD_Base::size_of_checksum[kind]);
    // The part of a record's length that does not depend on the number of sets. "MF" has a
    // baseSize of 7 and adds the size for kind 2; the known "MF" record in the checksum test has
    // length 9 with a 7-byte body.
    EXPECT_EQ(row.fixedBytes, row.baseSize + row.checksumBytes);
    // A shift can replace a division by setSize only when that is a power of two: 4 needs shift 2,
    // 8 needs shift 3. Sizes such as 6 ("C1") and 13 ("DP") need a negative shift, and so does 0,
    // since no shift of 1 by 0 to 31 gives 0.
    if (row.setShift >= 0) {
      EXPECT_EQ(std::uint32_t{1} << row.setShift, row.setSize);
    } else {
      EXPECT_TRUE(row.setSize != 1 && row.setSize != 2 && row.setSize != 4 && row.setSize != 8) << row.setSize;
    }
    // The terminating row is skipped, so this test fixes no snrForm value for it.
    if (i < JAVAD_Base::command_tabelle_size) {
      EXPECT_EQ(row.snrForm, JavadTestAccess::snr_form_bit(row));
    }
  }
}

// The fixture's decoder has already set up the table, so the direct call and the second decoder
// repeat that work on sorted rows. The size and both end rows must stay put, with the terminating
// row still uncounted.
TEST_F(MessageTableTest, SortingAgainChangesNothing) {
  JAVAD_Base::command_tabelle_init();
  CoreJavad second;
  EXPECT_EQ(JAVAD_Base::command_tabelle_size, 64);
  EXPECT_EQ(std::string(JAVAD_Base::command_tabelle[0].id, 2), "1E");
  EXPECT_EQ(std::string(JAVAD_Base::command_tabelle[63].id, 2), "~~");
}

// The lookup must return the address of the very row the id came from. This also proves the ids
// unique: with a duplicate, one of the two rows would get the other's address.
TEST_F(MessageTableTest, FindsEveryIdAndNothingElse) {
  for (int i = 0; i < JAVAD_Base::command_tabelle_size; ++i) {
    EXPECT_EQ(JAVAD_Base::Find_Command(JAVAD_Base::command_tabelle[i].id), &JAVAD_Base::command_tabelle[i]);
  }
  // Near misses and ids beyond both ends of the order. "rC" and "Rc" differ from real ids only in
  // case, "00" and the blanks sort before "1E", and "~\x7F" falls just after the last row, "~~",
  // because 0x7F follows 0x7E.
  for (const char* id : {"JP", "PM", "ET", "RT", "rC", "Rc", "\n\n", "\nR", "  ", "\xFF\xFF", "~\x7F", "00"}) {
    EXPECT_EQ(JAVAD_Base::Find_Command(id), nullptr) << id;
  }
  EXPECT_EQ(JAVAD_Base::Find_Command(nullptr), nullptr);
}

TEST(MessageTableCompare, OrdersByUnsignedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // The results must be exactly -1, 0 or 1, not merely of the right sign. Byte 0xC8 is 200
  // unsigned but -56 as a signed char, which would put it before "~~" (0x7E). In "A\xFF" against
  // "B\x00" the first byte decides, although the second is larger on the left.
  const Case cases[] = {
      {"RC", "RC", 0},  {"RC", "RD", -1},       {"RD", "RC", 1},       {"R1", "RC", -1},       {"RC", "rc", -1},
      {"||", "~~", -1}, {"~~", "\xC8\x00", -1}, {"\xC8\x00", "~~", 1}, {"A\xFF", "B\x00", -1},
  };
  for (const Case& c : cases) {
    JAVAD_Base::command_entry a{};
    JAVAD_Base::command_entry b{};
    // Copies two bytes whatever they are, because some ids here have a zero as their second byte
    // and a string copy would stop at it.
    std::memcpy(a.id, c.a, 2);
    std::memcpy(b.id, c.b, 2);
    EXPECT_EQ(JAVAD_Base::command_tabelle_compare(&a, &b), c.want) << c.a << " " << c.b;
  }
}

// The expected lists follow from one walk through the sorted rows: a row whose mask holds a bit
// still missing adds its shortName and takes those bits, so later rows with the same bits stay
// silent. Names therefore come in table order, not bit order: 0x400 | 0x800 gives "L1P-Phase" from
// "1P" before "CA -Phase" from "CP".
TEST_F(MessageTableTest, MissingRecordsAreNamedInTableOrder) {
  struct Case {
    std::uint32_t missing;
    const char* list;
  };
  // The long case, 0x91C73, has ten bits set and yields ten names. "::" takes 0x2, which leaves
  // only 0x1 for "GT", and "RD" and "~~" then find nothing left to name.
  const Case cases[] = {
      {0, ""},
      {0x80000, "LLI"},
      // "::" comes first and takes the time bit; "GT" then takes the date bit.
      {0x3, "End Time, Week/Sec"},
      {0x1, "Week/Sec"},
      {0x10, "CA -Code"},
      // The fine signal-to-noise rows ("1E", "2E", "CE") sort before their
      // whole-dB twins but leave the naming to them.
      {0x10000, "CA -SNR"},
      {0x20000 | 0x40000 | 0x400, "CA -Phase, L1P-SNR, L2P-SNR"},
      {0x400 | 0x800, "L1P-Phase, CA -Phase"},
      {0x91C73, "L1P-Phase, L1P-Code, L2P-Phase, L2P-Code, End Time, CA -Phase, CA -SNR, Week/Sec, CA -Code, LLI"},
      {0x8, "Freq"},
      {0x4, "index"},
      // A bit no row carries names nothing.
      {0x80000000u, ""},
  };
  for (const Case& c : cases) {
    // The buffer starts uninitialised in each round, so even the case with nothing missing must
    // come back as a terminated empty string.
    char list[512];
    EXPECT_STREQ(JAVAD_Base::missing_records(c.missing, list, sizeof list), c.list) << std::hex << c.missing;
  }
}

TEST_F(MessageTableTest, MissingRecordsListStaysInsideItsBuffer) {
  // Twelve bytes, of which the call is told about eight; the other four stay as guard space.
  // Filling it all with 'x' means any terminator found later was written by the call.
  char list[12];
  std::memset(list, 'x', sizeof list);
  JAVAD_Base::missing_records(0x91C73, list, 8);
  // Eight bytes hold seven characters and the terminator, so the first name, "L1P-Phase", is cut
  // after "L1P-Pha".
  EXPECT_STREQ(list, "L1P-Pha");
  // The first byte beyond the stated size must keep its fill.
  EXPECT_EQ(list[8], 'x');
}

}  // namespace
}  // namespace core_test
