// The raw decoder driven as a host drives it: its fixed answers, Open with a
// live receiver that answers the start-up dialogue on its own thread, the
// receiver-model choice, Attach and Close (the receiver's output switched
// off before the channel goes), the ephemeris-request timer and the replay
// pacing.
#include "plugin/CJavadRaw.h"

#include "blocks/ObsClient.h"
#include "decode/JAVAD.h"
#include "platform/host/select_decoder_type.h"
#include "platform/kernel/Byte_Server.h"
#include "platform/window/afx.h"
#include "plugin/host_harness.h"
#include "plugin/resource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using greis_test::BlockWindow;
using greis_test::Body;
using greis_test::Checksum;
using greis_test::command_texts;
using greis_test::count_of;
using greis_test::CountingHostApp;
using greis_test::GreisFile;
using greis_test::record;

// Advances the timer clock by ms and returns once the timer thread has gone
// over the timers at the new time: a probe timer started now with a period of
// ms comes due with the advance, and the pass that queues its WM_TIMER also
// queues that of every timer started before it with a period of at most ms.
void advance_timers_and_wait_for_their_pass(UINT ms) {
  // The window procedure writes to this local through the context pointer, so the probe window is
  // destroyed before the function returns.
  bool fired = false;
  HWND probe = CreateMessageWindow(
      [](HWND, UINT message, WPARAM, LPARAM, void* context) -> LRESULT {
        if (message == WM_TIMER) *static_cast<bool*>(context) = true;
        return 0;
      },
      &fired);
  // The timer has to start before the clock moves: started afterwards, it would count from the new
  // time and not come due.
  SetTimer(probe, 1, ms);
  AdvanceTimerClock(ms);
  // The wait ends as soon as the probe fires; the 30 s only bound a run in which the timer thread
  // does not get that far.
  EXPECT_TRUE(PumpMessagesUntil(
      probe, [&] { return fired; }, 30000))
      << "the timers were not looked at after the advance";
  DestroyWindow(probe);
}

// A receiver reply ("RE") to a print request for name.
std::string reply(const std::string& name, const std::string& value) {
  // reply("/par/rcvid", "SN1") has the body "%/par/rcvid%SN1". An empty value leaves nothing after
  // the second percent sign, which is still a reply and not silence.
  return record("RE", Body().text("%" + name + "%" + value), Checksum::None);
}

// The module's resources chained as the module's start-up chains them.
class ChainedResources {
 public:
  ChainedResources() {
    // Fills module_ first, because the library object is built from it. That object is not kept
    // here: ending the module in the destructor takes it out of the chain, so a test without this
    // helper finds no template.
    AfxInitExtensionModule(module_, &kJavadModuleResources);
    new CDynLinkLibrary(module_);
  }
  ~ChainedResources() { AfxTermExtensionModule(module_); }

 private:
  AFX_EXTENSION_MODULE module_;
};

// A receiver on a live line: it answers every identification request, on its
// own thread, by feeding replies into the source. Commands reach it through
// the host's byte sink (this object).
class ScriptedReceiver : public MemoryByteSink {
 public:
  // Object and Client_Server are virtual bases, so this most derived class has to initialise them
  // itself.
  explicit ScriptedReceiver(std::string model)
      : Object("receiver"), Client_Server("receiver"), MemoryByteSink("receiver"), model_(std::move(model)) {
    // Started in the body, when all members that run() uses are constructed.
    worker_ = std::thread([this] { run(); });
  }
  // The worker must be joined before the members and the sink it uses are destroyed; a std::thread
  // destroyed while joinable would also end the process.
  ~ScriptedReceiver() override { stop(); }

  // Runs on whichever thread sends the command. The base class stores the bytes first; then the
  // text not yet scanned is searched for print requests, whose names are queued for the worker:
  // "print,/par/rcvid" queues "/par/rcvid". Messages other than CL_DATA_READY queue nothing.
  bool Send(Byte_Server& from, CL_Mesg msg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool handled = MemoryByteSink::Send(from, msg);
    if (msg != CL_DATA_READY) return handled;
    const std::string& text = Text();
    for (const std::string& c : command_texts(text.substr(scanned_))) {
      if (c.rfind("print,", 0) == 0) pending_.push_back(c.substr(6));
    }
    // Moves on only past the last line end, so a command that has arrived in part is looked at
    // again together with its rest.
    scanned_ = text.rfind('\n') == std::string::npos ? scanned_ : text.rfind('\n') + 1;
    wake_.notify_all();
    return true;
  }

