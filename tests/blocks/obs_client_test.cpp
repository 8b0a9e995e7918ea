// ObsClient: epochs of the observation server become RawObsBlocks posted to
// the host window, with absent values as 0, Doppler negated, satellites
// outside 1 .. 64 left out, and the epoch time passed on before the block.
#include "blocks/ObsClient.h"

#include "platform/host/raw_obs_block.h"
#include "platform/kernel/EPO_DATA.h"
#include "platform/kernel/servers.h"
#include "plugin/host_harness.h"
#include "plugin/obs_block_values.h"
#include "plugin/stub_raw_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using greis_test::BlockWindow;
using greis_test::CountingHostApp;
using greis_test::every_value;
using greis_test::ObsSnapshot;
using greis_test::StubRawDecoder;

// Keeps the argument of each Request call in order and then forwards it, so the tests can see what
// the client asked for while the server goes on working as usual.
class CountingObsServer : public Obs_Server {
 public:
  // Object and Client_Server are virtual bases, so this most derived class has to construct them
  // itself; the initialisers Obs_Server gives them are not used here.
  CountingObsServer() : Object("test obs"), Client_Server("test obs"), Obs_Server("test obs") {}
  bool Request(long n) override {
    requests.push_back(n);
    return Obs_Server::Request(n);
  }
  std::vector<long> requests;
};

// One satellite of a test epoch. The number is an int, so a test can ask for values outside 1 ..
// 64 such as 0 or 70; make_epoch narrows it to a byte.
struct Sat {
  int number;
  double code_ca;    // -1: absent
  float doppler_ca;  // -1: absent
};

// An epoch of the given satellites, slot by slot, with the time and item
// values a decoder would give.
EPO_DATA* make_epoch(Obs_Server& server, const std::vector<Sat>& sats, Gps_Time time) {
  // 24 slots, so a test may pass at most 24 satellites. A null record is handed on to the caller,
  // which has to check for it.
  EPO_DATA* e = server.Malloc_Obs(24);
  if (e == nullptr) return nullptr;
  e->StoreGPSTime(time);
  // Counts every given satellite, including those whose number the client will leave out.
  e->StoreUint8Epo(EPO_NUM_SATS, static_cast<std::uint8_t>(sats.size()));
  e->StoreUint8Epo(EPO_FLAG6, 0);
  e->StoreUint8Epo(EPO_FLAG8, 0);
  for (int s = 0; s < static_cast<int>(sats.size()); ++s) {
    const Sat& sat = sats[static_cast<std::size_t>(s)];
    e->StoreUint8Obs(OBS_SAT_NUMBER, static_cast<std::uint8_t>(sat.number), s);
    // The channel is the slot index, so that a test can tell which slot a satellite in the block
    // came from.
    e->StoreUint8Obs(OBS_CHANNEL, static_cast<std::uint8_t>(s), s);
    e->StoreUint8Obs(OBS_SAT_STATE, 0, s);
    e->StoreDoubleObs(OBS_ELEVATION, 45.0, s);
    e->StoreDoubleObs(OBS_AZIMUTH, 120.0, s);
    // An absent value is not stored at all, rather than stored as -1, so the client meets a real
    // gap in the record.
    if (sat.code_ca != -1.0) e->StoreDoubleObs(OBS_CODE_CA, sat.code_ca, s);
    if (sat.doppler_ca != -1.0f) e->StoreFloatObs(OBS_DOPPLER_CA, sat.doppler_ca, s);
    e->StoreDoubleObs(OBS_CODE_P1, 2.2e7, s);
    e->StoreDoubleObs(OBS_PHASE_CA, 1.1e8, s);
    e->StoreFloatObs(OBS_SNR_CA, 44.0f, s);
    // The three signals get different values, so a mix-up between them would show. Codes, phases,
    // Doppler and SNR of the remaining signals are left unstored and serve as absent items.
    e->StoreUint8Obs(OBS_LLI_CA, 1, s);
    e->StoreUint8Obs(OBS_LLI_P1, 0, s);
    e->StoreUint8Obs(OBS_LLI_P2, 255, s);
  }
  return e;
}

