// The decoder object: start values, the reset of all decoding state,
// destruction with the output switched off, and the start-up dialogue Init
// against a scripted receiver (print requests answered with "RE" records fed
// back into the decoder on another thread, as a real receiver would), a
// receiver that never answers and a file player.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"
#include "tests/decode/framing_fixture.h"

namespace core_test {
namespace {

// --------------------------------------------------------- start values

class BareBase : public JAVAD_Base {
 public:
  // Object, Client_Server, String_Byte_Server and Type_Code_Phase are virtual bases, so the most
  // derived class has to initialise them itself. A new test class derived from JAVAD_Base needs
  // the same list.
  BareBase()
      : Object("bare"),
        Client_Server("bare"),
        String_Byte_Server("bare", 4096, nullptr),
        Type_Code_Phase("Code_Phase"),
        JAVAD_Base("bare", Decoder::DECODER_JAVAD) {}
  using JAVAD_Base::requiredMask;
};

TEST(StartValues, BaseRequiresEveryRecordUntilAVariantSaysOtherwise) {
  Reports log;
  BareBase base;
  EXPECT_EQ(base.requiredMask, 0xFFFFFFFFu);
  EXPECT_TRUE(base.IsInheritedFrom("JAVAD_Base"));
  EXPECT_FALSE(base.IsInheritedFrom("JAVAD"));
}

// T is deduced from the array and from v, and both must give the same type. That is why callers
// write std::uint8_t{0} rather than a plain 0, which would be an int and fail to compile.
template <class T, std::size_t N>
bool all_equal(const T (&a)[N], T v) {
  for (const T& x : a) {
    if (x != v) return false;
  }
  return true;
}
// Takes the two-dimensional arrays and passes each row to the overload above. That one cannot
// match such an array itself, because it would deduce a whole row as T from the array but a single
// element from v.
template <class T, std::size_t N, std::size_t M>
bool all_equal(const T (&a)[N][M], T v) {
  for (const auto& row : a) {
    if (!all_equal(row, v)) return false;
  }
  return true;
}

// Shared by the test of a new decoder and the test of Init_Data, so both are held to the same
// state. Only fields that Init_Data resets belong here; values that survive a reset are checked in
// the tests themselves. Of the arrays, prevRawPhase is the one whose start value is not zero.
template <class D>
void expect_reset_state(D& d) {
  EXPECT_EQ(d.currentEntry, nullptr);
  EXPECT_EQ(d.currentEpoch, nullptr);
  EXPECT_EQ(d.parseState, JAVAD_Base::SEEK_LINE);
  EXPECT_EQ(d.recordLength, 0u);
  EXPECT_EQ(d.receivedMask, 0u);
  EXPECT_EQ(d.dayStart, 0u);
  EXPECT_EQ(d.epochDayStart, 0u);
  EXPECT_EQ(d.gpsCount, 0u);
  EXPECT_EQ(d.glonassCount, 0u);
  EXPECT_EQ(d.satelliteCount, 0u);
  EXPECT_EQ(d.epochTime, 0.0);
  EXPECT_EQ(d.prevTimeOfDay, 0.0);
  EXPECT_EQ(d.sampleInterval, 0.0);
  EXPECT_TRUE(all_equal(d.caRange, 0.0));
  EXPECT_TRUE(all_equal(d.lastCaRange, 0.0));
  EXPECT_TRUE(all_equal(d.lastSeenTime, 0.0));
  EXPECT_TRUE(all_equal(d.satelliteList, std::uint8_t{0}));
  EXPECT_TRUE(all_equal(d.satNumberOfSlot, std::uint8_t{0}));
  EXPECT_TRUE(all_equal(d.bandStatus, std::uint8_t{0}));
  EXPECT_TRUE(all_equal(d.lockLossBySatNumber, std::uint8_t{0}));
  EXPECT_TRUE(all_equal(d.lastTrackingTime, std::uint16_t{0}));
  EXPECT_TRUE(all_equal(d.phaseWraps, std::int32_t{0}));
  EXPECT_TRUE(all_equal(d.prevRawPhase, std::uint32_t{0x80000000u}));
}

TEST(StartValues, NewDecoderStartsFromAKnownState) {
  Reports log;
  CoreJavad d;
  expect_reset_state(d);
  EXPECT_EQ(d.infoState, 0u);
  EXPECT_EQ(d.dataSetCount, 0u);
  EXPECT_EQ(d.msJump, 0);
  EXPECT_EQ(d.commandCounter, 0u);
  EXPECT_EQ(d.lastSentTime, 0.0);
  // Starts at 1, not 0, and is checked here instead of in expect_reset_state because Init_Data
  // leaves it alone.
  EXPECT_TRUE(all_equal(d.presentLastEpoch, std::uint8_t{1}));
  EXPECT_EQ(JAVAD_Base::command_tabelle_size, 64);
  EXPECT_TRUE(reports_are(log, {}));
}

TEST(StartValues, ResetForgetsAllDecodingState) {
  Harness<> h;
  CoreJavad& d = h.decoder;
  h.open_epoch();
  // Each assignment from here to Init_Data gives a field a value that differs from its start
  // value, so a field the reset forgets makes the test fail. Array entries are set at scattered
  // indices, which also catches a reset that covers only the beginning of an array.
  d.currentEntry = JAVAD_Base::Find_Command("RC");
  d.parseState = JAVAD_Base::READ_BODY;
  d.recordLength = 17;
  d.receivedMask = 0xFFu;
  d.dayStart = 5;
  d.epochDayStart = 6;
  d.gpsCount = 3;
  d.glonassCount = 2;
  d.satelliteCount = 5;
  d.prevTimeOfDay = 1.0;
  d.sampleInterval = 1.0;
  d.caRange[4] = 0.07;
  d.lastCaRange[200] = 0.07;
  d.lastSeenTime[9] = 5.0;
  d.satelliteList[1] = 9;
  d.satNumberOfSlot[2] = 9;
  d.bandStatus[3][1] = 255;
  d.lockLossBySatNumber[64][2] = 1;
  d.lastTrackingTime[255] = 7;
  d.phaseWraps[12][0] = -3;
  d.prevRawPhase[12][0] = 5;
  d.presentLastEpoch[3] = 0;
  d.commandCounter = 9;
  d.Init_Data();
  expect_reset_state(d);
  // What is not decoding state stays.
  EXPECT_EQ(d.presentLastEpoch[3], 0);
  EXPECT_EQ(d.commandCounter, 9u);
  // The epoch went back to the pool.
  std::vector<EPO_DATA*> taken;
  while (EPO_DATA* e = d.Malloc_Obs(24)) taken.push_back(e);
  // The loop above takes epochs until the pool is empty. Had Init_Data merely cleared currentEpoch
  // without giving the epoch back, one fewer than kCapacity would be found here.
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(Obs_Server::kCapacity));
  for (EPO_DATA*& e : taken) d.Free_Obs(e);
  // The sample rate is forgotten with the rest: no output list until a new one.
  EXPECT_FALSE(d.Get_Data());
  EXPECT_TRUE(d.Set_SampleRate(1000));
}

TEST(StartValues, DestructionSwitchesTheOutputOff) {
  Reports log;
  // Declared outside the inner block so that it outlives the decoder and can still receive what
  // the destructor sends.
  Port port;
  {
    CoreJavad d;
    d.Connect(static_cast<Byte_Client*>(&port));
    d.currentEpoch = d.Malloc_Obs(24);
    // The command sent on destruction carries number 42, which shows that the counter is raised
    // before it is used.
    d.commandCounter = 41;
  }
  EXPECT_EQ(port.Text(), command_line(42, "dm,,/msg/jps"));
}

// ---------------------------------------------------------- the receiver

// The receiver on the other end of the command channel: reads the command
// text as it arrives and answers the print requests it knows with "RE"
// records, which a reply thread feeds into the decoder's byte source.
class ScriptedReceiver : public Port {
 public:
  explicit ScriptedReceiver(MemoryByteSource& source) : source_(source), thread_([this] { run(); }) {}
  ~ScriptedReceiver() override { stop(); }