  // May be called again, as the destructor does after a test has called it: the second call finds
  // nothing to join. Once it returns, no further reply is fed into the source.
  void stop() {
    {
      // The flag changes under the mutex so that the worker cannot miss the wake-up between
      // testing its condition and going to sleep.
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  std::string text() {
    // Send may be adding to the text on another thread, so the copy is made under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return Text();
  }
  MemoryByteSource source{"receiver line"};

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      // Stopping wins over requests still queued; they stay unanswered.
      if (stopping_) return;
      const std::string name = pending_.front();
      pending_.pop_front();
      std::string value;
      if (name == "/par/rcvid") value = "SN0815";
      if (name == "/par/rcv/model") value = model_;
      if (name == "/par/rcv/ver/board") value = "BRD";
      if (name == "/par/rcv/ver/main") value = "3.1";
      // A name not listed above gets no reply at all. The model is the exception: an empty model
      // is sent as an empty reply, so a test can play a receiver that does not say what it is. The
      // lock is still held here, as the wait at the top needs.
      if (value.empty() && name != "/par/rcv/model") continue;
      // Feeding can make the decoder send its next command straight back through Send, which takes
      // the same mutex. Held across the call, this non-recursive mutex would deadlock.
      lock.unlock();
      source.Feed(reply(name, value));
      lock.lock();
    }
  }

  std::string model_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Requested names in order of arrival, without "print,"; guarded by mutex_, like scanned_ and
  // stopping_.
  std::deque<std::string> pending_;
  // Offset in the sink's text of the first character not yet searched; it stands at the start of a
  // line.
  std::size_t scanned_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

// Records what the model dialog was asked; answers a fixed index.
struct ChooserLog {
  int calls = 0;
  std::string title;
  // Text and code of each entry offered, from the latest call only.
  std::vector<std::pair<std::string, int>> entries;
};

// Gives each test a compact decoder with its notify window, and a source and a sink that outlast
// it. Tests that open the decoder on local objects must close it themselves, because TearDown runs
// after those locals are gone.
class RawDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    raw = new CJavadRaw(true, nullptr);
    // Needs the template from the module's resources; the resources member has chained them by the
    // time SetUp runs.
    ASSERT_TRUE(raw->CreateNotifyWindow(nullptr));
  }
  void TearDown() override {
    // The chooser is shared by the whole process and refers to a test's local log, so it is taken
    // out before another test can reach it.
    SetDecoderTypeChooser(DecoderTypeChooser());
    if (raw != nullptr) {
      // A test may have closed the decoder already; a second Close does nothing. The object itself
      // goes through Release, not delete.
      raw->Close();
      raw->Release();
    }
  }
  // Connects source and sink without the start-up dialogue.
  void open_quietly(Byte_Server& from, Byte_Client& to, int decoder_number = 81) {
    raw->OpenWithParameters(&from, &to, decoder_number, -1, false, CString());
  }
  void install_chooser(ChooserLog& log, int answer) {
    // Keeps a reference to log, which must live until the chooser is replaced. The answer is an
    // index into the entries, not a model code; -1 means cancelled.
    SetDecoderTypeChooser([&log, answer](const char* title, const std::vector<DecoderTypeEntry>& entries) {
      ++log.calls;
      log.title = title;
      log.entries.clear();
      for (const auto& e : entries) log.entries.emplace_back(e.text.str(), e.code);
      return answer;
    });
  }

  // As the first member it is destroyed last, so the template stays chained for as long as the
  // other members live.
  ChainedResources resources;
  // Declared before raw: they outlive its Close in TearDown.
  MemoryByteSource source;
  MemoryByteSink sink;
  CJavadRaw* raw = nullptr;
};