// Connects a client to a counting server, with a test window and a stub decoder behind it. Member
// order matters: the client holds the addresses of window and raw, so both are declared before it
// and outlive it, and app is built first and destroyed last because it counts the blocks the
// others make and release.
class ObsClientTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a connection.
  void SetUp() override { ASSERT_TRUE(server.Connect(&client)); }
  void TearDown() override { server.Disconnect(); }

  // Sends one epoch and pumps the window; the blocks received.
  const std::vector<ObsSnapshot>& deliver(const std::vector<Sat>& sats, Gps_Time time = Gps_Time(2100, 345600.0)) {
    EPO_DATA* e = make_epoch(server, sats, time);
    EXPECT_NE(e, nullptr);
    // The block only reaches the window as a posted message, so the observations stay unchanged
    // until the pump below has run.
    server.Send_Obs(e);
    window.pump();
    // This is the window's own list, which grows with every delivery; a test that delivers more
    // than once must clear it or count all the blocks.
    return window.observations;
  }

  CountingHostApp app;
  BlockWindow window;
  StubRawDecoder raw;
  ObsClient client{&window, &raw};
  CountingObsServer server;
};

TEST_F(ObsClientTest, SatellitesOutsideOneToSixtyFourAreLeftOutWithoutUsingAnIndex) {
  // Slots 0 .. 3 hold the numbers 5, 0, 70 and 64. Slots 1 and 2 are dropped, so 64 moves from
  // slot 3 to block index 1 but keeps channel 3.
  const auto& blocks = deliver({{5, 2.1e7, 10.0f}, {0, 2.1e7, 10.0f}, {70, 2.1e7, 10.0f}, {64, 2.0e7, 1.0f}});
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].satellites.size(), 2u);
  EXPECT_EQ(blocks[0].satellites[0].number, 5);
  EXPECT_EQ(blocks[0].satellites[1].number, 64);
  EXPECT_EQ(blocks[0].satellites[1].channel, 3);  // the slot's channel, not the block index
}

TEST_F(ObsClientTest, AbsentValuesBecomeZeroAndDopplerChangesSign) {
  struct Case {
    const char* name;
    double code_in;
    float doppler_in;
    double code_out;
    double doppler_out;
  };
  // The third row pins the order of the steps: absence has to be tested before the sign is
  // changed, or an absent Doppler of -1 would come out as 1.
  const Case cases[] = {
      {"positive Doppler negated", 2.1e7, 1234.5f, 2.1e7, -1234.5},
      {"negative Doppler negated", 2.1e7, -250.25f, 2.1e7, 250.25},
      {"absent Doppler is 0, not 1", 2.1e7, -1.0f, 2.1e7, 0.0},
      {"absent code is 0", -1.0, 5.0f, 0.0, -5.0},
      {"code 0 stays 0", 0.0, 5.0f, 0.0, -5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Blocks of the earlier cases would otherwise still be in the list and the size check would
    // fail from the second case on.
    window.observations.clear();
    const auto& blocks = deliver({{7, c.code_in, c.doppler_in}});
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].satellites.size(), 1u);
    // Exact comparison works because inputs such as 1234.5 and 250.25 are held exactly by a float.
    // It does not tell 0.0 from -0.0; the FillObsBlock tests below compare bits for that.
    EXPECT_EQ(blocks[0].satellites[0].code[0], c.code_out);
    EXPECT_EQ(blocks[0].satellites[0].doppler[0], c.doppler_out);
  }
}