  // Ends the reply thread (after the reply it is feeding, if any).
  void stop() {
    {
      // The flag is set under the mutex so that a thread which has just tested its wait condition,
      // but is not asleep yet, cannot miss the wake-up.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    answered_.notify_all();
    // A second call finds the thread already joined and does nothing. This happens in every
    // Dialogue, whose destructor calls stop() before the receiver's own destructor does.
    if (thread_.joinable()) thread_.join();
  }

  bool Send(Byte_Server& from, CL_Mesg msg) override {
    // Port handles the message first, so that the text scan() looks through already includes what
    // has just arrived.
    const bool result = Port::Send(from, msg);
    if (msg == CL_DATA_READY) scan();
    return result;
  }

  // Returns once every reply to the requests seen so far has been fed to the
  // decoder (the decoder's waits in the dialogue).
  void wait_until_answered() {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue is not enough: run() removes a reply before feeding it, so feeding_ covers
    // the time in which the decoder is still working on it. The time limit keeps a stuck reply
    // thread from hanging the test; when it expires, the dialogue simply goes on and the test's
    // expectations decide.
    answered_.wait_for(lock, greis_test::kWaitLimit, [this] { return stop_ || (replies_.empty() && !feeding_); });
  }

  std::map<std::string, std::string> answers;
  bool answering = true;

 private:
  // Looks for complete print requests from scanned_ onwards. In "%print,/par/rcvid@" the match is
  // at 0 and the '@' at 17, so the name starts at 7 and has 17 - 0 - 7 = 10 characters. A request
  // whose '@' has not arrived leaves scanned_ unchanged and is found again on the next call.
  void scan() {
    const std::string& text = Text();
    for (;;) {
      const std::size_t at = text.find("%print,", scanned_);
      if (at == std::string::npos) return;
      const std::size_t end = text.find('@', at);
      if (end == std::string::npos) return;
      const std::string name = text.substr(at + 7, end - at - 7);
      // Moved on before the lookup, so a request without an answer is passed over once and not
      // examined again.
      scanned_ = end;
      auto it = answers.find(name);
      if (!answering || it == answers.end()) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The reply repeats the requested name between percent signs ahead of the value, as in
        // "%/par/rcvid% SN0815".
        replies_.push_back(record("RE", Body().text("%" + name + "% " + it->second), Checksum::None));
      }
      wake_.notify_all();
    }
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !replies_.empty(); });
      // Stopping takes precedence over waiting replies: whatever is still queued is dropped.
      if (stop_) return;
      const std::string reply = replies_.front();
      replies_.pop_front();
      feeding_ = true;
      // The lock is released while feeding so that scan() can queue further replies meanwhile. If
      // feeding made the decoder send another request on this same thread, scan() would otherwise
      // deadlock on mutex_.
      lock.unlock();
      source_.Feed(reply);
      lock.lock();
      feeding_ = false;
      answered_.notify_all();
    }
  }

  MemoryByteSource& source_;
  std::size_t scanned_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable answered_;
  std::deque<std::string> replies_;
  bool feeding_ = false;
  bool stop_ = false;
  // Must stay the last member: members are initialised in order of declaration, and the thread
  // starts using the mutex, the conditions and the queue as soon as it is created.
  std::thread thread_;
};