TEST_F(RawDecoderTest, FixedAnswersOfTheCompactDecoder) {
  EXPECT_STREQ(raw->GetName(), "Javad Compact");
  EXPECT_EQ(raw->GetManufacturer(), "Javad");
  EXPECT_EQ(raw->GetTypeCode(), 1027);
  EXPECT_EQ(raw->GetChannelCount(), 24);
  EXPECT_EQ(raw->QueryOption(5), 1);
  EXPECT_FALSE(raw->QueryDualFrequency());
  EXPECT_EQ(raw->Extension37(7, 9), 7);
  EXPECT_EQ(raw->Extension39(7, 9), 0.0);
  // Kind 4 is where the variants differ: none here, three types in the full decoder. The unlisted
  // kinds 0 and 5 answer 3, like kind 1.
  const struct {
    int kind;
    int count;
  } counts[] = {{1, 3}, {4, 0}, {0, 3}, {5, 3}};
  for (const auto& c : counts) EXPECT_EQ(raw->GetObsTypeCount(c.kind), c.count) << c.kind;
  // Indices on either side of 0 to 2 do not fail but answer 2, the last type.
  const struct {
    int index;
    int type;
  } types[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {-1, 2}};
  for (const auto& t : types) EXPECT_EQ(raw->GetObsType(t.index), t.type) << t.index;
  ASSERT_NE(raw->GetDecoder(), nullptr);
  EXPECT_TRUE(raw->GetDecoder()->IsInheritedFrom("JAVAD_9600"));
  EXPECT_EQ(raw->GetDecoderObject(), raw->GetDecoder());
  EXPECT_EQ(raw->decoder()->Get_Max_Code_Delta_Sat(), 500.0);
  EXPECT_FALSE(raw->IsDecoding());
}

TEST(RawDecoderVariant, TheFullDecoderIsAJavadNamedJavad) {
  ChainedResources resources;
  CJavadRaw* full = new CJavadRaw(false, nullptr);
  EXPECT_STREQ(full->GetName(), "Javad");
  EXPECT_EQ(full->GetObsTypeCount(4), 3);
  ASSERT_NE(full->GetDecoder(), nullptr);
  EXPECT_TRUE(full->GetDecoder()->IsInheritedFrom("JAVAD"));
  // The compact decoder answers to both names; the full one must answer to "JAVAD" alone, which is
  // how the two can be told apart.
  EXPECT_FALSE(full->GetDecoder()->IsInheritedFrom("JAVAD_9600"));
  full->Close();
  full->Release();
}

TEST_F(RawDecoderTest, TheNotifyWindowIsMadeOnceFromTemplate21399) {
  // SetUp has made the window already, so a second request is refused.
  EXPECT_FALSE(raw->CreateNotifyWindow(nullptr));
  ASSERT_NE(raw->GetTemplate(), nullptr);
  EXPECT_EQ(raw->GetTemplate()->id, 21399u);
  EXPECT_STREQ(raw->GetTemplate()->caption, "JAVAD");
  EXPECT_EQ(raw->GetTemplate()->style & WS_VISIBLE, 0u);
  raw->BeginModalState();
  EXPECT_FALSE(raw->IsWindowEnabled());
  raw->EndModalState();
  EXPECT_TRUE(raw->IsWindowEnabled());
}

// A plain TEST, because the fixture would chain the resources. It also relies on earlier tests
// having taken theirs out again.
TEST(RawDecoderWindow, WithoutTheModuleResourcesNoWindowIsMade) {
  CJavadRaw* lonely = new CJavadRaw(true, nullptr);
  EXPECT_FALSE(lonely->CreateNotifyWindow(nullptr));
  lonely->Close();
  lonely->Release();
}

TEST_F(RawDecoderTest, DescriptionNamesTheReceiverTypeTheReceiverGave) {
  open_quietly(source, sink);
  EXPECT_EQ(raw->GetDescription(), "Javad Compact UNKNOWN");  // the decoder's text before any reply
  // An empty reply counts as an answer: it replaces "UNKNOWN" with nothing, and the blank between
  // the name and the type remains.
  source.Feed(reply("/par/rcv/model", ""));
  EXPECT_EQ(raw->GetDescription(), "Javad Compact ");
  source.Feed(reply("/par/rcvid", "SN1"));
  char buffer[kIdentityTextSize];
  EXPECT_EQ(raw->GetSerialNumber(buffer), 1);
  EXPECT_STREQ(buffer, "SN1");
}