TEST_F(ObsClientTest, EpochValuesTypesAndPerSignalItemsReachTheBlock) {
  // Built by hand instead of through deliver, because one more epoch value has to be stored before
  // the record is sent.
  EPO_DATA* e = make_epoch(server, {{12, 2.1e7, 3.0f}}, Gps_Time(2100, 345601.5));
  ASSERT_NE(e, nullptr);
  e->StoreDoubleEpo(EPO_AUX7, 2.5);  // EPO_AUX4 stays absent
  server.Send_Obs(e);
  window.pump();
  ASSERT_EQ(window.observations.size(), 1u);
  const ObsSnapshot& b = window.observations[0];
  EXPECT_EQ(b.week, 2100);
  EXPECT_EQ(b.sec, 345601.5);
  EXPECT_EQ(b.aux4, 0.0);
  EXPECT_EQ(b.aux7, 2.5);
  EXPECT_EQ(b.flag6, 0);
  EXPECT_EQ(b.flag8, 0);
  EXPECT_EQ(b.types, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(b.dual);
  // The decoder must have been asked for its type count with the argument 1, the same one
  // fill_value_by_value uses.
  EXPECT_EQ(raw.type_count_kind, 1);
  const auto& s = b.satellites.at(0);
  EXPECT_EQ(s.elevation, 45.0);
  EXPECT_EQ(s.azimuth, 120.0);
  EXPECT_EQ(s.lli[0], 1);
  EXPECT_EQ(s.lli[1], 0);
  EXPECT_EQ(s.lli[2], 255);
  EXPECT_EQ(s.code[1], 2.2e7);
  EXPECT_EQ(s.code[2], 0.0);  // absent
  EXPECT_EQ(s.phase[0], 1.1e8);
  EXPECT_EQ(s.snr[0], 44.0f);
  EXPECT_EQ(s.snr[1], 0.0f);
  EXPECT_EQ(window.class_names, (std::vector<std::string>{"RawObsBlock"}));
  // The cast gives the address of the QzRawDecoder part, which need not equal the address of the
  // stub itself.
  EXPECT_EQ(window.senders.at(0), static_cast<QzRawDecoder*>(&raw));
}

TEST_F(ObsClientTest, OnlyTheTypesTheRawDecoderOffersAreFilled) {
  // The epoch still carries code 2.1e7 and phase 1.1e8 for the first signal, so the zeros expected
  // below show that a type not offered is skipped even when its data is there.
  raw.obs_types = {2};
  const auto& blocks = deliver({{9, 2.1e7, 3.0f}});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].types, (std::vector<int>{2}));
  EXPECT_EQ(blocks[0].satellites[0].code[0], 0.0);
  EXPECT_EQ(blocks[0].satellites[0].phase[0], 0.0);
}

TEST_F(ObsClientTest, WithoutAWindowTheBlockIsReleasedAndTheEpochStillGoesBack) {
  // With no window to post to, nobody else will release the block. The counts below show that it
  // was made once and destroyed once, and that the epoch record was given back as well.
  window.answer_window = false;
  EXPECT_TRUE(deliver({{5, 2.1e7, 1.0f}}).empty());
  EXPECT_EQ(app.created("RawObsBlock"), 1);
  EXPECT_EQ(app.destroyed("RawObsBlock"), 1);
  EXPECT_EQ(server.InUse(), 0);
}

TEST_F(ObsClientTest, EveryEpochGoesBackToItsServerWhetherOrNotPosted) {
  // Running to three times the pool size makes sure records are reused; one that was not returned
  // would remain counted in InUse.
  for (int i = 0; i < 3 * kObsPoolSize; ++i) deliver({{5, 2.1e7, 1.0f}});
  EXPECT_EQ(window.observations.size(), static_cast<std::size_t>(3 * kObsPoolSize));
  EXPECT_EQ(server.InUse(), 0);
  EXPECT_TRUE(app.balanced());
}

TEST_F(ObsClientTest, MessageSeventyAsksForOneEpochAndOthersGoToTheKernelClient) {
  // Connecting in SetUp may already have led to requests, and those must not satisfy the check
  // below.
  server.requests.clear();
  EXPECT_TRUE(client.Send(server, CL_MAY_REQUEST));
  // Fatal on purpose, since back() on an empty vector is undefined.
  ASSERT_FALSE(server.requests.empty());
  EXPECT_EQ(server.requests.back(), 1);
  EXPECT_FALSE(client.Send(server, CL_REFUSED));  // the kernel class's answer
  EXPECT_TRUE(client.Send(server, CL_PROBE_OBS));
  EXPECT_FALSE(client.Send(server, CL_PROBE_ALM));
  // None of these messages carries an epoch, so no block may have been made.
  EXPECT_EQ(app.total_created(), 0);
}

// Notes each dispatched time together with the length of the window's message queue at that
// moment. A length of 0 proves that the block had not been posted yet when the time arrived.
class TimeProbe : public TimeDispatcherFunction {
 public:
  explicit TimeProbe(BlockWindow& w) : window(w) {}
  void OnEpochTime(Gps_Time t) override {
    times.push_back(t);
    queued_when_called.push_back(QueuedMessageCount(window.hwnd()));
  }
  BlockWindow& window;
  std::vector<Gps_Time> times;
  std::vector<int> queued_when_called;
};