const std::map<std::string, std::string> kIdentity = {{"/par/rcvid", "SN0815"},
                                                      {"/par/rcv/model", "REF-3"},
                                                      {"/par/rcv/ver/board", "B2"},
                                                      {"/par/rcv/ver/main", "3.6.1"}};

struct Dialogue : greis_test::DecoderRig<CoreJavad, Reports> {
  Dialogue() : DecoderRig(0, "ReceiverStream"), receiver(source) {
    connect_commands(receiver);
    // Instead of letting time pass, a wait of the decoder lasts until the replies requested so far
    // have been fed. The dialogue therefore does not depend on how fast the reply thread runs.
    decoder.on_sleep = [this](unsigned long) { receiver.wait_until_answered(); };
    receiver.answers = kIdentity;
  }
  // Ends the reply thread while the source and the decoder, which belong to the base, still exist.
  ~Dialogue() { receiver.stop(); }

  // The reports of the dialogue itself (the replies' own reports left out).
  std::vector<Report> own_reports() const {
    std::vector<Report> out;
    for (const Report& r : log.all()) {
      if (r.message != 2023) out.push_back(r);
    }
    return out;
  }

  ScriptedReceiver receiver;
};

::testing::AssertionResult reports_are(const std::vector<Report>& got, const std::vector<Expected>& expected) {
  std::string all;
  for (const Report& r : got) all += std::to_string(r.line) + " " + r.text + "\n";
  // Checked before the loop, which uses the same index for both lists. The reports must match in
  // order as well as in number.
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure() << got.size() << " reports, " << expected.size() << " expected:\n" << all;
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    ::testing::AssertionResult r = matches(got[i], expected[i]);
    if (!r) return ::testing::AssertionFailure() << "report " << i << ": " << r.message() << "\n" << all;
  }
  return ::testing::AssertionSuccess();
}