TEST_F(RawDecoderTest, WithoutADecoderTheOperationsAnswerTheirDefaults) {
  raw->Close();
  EXPECT_EQ(raw->GetDecoder(), nullptr);
  EXPECT_FALSE(raw->RequestAlmanac(0));
  EXPECT_FALSE(raw->RequestUtcIono());
  EXPECT_FALSE(raw->RequestIonoUtc());
  EXPECT_EQ(raw->GetChannelCount(), 24);
  // Filled beforehand, so that a getter that leaves the buffer untouched is noticed.
  char buffer[kIdentityTextSize] = "junk";
  EXPECT_EQ(raw->GetFirmwareVersion(buffer), 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(raw->GetSerialNumber(buffer), 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(raw->GetDescription(), "Javad Compact ");
  // The same 1 comes back when a decoder is there and the command is sent, so this result does not
  // tell whether anything went out.
  EXPECT_EQ(raw->SetSampleInterval(1.0), 1);
  EXPECT_EQ(raw->SetElevationMask(5, 0), 1);
  EXPECT_TRUE(raw->Restart(0));
  EXPECT_EQ(raw->Attach(nullptr), nullptr);
  raw->Close();  // a second Close does nothing
}

TEST_F(RawDecoderTest, ForwardedCommandsReachTheSink) {
  open_quietly(source, sink);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<std::string> sent;
  };
  // The interval goes out in seconds, as the ":0.5" at the end of the list. The second argument of
  // the elevation mask, 99, appears in no command. The satellite calls answer 1 although nothing
  // is sent.
  const Case cases[] = {
      {"sample interval 0.5 s asks for 500 ms",
       [&] { EXPECT_EQ(raw->SetSampleInterval(0.5), 1); },
       {"dm,,/msg/jps",
        "em,,/msg/jps/{RT,RD:2.5,SI,NN,rc,r1,r2,pc,p1,p2,EC,E2,TC,ET,JP:3600,MF:3600,PM:3600,UO,IO,GE,NE,GA,NA}:0.5"}},
      {"elevation mask",
       [&] { EXPECT_EQ(raw->SetElevationMask(10, 99), 1); },
       {"set,/par/out/elm/cur/term,10", "set,/par/pos/elm,10", "set,/par/raw/elm,10", "set,/par/out/elm/cur/log,10"}},
      {"almanac",
       [&] { EXPECT_TRUE(raw->RequestAlmanac(0)); },
       {"dm,,/msg/jps/GA,/msg/jps/NA", "em,,/msg/jps/GA,/msg/jps/NA"}},
      {"UTC and ionosphere",
       [&] { EXPECT_TRUE(raw->RequestParameters()); },
       {"dm,,/msg/jps/IO,/msg/jps/UO", "em,,/msg/jps/IO,/msg/jps/UO"}},
      // The three-argument form is not the GREIS decoder's: nothing is sent.
      {"satellite on", [&] { EXPECT_EQ(raw->EnableSatellite(5, 1), 1); }, {}},
      {"satellite off", [&] { EXPECT_EQ(raw->DisableSatellite(5), 1); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves only the commands of this one call to compare.
    sink.Clear();
    c.call();
    EXPECT_EQ(command_texts(sink.Text()), c.sent);
  }
}

TEST_F(RawDecoderTest, OpenRunsTheStartUpDialogueWithALiveReceiverAndRecognisesItsModel) {
  ScriptedReceiver receiver("REGENCY TR-G3");
  ChooserLog log;
  install_chooser(log, 0);
  DecoderSettings settings;
  settings.source = &receiver.source;
  settings.sink = &receiver;
  settings.name = "Station A";
  EXPECT_TRUE(raw->Open(&settings));
  // After this no other thread feeds the decoder, so what it learned can be read without a race.
  receiver.stop();
  EXPECT_EQ(settings.model_code, RECEIVER_MODEL_REGENCY);
  EXPECT_EQ(log.calls, 0);  // recognised: no dialog
  EXPECT_EQ(settings.decoder_number, 81);
  EXPECT_EQ(static_cast<int>(raw->decoder()->number), 81);
  EXPECT_EQ(raw->GetSettingsName(), "Station A");
  EXPECT_EQ(raw->GetDescription(), "Javad Compact REGENCY TR-G3");
  char buffer[kIdentityTextSize];
  raw->GetFirmwareVersion(buffer);
  // Put together from two replies, the board version "BRD" and the main version "3.1".
  EXPECT_STREQ(buffer, "BRD / 3.1");
  raw->GetSerialNumber(buffer);
  EXPECT_STREQ(buffer, "SN0815");
  const auto sent = command_texts(receiver.text());
  EXPECT_EQ(count_of(sent, "print,/par/rcv/model"), 1);
  // A bare "dm" on a line of its own marks the start-up dialogue; the file player test below looks
  // for its absence.
  EXPECT_NE(receiver.text().find("\ndm\n"), std::string::npos);
  // The receiver is both source and sink and a local here, so the decoder has to let go of it
  // before the test returns.
  raw->Close();
}

// A recognised type beats everything: "LEGACY" turns a given 232 into 230 without a dialog. An
// unrecognised type keeps the code given, and only -1 leads to the dialog. Cancelling, or having
// no chooser, leaves the -1 in place.
TEST_F(RawDecoderTest, ReceiverModelChoice) {
  struct Case {
    const char* name;
    const char* receiver_type;  // as the receiver reports it
    int model_code_before;
    bool chooser_installed;
    int chooser_answer;  // index of the entry chosen
    int model_code_after;
    int dialogs;
  };
  const Case cases[] = {
      {"Legacy recognised", "Legacy E", -1, true, 2, 230, 0},
      {"LEGACY recognised", "LEGACY", 232, true, 2, 230, 0},
      {"REGENCY recognised", "REGENCY", -1, true, 0, 231, 0},
      {"Regency recognised", "Regency-T", -1, true, 0, 231, 0},
      {"Odyssey recognised", "Odyssey", -1, true, 0, 232, 0},
      {"ODYSSEY recognised", "ODYSSEY-E", -1, true, 0, 232, 0},
      {"letter case mixed otherwise is not recognised", "legacy", 231, true, 0, 231, 0},
      {"unknown type and a given code: kept without asking", "EUROCARD", 232, true, 0, 232, 0},
      {"unknown type, ask: the user's choice", "", -1, true, 1, 231, 1},
      {"unknown type, ask: the third entry", "EUROCARD", -1, true, 2, 232, 1},
      {"unknown type, ask, cancelled", "", -1, true, -1, -1, 1},
      {"unknown type, ask, nobody to ask", "", -1, false, 0, -1, 0},
  };
  open_quietly(source, sink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The type is set the way a receiver sets it, through a reply in the source, and the next line
    // makes sure that it has arrived before the choice is tested.
    source.Feed(reply("/par/rcv/model", c.receiver_type));
    ASSERT_STREQ(raw->decoder()->Get_Receiver_Type(), c.receiver_type);
    ChooserLog log;
    if (c.chooser_installed) {
      install_chooser(log, c.chooser_answer);
    } else {
      SetDecoderTypeChooser(DecoderTypeChooser());
    }
    DecoderSettings settings;
    settings.name = "Rover 7";
    settings.model_code = c.model_code_before;
    // Answers true in every case, even when the user cancels; the outcome has to be read from
    // model_code.
    EXPECT_TRUE(raw->SelectReceiverModel(&settings));
    EXPECT_EQ(settings.model_code, c.model_code_after);
    EXPECT_EQ(log.calls, c.dialogs);
    if (log.calls > 0) {
      EXPECT_EQ(log.title, "Rover 7");
      // The order fixes what an index means: 0 gives 230, 1 gives 231 and 2 gives 232.
      const std::vector<std::pair<std::string, int>> entries = {
          {"Javad Legacy", 230}, {"Javad Regency", 231}, {"Javad Odyssey", 232}};
      EXPECT_EQ(log.entries, entries);
    }
    // Let the next reply fill the type again.
    raw->decoder()->Get_Info();
  }
}

TEST_F(RawDecoderTest, OpenOnAFilePlayerTakesTheHostsDecoderNumberAndAsksForTheModel) {
  GreisFile file("");
  // Without an identified receiver (a file player never answers) the
  // decoder ends with the host's decoder number; the model code is the one
  // given, or the user's choice.
  struct Case {
    const char* name;
    int decoder_number;
    int model_code;
    int chooser_answer;
    int expected_model;
  };
  const Case cases[] = {
      {"asked: Odyssey chosen", 81, -1, 2, 232},
      {"given code, not asked", 81, 230, 0, 230},
      {"host's own number", 17, 231, 0, 231},
      {"asked and cancelled", 81, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a decoder that has not been opened yet, so the fixture's own is left alone.
    CJavadRaw* r = new CJavadRaw(true, nullptr);
    Simulator_File_Server player("player", file.path().c_str());
    // Open starts the source; disabled, the player does not run during the checks.
    player.Disable();
    MemoryByteSink commands;
    ChooserLog log;
    install_chooser(log, c.chooser_answer);
    DecoderSettings settings;
    settings.source = &player;
    settings.sink = &commands;
    settings.decoder_number = c.decoder_number;
    settings.model_code = c.model_code;
    EXPECT_TRUE(r->Open(&settings));
    EXPECT_EQ(settings.model_code, c.expected_model);
    // Only -1 asks; a code given by the host is taken as it stands.
    EXPECT_EQ(log.calls, c.model_code == -1 ? 1 : 0);
    EXPECT_EQ(settings.decoder_number, c.decoder_number);
    EXPECT_EQ(static_cast<int>(r->decoder()->number), c.decoder_number);
    EXPECT_EQ(player.GetClient(), static_cast<Byte_Client*>(r->decoder()));
    // No start-up dialogue on a file player: only Open's closing Get_Info
    // asks for the identity, once.
    EXPECT_EQ(commands.Text().find("\ndm\n"), std::string::npos);
    EXPECT_EQ(count_of(command_texts(commands.Text()), "print,/par/rcvid"), 1);
    // The player and the sink end with this pass of the loop, so the decoder is closed first.
    r->Close();
    r->Release();
  }
}

// A source passes from its former client to the decoder. OpenWithParameters deletes the client it
// displaces, which must therefore come from new, unless that client answers to the login name;
// then it is only disconnected and still belongs to its owner.
TEST_F(RawDecoderTest, OpenWithParametersKeepsALoginClientAndDestroysAnyOther) {
  class LoginClient : public Byte_Client {
   public:
    explicit LoginClient(bool* destroyed)
        : Object("login"), Client_Server("login"), Byte_Client("login"), destroyed_(destroyed) {}
    ~LoginClient() override { *destroyed_ = true; }
    // Answering to this name is what sets the client apart from OtherClient; the class type itself
    // plays no part.
    bool IsInheritedFrom(const char* name) const override {
      return std::string(name) == "Kelvo Login" || Byte_Client::IsInheritedFrom(name);
    }
    bool* destroyed_;
  };
  class OtherClient : public Byte_Client {
   public:
    explicit OtherClient(bool* destroyed)
        : Object("other"), Client_Server("other"), Byte_Client("other"), destroyed_(destroyed) {}
    ~OtherClient() override { *destroyed_ = true; }
    bool* destroyed_;
  };
  struct Case {
    const char* name;
    bool login;
    int decoder_number;
    bool single_frequency;  // the GREIS decoder keeps no dual-frequency state to look at
    bool destroyed;
  };
  const Case cases[] = {
      {"login client stays", true, 17, true, false},
      {"other client destroyed", false, 80, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool destroyed = false;
    MemoryByteSource line;
    MemoryByteSink commands;
    Byte_Client* previous = c.login ? static_cast<Byte_Client*>(new LoginClient(&destroyed))
                                    : static_cast<Byte_Client*>(new OtherClient(&destroyed));
    // The line is taken before the decoder is opened, so that there is a client to displace.
    line.Connect(previous);
    CJavadRaw* r = new CJavadRaw(true, nullptr);
    r->OpenWithParameters(&line, &commands, c.decoder_number, -1, c.single_frequency, CString());
    EXPECT_EQ(destroyed, c.destroyed);
    EXPECT_EQ(line.GetClient(), static_cast<Byte_Client*>(r->decoder()));
    EXPECT_EQ(static_cast<int>(r->decoder()->number), c.decoder_number);
    // Nothing of the start-up dialogue runs when opening this way.
    EXPECT_TRUE(command_texts(commands.Text()).empty());
    r->Close();
    r->Release();
    // A login client outlives the exchange, so the test has to delete it; the other one is already
    // gone.
    if (!destroyed) delete previous;
  }
}

TEST_F(RawDecoderTest, AttachMakesOneClientPerKindUnlessTheNumberExcludesVoltageAndMet) {
  struct Case {
    int decoder_number;
    int clients;
  };
  // Numbers 17 and 19 leave out two clients, voltage and met, while 18 between them keeps all ten:
  // the rule goes by single numbers, not by a range.
  const Case cases[] = {{81, 10}, {17, 8}, {19, 8}, {18, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoder_number);
    CJavadRaw* r = new CJavadRaw(true, nullptr);
    MemoryByteSink own_sink;
    MemoryByteSource own_source;
    BlockWindow window;
    r->OpenWithParameters(&own_source, &own_sink, c.decoder_number, -1, false, CString());
    EXPECT_EQ(r->Attach(&window), r->GetDecoder());
    EXPECT_EQ(r->client_count(), c.clients);
    // The window is asked for once, however many clients are made for it.
    EXPECT_EQ(window.window_requests, 1);
    // The decoder is made up of several servers, so the call has to name the one whose connection
    // is meant.
    EXPECT_TRUE(r->decoder()->Obs_Server::IsConnected());
    const auto sent = command_texts(own_sink.Text());
    // Attach itself asks once for the ionosphere and UTC parameters and once for the ephemerides.
    EXPECT_EQ(count_of(sent, "dm,,/msg/jps/IO,/msg/jps/UO"), 1);
    EXPECT_EQ(count_of(sent, "dm,,/msg/jps/GE,/msg/jps/NE"), 1);
    r->Close();
    EXPECT_EQ(r->client_count(), 0);
    r->Release();
  }
}

TEST_F(RawDecoderTest, AttachWithoutTargetDisconnectsTheClientsButKeepsThem) {
  BlockWindow window;
  open_quietly(source, sink);
  raw->Attach(&window);
  // A null target still returns the decoder; a null result, as after Close, means that there is no
  // decoder.
  EXPECT_EQ(raw->Attach(nullptr), raw->GetDecoder());
  EXPECT_FALSE(raw->decoder()->Obs_Server::IsConnected());
  EXPECT_EQ(raw->client_count(), 10);
}

TEST_F(RawDecoderTest, CloseSwitchesTheReceiverOutputOffBeforeTheChannelIsDisconnected) {
  BlockWindow window;
  open_quietly(source, sink);
  raw->Attach(&window);
  // Drops the requests that Attach sent, so that only what Close sends is left.
  sink.Clear();
  raw->Close();
  // The command could reach the sink only while it was still connected, so finding it here proves
  // the order.
  EXPECT_EQ(command_texts(sink.Text()), (std::vector<std::string>{"dm,,/msg/jps"}));
  EXPECT_FALSE(source.IsConnected());
  EXPECT_EQ(raw->GetDecoder(), nullptr);
  EXPECT_EQ(raw->client_count(), 0);
}

// The first request sends the command and starts a timer; requests made while timer_id() is
// non-zero send nothing. When the timer message has been handled the id is 0 again and the next
// request goes out.
TEST_F(RawDecoderTest, EphemerisIsRequestedOncePerTimerPeriod) {
  open_quietly(source, sink);
  const std::string request = "dm,,/msg/jps/GE,/msg/jps/NE";
  raw->RequestEphemeris(0);
  raw->RequestEphemeris(0);
  EXPECT_EQ(count_of(command_texts(sink.Text()), request), 1);
  EXPECT_EQ(raw->timer_id(), TIMER_EPHEMERIS_REQUEST);
  // One second short of the period: pumping now must not deliver the timer, and the request stays
  // held back. The 1100 ms added later take the clock 100 ms past it.
  AdvanceTimerClock(kEphemerisRequestPeriodMs - 1000);
  PumpMessages(raw->m_hWnd);
  raw->RequestEphemeris(0);
  EXPECT_EQ(count_of(command_texts(sink.Text()), request), 1);
  // The timer message arrives on this thread, the window's, when it pumps.
  AdvanceTimerClock(1100);
  ASSERT_TRUE(PumpMessagesUntil(
      raw->m_hWnd, [&] { return raw->timer_id() == 0; }, 5000));
  // Sends again and starts a new timer, which is the one Close has to stop.
  raw->RequestEphemeris(0);
  EXPECT_EQ(count_of(command_texts(sink.Text()), request), 2);
  raw->Close();
  EXPECT_EQ(raw->timer_id(), 0u);
  // Moves past the whole period of the stopped timer and waits for the timer thread's pass. A
  // timer that was still running would have left its message in the queue checked next.
  advance_timers_and_wait_for_their_pass(kEphemerisRequestPeriodMs + 100);
  EXPECT_EQ(QueuedMessageCount(raw->m_hWnd), 0);  // the timer went with Close
}

// The release time only moves forward. An epoch at or after it pauses the player, and only a
// strictly later release time starts it again.
TEST_F(RawDecoderTest, ReplayPacingPausesAtTheReleaseTimeAndResumesAfterALaterOne) {
  GreisFile file("");
  Simulator_File_Server player("player", file.path().c_str());
  MemoryByteSink player_sink;
  open_quietly(player, player_sink);
  const double week = 2100.0;
  auto at = [&](double seconds) { return Gps_Time(static_cast<unsigned short>(week), seconds); };
  struct Step {
    const char* name;
    bool release;  // OnReleaseTime, else OnEpochTime
    double seconds;
    bool enabled_after;
    double release_after;  // seconds of the week
  };
  // The steps build on one another: each begins with the player state and the release time left by
  // the one before. A release_after of -1 stands for the initial 0, before any release time was
  // set.
  const Step steps[] = {
      {"an epoch after the start release time 0 pauses", false, 10.0, false, -1},
      {"a later release time resumes", true, 20.0, true, 20.0},
      {"an earlier epoch runs on", false, 19.5, true, 20.0},
      {"an epoch at the release time pauses", false, 20.0, false, 20.0},
      {"an earlier release time changes nothing", true, 15.0, false, 20.0},
      {"the same release time changes nothing", true, 20.0, false, 20.0},
      {"a later one resumes", true, 21.0, true, 21.0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.release) {
      raw->OnReleaseTime(at(s.seconds));
    } else {
      raw->OnEpochTime(at(s.seconds));
    }
    EXPECT_EQ(player.IsEnabled(), s.enabled_after);
    // release_time() is in full GPS seconds: second 20 of week 2100 is 2100 * 604800 + 20 =
    // 1270080020.
    const double expected_release = s.release_after < 0 ? 0.0 : week * 604800.0 + s.release_after;
    EXPECT_EQ(raw->release_time(), expected_release);
  }
  // The player and its sink are locals, gone before TearDown would close the decoder.
  raw->Close();
}

TEST_F(RawDecoderTest, SourcesThatAreNoFilePlayerAreNeverPausedNorResumed) {
  open_quietly(source, sink);
  raw->OnEpochTime(Gps_Time(2100, 50.0));
  raw->OnReleaseTime(Gps_Time(2100, 100.0));
  // With such a source the release time is not even stored: it is still 0 after a call with second
  // 100.
  EXPECT_EQ(raw->release_time(), 0.0);
}

TEST_F(RawDecoderTest, StartAndStopDecodingOnlyMoveTheRunningFlag) {
  GreisFile file("");
  Simulator_File_Server player("player", file.path().c_str());  // Restart's dialogue ends at once on it
  MemoryByteSink player_sink;
  open_quietly(player, player_sink);
  // Stopping a decoder that was not started also answers true and leaves the flag off.
  EXPECT_TRUE(raw->StopDecoding());
  EXPECT_FALSE(raw->IsDecoding());
  EXPECT_TRUE(raw->StartDecoding(0));
  EXPECT_TRUE(raw->IsDecoding());
  EXPECT_TRUE(raw->StopDecoding());
  EXPECT_FALSE(raw->IsDecoding());
  raw->Close();
}

}  // namespace