TEST_F(ObsClientTest, TheEpochTimeIsDispatchedBeforeTheBlockIsPosted) {
  TimeProbe probe(window);
  client.time_dispatcher().Register(&probe, &TimeDispatcherFunction::OnEpochTime);
  EPO_DATA* e = make_epoch(server, {{5, 2.1e7, 1.0f}}, Gps_Time(2101, 7.25));
  // Sent without deliver, because pumping would empty the queue before it can be counted. The time
  // is expected to arrive during this call, while the block is still waiting afterwards.
  server.Send_Obs(e);
  ASSERT_EQ(probe.times.size(), 1u);
  EXPECT_EQ(probe.times[0].week, 2101);
  EXPECT_EQ(probe.times[0].seconds, 7.25);
  EXPECT_EQ(probe.queued_when_called[0], 0);
  EXPECT_EQ(QueuedMessageCount(window.hwnd()), 1);
  // Takes the waiting message, so the block is not left in the queue when the test ends.
  window.pump();
}

// The conversion written the plain way, as the block and the epoch define
// it: every value read with the epoch's checked reads and given to the
// block's single setters.
void fill_value_by_value(RawObsBlock& block, const EPO_DATA& epoch, QzRawDecoder& raw) {
  // Only an exact -1.0 becomes 0. A value of -0.0 or NaN passes through with its bits unchanged,
  // which matters because the results are compared bit by bit.
  const auto zero_if_absent = [](double v) { return v == -1.0 ? 0.0 : v; };
  const Gps_Time time = epoch.ReadGPSTime();
  block.SetSec(time.seconds);
  block.SetWeek(static_cast<int>(time.week));
  block.SetEpochAux4(zero_if_absent(epoch.ReadDoubleEpo(EPO_AUX4)));
  block.SetEpochAux7(zero_if_absent(epoch.ReadDoubleEpo(EPO_AUX7)));
  block.SetEpochFlag8(epoch.ReadUint8Epo(EPO_FLAG8));
  block.SetEpochFlag6(epoch.ReadUint8Epo(EPO_FLAG6));
  // A negative count becomes 0 and a count above the block's limit is cut to it, so only the first
  // kMaxObsTypes types are used.
  const int type_count = std::min(std::max(raw.GetObsTypeCount(1), 0), RawObsBlock::kMaxObsTypes);
  std::vector<int> types;
  // Types are kept as the decoder gives them, with repeats and with codes that have no signal; the
  // latter are passed to the block's list but skipped when signals are filled.
  for (int i = 0; i < type_count; ++i) types.push_back(raw.GetObsType(i));
  block.SetObsTypes(type_count, types.data());
  block.SetDualFrequencyFlag(raw.QueryDualFrequency());
  int j = 0;
  // Three limits end the loop: the count the epoch states, the slots the record has, and the
  // places in the block. A record of 5 slots that states 20 is read up to slot 4. s walks the
  // epoch's slots and j the block's places.
  for (int s = 0; s < epoch.ReadUint8Epo(EPO_NUM_SATS) && s < epoch.Capacity() && j < RawObsBlock::kMaxSatellites;
       ++s) {
    const int number = epoch.ReadUint8Obs(OBS_SAT_NUMBER, s);
    // Skips the slot without advancing j, so the block's satellites stay contiguous while the
    // epoch's slots may have gaps.
    if (number < 1 || number > 64) continue;
    block.SetSatellite(j, number);
    block.SetSatelliteState(j, epoch.ReadUint8Obs(OBS_SAT_STATE, s));
    block.SetElevation(j, epoch.ReadDoubleObs(OBS_ELEVATION, s));
    block.SetAzimuth(j, epoch.ReadDoubleObs(OBS_AZIMUTH, s));
    block.SetChannel(j, epoch.ReadUint8Obs(OBS_CHANNEL, s));
    for (int t : types) {
      // f is added to the first item of each group, which relies on the CA, P1 and P2 items
      // following one another in the enumeration. A negative f means the type has no signal.
      const int f = RawObsBlock::GetFreqTypeFromObsType(t);
      if (f < 0) continue;
      block.SetLossOfLock(j, t, epoch.ReadUint8Obs(OBS_LLI_CA + f, s));
      const float snr = epoch.ReadFloatObs(OBS_SNR_CA + f, s);
      // The test is made on the float, so a stored -1.0 - 1e-9 rounds to -1 and counts as absent
      // here, while the same value stored as a code is a double and is kept.
      block.SetSnr(j, t, snr == -1.0f ? 0.0f : snr);
      block.SetCode(j, t, zero_if_absent(epoch.ReadDoubleObs(OBS_CODE_CA + f, s)));
      block.SetPhase(j, t, zero_if_absent(epoch.ReadDoubleObs(OBS_PHASE_CA + f, s)));
      const float doppler = epoch.ReadFloatObs(OBS_DOPPLER_CA + f, s);
      // Absence is checked before the negation. A Doppler of 0 comes out as -0.0 and -0.0 as 0.0,
      // and the fast conversion must give the same signs.
      block.SetDoppler(j, t, doppler == -1.0f ? 0.0 : -static_cast<double>(doppler));
    }
    ++j;
  }
  // Known only after the loop because of the skipped slots. Places from j onward are not cleared
  // and keep what an earlier fill left there.
  block.SetSatelliteCount(j);
}