// The checksum runs from the first '%' up to and including the '@', without the leading line end,
// and is written as two lower-case hexadecimal digits.
const std::string kTwoNewlinePrint = "\n%\n\n%print,\n\n@" + [] {
  char sum[4];
  std::snprintf(sum, sizeof sum, "%02x", greis_test::checksum("%\n\n%print,\n\n@"));
  return std::string(sum);
}() + "\n";

// The order matters, since the tests compare this text with what the decoder sent.
const std::string kIdentityRequests = print_request("/par/rcvid") + print_request("/par/rcv/model") +
                                      print_request("/par/rcv/ver/board") + print_request("/par/rcv/ver/main");

TEST(Init, ReceiverThatAnswersIsIdentified) {
  Dialogue d;
  EXPECT_TRUE(d.decoder.Init(d.source, 0));
  EXPECT_EQ(d.decoder.infoState, 15u);
  EXPECT_STREQ(d.decoder.serial_number, "SN0815");
  EXPECT_STREQ(d.decoder.receiver_type, "REF-3");
  EXPECT_STREQ(d.decoder.firmware_version, "B2 / 3.6.1");
  EXPECT_TRUE(reports_are(d.own_reports(), {{670, ST_INFO, 0, 2027, cst(2027, "JAVAD")}}));
  // The print request with two newlines, all output off, then identification.
  const std::string& sent = d.receiver.Text();
  // The 4 is the length of "\ndm\n". Only the beginning of the sent text is compared, so anything
  // sent after the first round of requests does not matter.
  EXPECT_EQ(sent.substr(0, kTwoNewlinePrint.size() + 4 + kIdentityRequests.size()),
            kTwoNewlinePrint + "\ndm\n" + kIdentityRequests);
  // The print requests and "dm" take no command number; the numbered "set" commands of the rate
  // search do.
  EXPECT_EQ(d.decoder.commandCounter, 0u);
  // Without a line rate every wait is 10 ms, after 5 ms for the output to stop.
  ASSERT_FALSE(d.decoder.sleeps.empty());
  EXPECT_EQ(d.decoder.sleeps[0], 5u);
  for (std::size_t i = 1; i < d.decoder.sleeps.size(); ++i) EXPECT_EQ(d.decoder.sleeps[i], 10u);
}