constexpr ObsDataTypes kSatelliteItems[] = {OBS_SAT_NUMBER, OBS_SAT_STATE, OBS_ELEVATION, OBS_AZIMUTH, OBS_CHANNEL};
constexpr ObsDataTypes kSignalItems[] = {OBS_LLI_CA,     OBS_LLI_P1,     OBS_LLI_P2,   OBS_CODE_CA,  OBS_CODE_P1,
                                         OBS_CODE_P2,    OBS_PHASE_CA,   OBS_PHASE_P1, OBS_PHASE_P2, OBS_DOPPLER_CA,
                                         OBS_DOPPLER_P1, OBS_DOPPLER_P2, OBS_SNR_CA,   OBS_SNR_P1,   OBS_SNR_P2};

// A usual epoch: n satellites numbered 1, 2, ... with every item stored.
void store_usual(EPO_DATA& e, int n) {
  e.StoreGPSTime(Gps_Time(2100, 345600.5));
  e.StoreUint8Epo(EPO_NUM_SATS, static_cast<std::uint8_t>(n));
  e.StoreUint8Epo(EPO_FLAG6, 2);
  e.StoreUint8Epo(EPO_FLAG8, 1);
  for (int s = 0; s < n; ++s) {
    // Byte items are stored as doubles too, which lets later cases put fractions and out-of-range
    // values into the same items.
    e.StoreDoubleObs(OBS_SAT_NUMBER, s + 1, s);
    e.StoreDoubleObs(OBS_SAT_STATE, 3, s);
    e.StoreDoubleObs(OBS_ELEVATION, 10.0 + s, s);
    e.StoreDoubleObs(OBS_AZIMUTH, 200.0 - s, s);
    e.StoreDoubleObs(OBS_CHANNEL, s, s);
    // The value differs for every item and slot, so reading the wrong item or the wrong slot
    // cannot give a matching result.
    for (ObsDataTypes item : kSignalItems) e.StoreDoubleObs(item, 1000.0 * item + s + 0.125, s);
    // Overwrites the loss-of-lock and SNR values from the loop above, so it has to come after it;
    // thousands would not fit the byte that loss of lock is read as.
    for (int f = 0; f < 3; ++f) {
      e.StoreDoubleObs(OBS_LLI_CA + f, f, s);
      e.StoreDoubleObs(OBS_SNR_CA + f, 40.5 + f, s);
    }
  }
}

// One comparison of the two conversions: store fills a new record of capacity slots, and types is
// what the stub decoder will offer.
struct FillCase {
  const char* name;
  int capacity;
  std::vector<int> types;
  std::function<void(EPO_DATA&)> store;
};

// FillObsBlock against the value-by-value conversion, every getter of the
// block compared by its bits, for a fresh block and for one that held a
// larger epoch before (the satellites beyond the new count keep what they
// had in both).
void expect_same_blocks(const FillCase& c, EPO_DATA& epoch, bool dual = false) {
  StubRawDecoder raw;
  raw.obs_types = c.types;
  raw.dual_frequency = dual;
  // Blocks are given up with Release, not delete, and the tests check at the end through the app's
  // balance that none is left.
  RawObsBlock* fast = new RawObsBlock;
  RawObsBlock* plain = new RawObsBlock;
  FillObsBlock(*fast, epoch, raw);
  fill_value_by_value(*plain, epoch, raw);
  // Comparing bits lets a NaN equal itself and keeps -0.0 apart from 0.0. The check is not fatal,
  // so the releases below run even when it fails.
  EXPECT_EQ(every_value(*fast), every_value(*plain));
  fast->Release();
  plain->Release();

  EPO_DATA larger(EPO_DATA::kMaxSlots);
  store_usual(larger, EPO_DATA::kMaxSlots);
  fast = new RawObsBlock;
  plain = new RawObsBlock;
  // Both blocks go through the same larger epoch first, so whatever the second fill leaves
  // untouched is expected to be the same in both.
  FillObsBlock(*fast, larger, raw);
  fill_value_by_value(*plain, larger, raw);
  FillObsBlock(*fast, epoch, raw);
  fill_value_by_value(*plain, epoch, raw);
  EXPECT_EQ(every_value(*fast), every_value(*plain)) << "after a larger epoch";
  fast->Release();
  plain->Release();
}