TEST(Init, RateSearchTellsTheReceiverTheRateAtEveryTableRate) {
  Dialogue d;
  EXPECT_TRUE(d.decoder.Init(d.source, 115200));
  const unsigned long rates[8] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
  std::vector<Expected> want = {{616, ST_INFO, 0, 216, cst(216, "JAVAD")}};
  std::string commands = kTwoNewlinePrint;
  std::vector<unsigned long> sleeps;
  for (int i = 0; i < 8; ++i) {
    want.push_back({638, ST_INFO, 0, 2000, cst(2000, i, rates[i])});
    commands += "\n" + command_line(static_cast<unsigned>(i + 1), "set,cur/term/rate,115200");
    sleeps.push_back(10);
    // The second wait shrinks as the rate grows, in whole milliseconds: 83 + 100 = 183 at 4800, 3
    // + 100 = 103 at 115200 and 0 + 100 = 100 at 460800.
    sleeps.push_back(400000 / rates[i] + 100);
  }
  want.push_back({645, ST_INFO, 0, 2001, cst(2001, 115200u)});
  want.push_back({668, ST_INFO, 0, 228, cst(228, "JAVAD", 115200u)});
  sleeps.push_back(5);
  EXPECT_TRUE(reports_are(d.own_reports(), want));
  EXPECT_EQ(d.receiver.Text().substr(0, commands.size() + 4 + kIdentityRequests.size()),
            commands + "\ndm\n" + kIdentityRequests);
  // The port steps through the whole table and is then set to the requested rate, even though that
  // rate was already tried.
  std::vector<unsigned long> speeds(rates, rates + 8);
  speeds.push_back(115200);
  EXPECT_EQ(d.receiver.speeds, speeds);
  // At 115200 bit/s and above the identification waits are 0 ms.
  ASSERT_GT(d.decoder.sleeps.size(), sleeps.size());
  // 17 is two waits for each of the eight rates plus the 5 ms wait at the end. The assertion above
  // ensures that this many exist.
  EXPECT_EQ(std::vector<unsigned long>(d.decoder.sleeps.begin(), d.decoder.sleeps.begin() + 17), sleeps);
  for (std::size_t i = sleeps.size(); i < d.decoder.sleeps.size(); ++i) EXPECT_EQ(d.decoder.sleeps[i], 0u);
}

TEST(Init, RateAboveTheTableIsLoweredToTheFastest) {
  Dialogue d;
  EXPECT_TRUE(d.decoder.Init(d.source, 921600));
  const std::vector<Report> got = d.own_reports();
  ASSERT_GE(got.size(), 2u);
  EXPECT_TRUE(matches(got[1], {625, ST_CRITICAL, 48, 367, cst(367, 921600u, "JAVAD", 460800u)}));
  EXPECT_EQ(d.receiver.speeds.back(), 460800u);
  // The closing '%' makes the search match the whole number and not just the beginning of a longer
  // one.
  EXPECT_NE(d.receiver.Text().find("set,cur/term/rate,460800%"), std::string::npos);
  EXPECT_TRUE(matches(got.back(), {668, ST_INFO, 0, 228, cst(228, "JAVAD", 460800u)}));
}

TEST(Init, RateBetweenTableValuesIsUsedUnchanged) {
  Dialogue d;
  EXPECT_TRUE(d.decoder.Init(d.source, 14400));
  EXPECT_EQ(d.receiver.speeds.back(), 14400u);
  EXPECT_NE(d.receiver.Text().find("set,cur/term/rate,14400%"), std::string::npos);
  EXPECT_EQ(d.log.count_message(367), 0);
  // Integer division: 100000 / 14400 gives a wait of 6 ms. The same formula yields 0 from 115200
  // upwards.
  EXPECT_EQ(d.decoder.sleeps.back(), 100000u / 14400u);
}

TEST(Init, RatesThePortRefusesAreSkipped) {
  Dialogue d;
  d.receiver.refused_speeds = {4800, 230400};
  EXPECT_TRUE(d.decoder.Init(d.source, 57600));
  EXPECT_EQ(d.log.count_message(2000), 6);
  // Two of the eight table rates are refused, and they use up no command number, so the six
  // commands sent are numbered 1 to 6.
  EXPECT_EQ(d.decoder.commandCounter, 6u);
}

TEST(Init, PortRefusingTheFinalRateEndsTheDialogue) {
  Dialogue d;
  // 57600 is also a table rate, so it is refused twice: the search merely skips it, but the final
  // setting makes Init give up before it sends "dm" or reports a missing answer.
  d.receiver.refused_speeds = {57600};
  EXPECT_FALSE(d.decoder.Init(d.source, 57600));
  EXPECT_EQ(d.log.count_message(2001), 0);
  EXPECT_EQ(d.log.count_message(2002), 0);
  EXPECT_EQ(d.receiver.Text().find("\ndm\n"), std::string::npos);
}