TEST(FillObsBlock, AnswersAsTheValueByValueConversionForEveryKindOfEpoch) {
  // Must exist before the first block is made, so that every block is counted.
  CountingHostApp app;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<int> all = {0, 1, 2};
  const FillCase cases[] = {
      {"every item stored, even count", 24, all, [](EPO_DATA& e) { store_usual(e, 12); }},
      {"every item stored, odd count", 24, all, [](EPO_DATA& e) { store_usual(e, 13); }},
      {"one satellite", 24, all, [](EPO_DATA& e) { store_usual(e, 1); }},
      {"no satellites", 24, all, [](EPO_DATA& e) { store_usual(e, 0); }},
      {"all 32 slots", EPO_DATA::kMaxSlots, all, [](EPO_DATA& e) { store_usual(e, EPO_DATA::kMaxSlots); }},
      {"nothing stored at all", 24, all, [](EPO_DATA&) {}},
      {"items stored in some slots only", 24, all,
       [](EPO_DATA& e) {
         store_usual(e, 9);
         // A second record is needed because e already holds every item; only what is copied over
         // counts as stored. Time and flags are not copied and so stay absent.
         EPO_DATA sparse(24);
         for (int s = 0; s < 9; ++s) {
           // Every item's row rebuilt with the slots of a pattern of its own.
           for (ObsDataTypes item : kSignalItems) {
             // As 7 * s leaves the same remainder as s, each item keeps every third slot, shifted
             // by its own number: an item divisible by 3 keeps slots 0, 3 and 6, the next one 2, 5
             // and 8.
             if ((s * 7 + item) % 3 == 0) sparse.StoreDoubleObs(item, e.ReadDoubleObs(item, s), s);
           }
           for (ObsDataTypes item : kSatelliteItems) {
             // The satellite number is always kept, since a slot without one would be skipped
             // whole; the other items are missing in slots 1 and 5.
             if (item == OBS_SAT_NUMBER || s % 4 != 1) sparse.StoreDoubleObs(item, e.ReadDoubleObs(item, s), s);
           }
         }
         sparse.StoreUint8Epo(EPO_NUM_SATS, 9);
         e = sparse;
       }},
      {"items of one signal stored nowhere", 24, all,
       [](EPO_DATA& e) {
         EPO_DATA full(24);
         store_usual(full, 7);
         for (int s = 0; s < 7; ++s) {
           for (ObsDataTypes item : kSatelliteItems) e.StoreDoubleObs(item, full.ReadDoubleObs(item, s), s);
           for (ObsDataTypes item : kSignalItems) {
             // These three items are stored in no slot at all, unlike the sparse case above, where
             // each item has at least some slots.
             if (item != OBS_DOPPLER_P1 && item != OBS_SNR_P2 && item != OBS_LLI_P1) {
               e.StoreDoubleObs(item, full.ReadDoubleObs(item, s), s);
             }
           }
         }
         e.StoreUint8Epo(EPO_NUM_SATS, 7);
       }},
      {"stored values that read as absent or lie near it", 24, all,
       [](EPO_DATA& e) {
         store_usual(e, 6);
         const double near_minus_one = -1.0 - 1e-9;  // -1 as a float, not as a double
         for (int f = 0; f < 3; ++f) {
           e.StoreDoubleObs(OBS_CODE_CA + f, -1.0, 0);
           e.StoreDoubleObs(OBS_PHASE_CA + f, near_minus_one, 1);
           e.StoreDoubleObs(OBS_DOPPLER_CA + f, near_minus_one, 2);
           e.StoreDoubleObs(OBS_SNR_CA + f, near_minus_one, 3);
           e.StoreDoubleObs(OBS_DOPPLER_CA + f, -0.0, 4);
           e.StoreDoubleObs(OBS_CODE_CA + f, -0.0, 5);
           // The largest float is about 3.4e38, so this value cannot be held by the float that
           // Doppler is read as.
           e.StoreDoubleObs(OBS_DOPPLER_CA + f, 1e40, 5);  // beyond a float
         }
         e.StoreDoubleObs(OBS_ELEVATION, -1.0, 2);  // elevations and azimuths keep -1
       }},
      {"whole numbers outside a byte", 24, all,
       [nan, inf](EPO_DATA& e) {
         store_usual(e, 8);
         const double odd[] = {-0.0, 255.5, 256.0, -3.0, nan, inf, -0.5, 0.999};
         for (int s = 0; s < 8; ++s) {
           // The three index patterns each run through all eight values, so state and channel meet
           // every one of them, while loss of lock spreads them over the three signals.
           e.StoreDoubleObs(OBS_LLI_CA + s % 3, odd[s], s);
           e.StoreDoubleObs(OBS_SAT_STATE, odd[7 - s], s);
           e.StoreDoubleObs(OBS_CHANNEL, odd[(s + 3) % 8], s);
           e.StoreDoubleObs(OBS_CODE_P2, odd[s], s);
           e.StoreDoubleObs(OBS_SNR_P1, odd[s], s);
         }
       }},
      {"gaps: numbers outside 1 .. 64 and slots without a number", 24, all,
       [](EPO_DATA& e) {
         store_usual(e, 16);
         const double numbers[] = {0.0, 65.0, 64.0, 255.0, 0.5, 64.9, 1.0, 200.0};
         // Only the even slots are changed; the odd ones keep their usual numbers, so kept and
         // dropped slots are mixed.
         for (int s = 0; s < 8; ++s) e.StoreDoubleObs(OBS_SAT_NUMBER, numbers[s], 2 * s);
         const EPO_DATA copy = e;
         e.Reset(24);
         for (int s = 0; s < 16; ++s) {
           for (ObsDataTypes item : kSatelliteItems) {
             // Slots 4, 9 and 14 get no number but keep all their other items, which must not
             // reach the block.
             if (item != OBS_SAT_NUMBER || s % 5 != 4) e.StoreDoubleObs(item, copy.ReadDoubleObs(item, s), s);
           }
           for (ObsDataTypes item : kSignalItems) e.StoreDoubleObs(item, copy.ReadDoubleObs(item, s), s);
         }
         e.StoreUint8Epo(EPO_NUM_SATS, 16);
       }},
      {"more slots said than the record holds", 5, all,
       [](EPO_DATA& e) {
         store_usual(e, 5);
         e.StoreUint8Epo(EPO_NUM_SATS, 20);
       }},
      {"the slot count absent", 6, all,
       [](EPO_DATA& e) {
         store_usual(e, 6);
         const EPO_DATA copy = e;
         // After the reset everything but the slot count, time and flags is stored again, so the
         // number of slots to read has to come from the record itself.
         e.Reset(6);
         for (int s = 0; s < 6; ++s) {
           for (ObsDataTypes item : kSatelliteItems) e.StoreDoubleObs(item, copy.ReadDoubleObs(item, s), s);
           for (ObsDataTypes item : kSignalItems) e.StoreDoubleObs(item, copy.ReadDoubleObs(item, s), s);
         }
       }},
      {"fewer slots said than stored", 24, all,
       [](EPO_DATA& e) {
         store_usual(e, 10);
         e.StoreUint8Epo(EPO_NUM_SATS, 3);
       }},
      {"no types", 24, {}, [](EPO_DATA& e) { store_usual(e, 5); }},
      {"one type", 24, {2}, [](EPO_DATA& e) { store_usual(e, 5); }},
      {"types out of order and twice", 24, {1, 0, 1, 2, 0}, [](EPO_DATA& e) { store_usual(e, 5); }},
      {"types without a signal", 24, {3, -1, 7, 1, 8, 2}, [](EPO_DATA& e) { store_usual(e, 5); }},
      {"more types than a block holds", 24, {0, 1, 2, 0, 1, 2, 0, 1, 2, 3}, [](EPO_DATA& e) { store_usual(e, 5); }},
      {"epoch values absent", 24, all,
       [](EPO_DATA& e) {
         e.StoreDoubleObs(OBS_SAT_NUMBER, 3.0, 0);
         e.StoreDoubleObs(OBS_CODE_CA, 2.2e7, 0);
       }},
      {"epoch values present", 24, all,
       [](EPO_DATA& e) {
         store_usual(e, 2);
         e.StoreDoubleEpo(EPO_AUX4, 0.5);
         // A stored -1 reads the same as an absent value and must become 0, while the 0.5 above
         // passes through.
         e.StoreDoubleEpo(EPO_AUX7, -1.0);
       }},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    EPO_DATA epoch(c.capacity);
    c.store(epoch);
    expect_same_blocks(c, epoch);
    expect_same_blocks(c, epoch, true);
  }
  EXPECT_TRUE(app.balanced());
}