TEST(Init, ReceiverThatNeverAnswersFailsAfterTwoAttempts) {
  struct Case {
    unsigned speed;
    Expected last;
    unsigned long wait;
  };
  const Case cases[] = {
      {0, {681, ST_CRITICAL, 48, 2028, cst(2028, "JAVAD")}, 10},
      {9600, {679, ST_CRITICAL, 48, 2002, cst(2002, "JAVAD", 9600u)}, 100000 / 9600},
  };
  for (const Case& c : cases) {
    Dialogue d;
    // With no replies queued, wait_until_answered() returns at once, so the hundreds of waits cost
    // hardly any time.
    d.receiver.answering = false;
    EXPECT_FALSE(d.decoder.Init(d.source, c.speed));
    const std::vector<Report> got = d.own_reports();
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(matches(got.back(), c.last));
    // Two attempts of five identification requests, 40 waits each.
    const std::string& sent = d.receiver.Text();
    std::size_t requests = 0;
    for (std::size_t at = sent.find("%/par/rcvid%"); at != std::string::npos; at = sent.find("%/par/rcvid%", at + 1)) {
      ++requests;
    }
    // The serial number is requested once per round, so its count gives the rounds: 2 * 5 = 10.
    EXPECT_EQ(requests, 10u);
    std::size_t waits = 0;
    for (unsigned long s : d.decoder.sleeps) waits += s == c.wait ? 1 : 0;
    // 10 rounds of 40 waits make 400. It is a lower bound because other waits can have the same
    // length: at 9600 the identification wait is 100000 / 9600 = 10 ms, equal to the first wait at
    // each rate of the search.
    EXPECT_GE(waits, 400u);
  }
}

TEST(Init, PartlyAnsweringReceiverIsNotIdentified) {
  Dialogue d;
  // One missing answer out of four is enough to fail the identification.
  d.receiver.answers.erase("/par/rcv/ver/main");
  EXPECT_FALSE(d.decoder.Init(d.source, 0));
  EXPECT_NE(d.decoder.infoState, 15u);
  EXPECT_EQ(d.own_reports().back().message, 2028);
}

TEST(Init, FilePlayerIsNoReceiver) {
  const std::string path = ::testing::TempDir() + "greis_init_player.jps";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Lives outside both blocks so that it outlasts each decoder that is initialised with it.
  Simulator_File_Server player("player", path.c_str());
  {
    Dialogue d;
    EXPECT_FALSE(d.decoder.Init(player, 0));
    // Uses the complete log rather than own_reports(), so that reports caused by replies would be
    // noticed too.
    EXPECT_TRUE(reports_are(d.log.all(), {}));
    EXPECT_EQ(d.receiver.Text(), "");
    EXPECT_TRUE(d.decoder.sleeps.empty());
  }
  {
    // With a rate the missing answer is still reported.
    Dialogue d;
    EXPECT_FALSE(d.decoder.Init(player, 9600));
    EXPECT_TRUE(reports_are(d.log.all(), {{679, ST_CRITICAL, 48, 2002, cst(2002, "JAVAD", 9600u)}}));
    EXPECT_EQ(d.receiver.Text(), "");
  }
  std::remove(path.c_str());
}

TEST(Init, SecondInitAsksAgain) {
  Dialogue d;
  EXPECT_TRUE(d.decoder.Init(d.source, 0));
  // infoState is already complete from the first Init, so the new model shows up only if the
  // second Init really asks again. Changing the map is possible here because only scan() reads it,
  // and nothing is being sent between the two calls.
  d.receiver.answers["/par/rcv/model"] = "REF-4";
  EXPECT_TRUE(d.decoder.Init(d.source, 0));
  EXPECT_STREQ(d.decoder.receiver_type, "REF-4");
}

}  // namespace
}  // namespace core_test