// Random epochs in one pooled record, as the observation server reuses them:
// values of earlier epochs stay in the slots the next one does not store.
TEST(FillObsBlock, AnswersAsTheValueByValueConversionForRandomEpochs) {
  CountingHostApp app;
  // The list has 18 entries, and the pick(18) calls below depend on that number; change them
  // together.
  const double values[] = {-1.0,          -0.0,        0.0,   0.25, 1.0,   44.75,
                           255.0,         255.99,      256.0, -3.0, 2.1e7, -1234.5,
                           1.1e8 + 0.123, -1.0 - 1e-9, 1e40,  64.0, 65.0,  std::numeric_limits<double>::quiet_NaN()};
  // The seed is fixed and the standard defines this generator's output, so a failing round can be
  // repeated. Taking the remainder in pick avoids the library distributions, whose results differ
  // between implementations.
  std::mt19937 random(20261224);
  const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  EPO_DATA epoch(EPO_DATA::kMaxSlots);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    epoch.Reset(1 + pick(EPO_DATA::kMaxSlots));
    // One round in eight leaves the count absent. Otherwise it is 0 .. 39, which may exceed the
    // record's capacity of 1 .. 32.
    if (pick(8) != 0) epoch.StoreUint8Epo(EPO_NUM_SATS, static_cast<std::uint8_t>(pick(40)));
    epoch.StoreGPSTime(Gps_Time(2100, 7.0 * round));
    // Each item in every slot, in none, or in some.
    const auto store_item = [&](ObsDataTypes item, bool number) {
      // 0 stores the item nowhere, 1 in about two thirds of the slots, and 2 or 3 in every slot.
      const int how = pick(4);
      for (int s = 0; s < epoch.Capacity(); ++s) {
        if (how == 0 || (how == 1 && pick(3) == 0)) continue;
        // Satellite numbers are mostly valid, 1 .. 64, or else most slots would be dropped and
        // little would be compared; about one in six comes from the odd values.
        const double v = number ? (pick(6) == 0 ? values[pick(18)] : 1 + pick(64)) : values[pick(18)];
        epoch.StoreDoubleObs(item, pick(3) == 0 ? v : v + 0.5 * s, s);
      }
    };
    for (ObsDataTypes item : kSatelliteItems) store_item(item, item == OBS_SAT_NUMBER);
    for (ObsDataTypes item : kSignalItems) store_item(item, false);
    // Capacity and store are not used here, since the epoch is already filled; only the types
    // matter to expect_same_blocks.
    FillCase c{"random", 0, {0, 1, 2}, nullptr};
    if (pick(4) == 0) c.types = {pick(4), pick(3)};
    expect_same_blocks(c, epoch, pick(2) == 0);
  }
  EXPECT_TRUE(app.balanced());
}

}  // namespace
