// Byte servers: the request protocol fed in odd chunk sizes and at the end of
// input, reading operations, the command channel and the file replay server.
#include "platform/kernel/Byte_Server.h"
#include "platform/window/win_services.h"
#include "support/report_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Asks for the sizes of `plan` in turn (on 70, or at once while handling 80
// when `chain` is set) and records what each 80 delivered.
class PlanClient : public Byte_Client {
 public:
  explicit PlanClient(std::vector<long> plan, bool chain = false)
      : Byte_Client("PlanClient"), plan_(std::move(plan)), chain_(chain) {}
  bool Send(Byte_Server& from, CL_Mesg msg) override {
    if (msg == CL_MAY_REQUEST) {
      ++asked;
      from.Request(next());
      return true;
    }
    if (msg == CL_DATA_READY) {
      char buf[64];
      const long got = from.GetNBytes(buf, current_);
      reads.emplace_back(buf, static_cast<std::size_t>(got));
      if (on_read) on_read(from);
      if (chain_) from.Request(next());
      return true;
    }
    return false;
  }
  std::string all() const {
    std::string s;
    for (const auto& r : reads) s += r;
    return s;
  }
  std::vector<std::string> reads;
  int asked = 0;
  std::function<void(Byte_Server&)> on_read;

 private:
  long next() {
    current_ = plan_[index_ % plan_.size()];
    ++index_;
    return current_;
  }
  std::vector<long> plan_;
  bool chain_;
  std::size_t index_ = 0;
  long current_ = 0;
};

const std::string kStream = "\nRD006abcdef\n~~005wxyz!\n||001F\nrest of the stream";

// Whatever the chunking of the input, each 80 carries exactly the bytes asked
// for and the stream arrives whole and in order.
TEST(ByteServer, RequestsAreMetExactlyWhateverTheChunking) {
  for (bool chain : {false, true}) {
    for (long chunk : {0L, 1L, 2L, 3L, 5L, 7L, 13L}) {
      MemoryByteSource source;
      PlanClient client({1, 2, 1, 1, 1, 6}, chain);
      source.Connect(&client);
      source.Feed(kStream, chunk);
      SCOPED_TRACE("chunk " + std::to_string(chunk) + (chain ? " chained" : ""));
      const std::vector<long> plan = {1, 2, 1, 1, 1, 6};
      for (std::size_t i = 0; i < client.reads.size(); ++i)
        EXPECT_EQ(client.reads[i].size(), static_cast<std::size_t>(plan[i % plan.size()])) << i;
      // Everything but a tail shorter than the pending request was delivered.
      EXPECT_EQ(client.all() + std::string(kStream, client.all().size()), kStream);
      EXPECT_LT(kStream.size() - client.all().size(), 6u);
      EXPECT_EQ(client.asked > 1, !chain);
    }
  }
}

TEST(ByteServer, EndOfInputDeliversTheShortRest) {
  MemoryByteSource source;
  PlanClient client({5});
  source.Connect(&client);
  source.Feed("abcdefgh", 3);
  ASSERT_EQ(client.reads.size(), 1u);  // "abcde"; "fgh" waits for two more bytes
  EXPECT_FALSE(source.AtEnd());
  source.End();
  ASSERT_EQ(client.reads.size(), 2u);
  EXPECT_EQ(client.reads[1], "fgh");
  EXPECT_TRUE(source.AtEnd());
  // Nothing left: no more 80, however often delivery runs.
  source.Work();
  source.End();
  EXPECT_EQ(client.reads.size(), 2u);
}

// DeliveryGoesOn answers, while 80 is handled, whether the delivery would
// hand the same client its next 80 at once: only when it is still the client,
// asked for bytes, all of them are buffered and no pause is wanted.
TEST(ByteServer, DeliveryGoesOnOnlyWhenTheNextRequestIsMetAtOnce) {
  struct PausableSource : MemoryByteSource {
    using Byte_Server::SetPause;
  };
  struct Probe : Byte_Client {
    PausableSource* source = nullptr;
    long next = 0;
    bool pause = false;
    int probes = 0;
    bool goes_on = true;
    bool goes_on_for_other = true;
    Byte_Client other;
    bool Send(Byte_Server& from, CL_Mesg msg) override {
      if (msg == CL_MAY_REQUEST) {
        from.Request(1);
        return true;
      }
      if (msg != CL_DATA_READY) return false;
      from.DeliveredByte();
      if (probes++ > 0) return true;
      from.DeliveryRequest(next);  // 5 bytes are left
      if (pause) source->SetPause(true);
      goes_on = from.DeliveryGoesOn(this);
      goes_on_for_other = from.DeliveryGoesOn(&other);
      return true;
    }
  };
  const struct {
    long next;
    bool pause;
    bool expected;
  } cases[] = {
      {2, false, true}, {5, false, true}, {6, false, false}, {0, false, false}, {2, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("request " + std::to_string(c.next) + (c.pause ? " with pause" : ""));
    PausableSource source;
    Probe client;
    client.source = &source;
    client.next = c.next;
    client.pause = c.pause;
    source.Connect(&client);
    source.Feed("abcdef");
    ASSERT_GE(client.probes, 1);
    EXPECT_EQ(client.goes_on, c.expected);
    EXPECT_FALSE(client.goes_on_for_other);
  }
}

TEST(ByteServer, EmptyEndSendsNothing) {
  MemoryByteSource source;
  PlanClient client({2});
  source.Connect(&client);
  source.End();
  EXPECT_TRUE(client.reads.empty());
  EXPECT_EQ(client.asked, 0);
  EXPECT_TRUE(source.AtEnd());
}

// A client that takes nothing on 80 must not make the server spin.
TEST(ByteServer, ClientTakingNothingStopsDelivery) {
  struct Lazy : Byte_Client {
    int calls = 0;
    bool Send(Byte_Server& from, CL_Mesg msg) override {
      ++calls;
      if (msg == CL_MAY_REQUEST) from.Request(1);
      return true;
    }
  } client;
  MemoryByteSource source("src", 64);
  source.Connect(&client);
  EXPECT_EQ(source.Feed(std::string(100, 'x')), 64);  // the buffer stays full
  source.End();
  EXPECT_LT(client.calls, 10);
}

TEST(ByteServer, SyncByteSkipsToAndConsumesTheByte) {
  struct Case {
    const char* name;
    std::string input;
    bool found;
    std::string rest;
  };
  const Case cases[] = {
      {"newline inside", "abc\ndef", true, "def"},
      {"newline first", "\nxy", true, "xy"},
      {"newline last", "abc\n", true, ""},
      {"no newline", "abcdef", false, ""},
      {"empty", "", false, ""},
  };
  for (const auto& c : cases) {
    struct Syncer : Byte_Client {
      bool found = false;
      std::string rest;
      bool Send(Byte_Server& from, CL_Mesg msg) override {
        if (msg == CL_MAY_REQUEST) from.Request(from.MinAvail(0));
        if (msg == CL_DATA_READY) {
          found = from.Sync_Byte('\n');
          char buf[32];
          rest.assign(buf, static_cast<std::size_t>(from.GetNBytes(buf, sizeof buf)));
        }
        return true;
      }
    } client;
    MemoryByteSource source;
    source.Connect(&client);
    source.Feed(c.input);
    source.End();
    EXPECT_EQ(client.found, c.found) << c.name;
    EXPECT_EQ(client.rest, c.rest) << c.name;
  }
}

TEST(ByteServer, UnGetByteGivesTheByteBackFirst) {
  MemoryByteSource source("src", 16);
  char two[2];
  // Not connected: bytes stay buffered for direct reads.
  source.Feed("\nRD");
  ASSERT_EQ(source.GetNBytes(two, 2), 2);
  EXPECT_EQ(source.UnGetByte(static_cast<unsigned char>(two[1])), 1);
  EXPECT_EQ(source.GetByte(), 'R');
  EXPECT_EQ(source.GetByte(), 'D');
  EXPECT_EQ(source.GetByte(), 0xFFFF);  // nothing left
  // Bytes put back in front of a wrapped buffer keep their order.
  source.Feed(std::string(16, 'a'));
  EXPECT_EQ(source.UnGetByte('z'), 0);  // full: nothing taken back
  EXPECT_EQ(source.GetByte(), 'a');
  EXPECT_EQ(source.UnGetByte('b'), 1);
  EXPECT_EQ(source.GetByte(), 'b');
}

TEST(ByteServer, GetNBytesAndGetStringStayInsideTheirBuffers) {
  MemoryByteSource source("src", 32);
  source.Feed("line one\nline two\n");
  char small[5];
  EXPECT_EQ(source.GetString(small, sizeof small), 4);
  EXPECT_STREQ(small, "line");
  char line[32];
  EXPECT_EQ(source.GetString(line, sizeof line), 5);
  EXPECT_STREQ(line, " one\n");
  EXPECT_EQ(source.GetNBytes(line, 0), 0);
  EXPECT_EQ(source.GetNBytes(nullptr, 5), 0);
  EXPECT_EQ(source.GetNBytes(line, 100), 9);
  EXPECT_EQ(source.MinAvail(0), 0);
}

TEST(ByteServer, SwitchAnswersThePreviousClient) {
  MemoryByteSource source;
  Byte_Client a("a"), b("b");
  EXPECT_EQ(source.Switch(&a), nullptr);
  EXPECT_EQ(source.Switch(&b), &a);
  EXPECT_EQ(source.GetClient(), &b);
  source.Disconnect();
  EXPECT_FALSE(source.IsConnected());
  EXPECT_FALSE(source.Connect(nullptr));
  EXPECT_FALSE(source.Forward_Send(10));
}

TEST(ByteServer, DestroyedClientIsForgotten) {
  MemoryByteSource source;
  {
    PlanClient client({1});
    source.Connect(&client);
  }
  EXPECT_FALSE(source.IsConnected());
  source.Feed("abc");  // nobody to tell: must not touch the dead client
  EXPECT_EQ(source.Buffered(), 3);
}

TEST(StringByteServer, QueuedTextReachesTheClientOnWork) {
  String_Byte_Server channel("cmd", 64, nullptr);
  MemoryByteSink sink;
  EXPECT_TRUE(channel.Put('\n'));
  EXPECT_TRUE(channel.PutStr("dm"));
  EXPECT_TRUE(channel.Put("%%%04X %s%%", 1u, "em"));
  EXPECT_FALSE(channel.Work());  // no client yet: the text stays queued
  EXPECT_EQ(channel.Buffered(), 12);
  channel.Connect(&sink);
  EXPECT_TRUE(channel.Work());
  EXPECT_EQ(sink.Text(), "\ndm%0001 em%");
  EXPECT_EQ(channel.Buffered(), 0);
}

TEST(StringByteServer, TextThatDoesNotFitIsNotQueuedAtAll) {
  String_Byte_Server channel("cmd", 16, nullptr);
  EXPECT_TRUE(channel.PutStr("0123456789"));
  EXPECT_FALSE(channel.PutStr("abcdefgh"));
  EXPECT_FALSE(channel.Put("%s", "abcdefgh"));
  EXPECT_TRUE(channel.PutStr("abcdef"));
  EXPECT_FALSE(channel.Put('x'));
  EXPECT_FALSE(channel.PutStr(nullptr));
  MemoryByteSink sink;
  channel.Connect(&sink);
  EXPECT_TRUE(channel.Work());
  EXPECT_EQ(sink.Text(), "0123456789abcdef");
}

TEST(StringByteServer, FullQueueIsReportedWhenAHandlerIsGiven) {
  greis_test::ReportCapture reports;
  Error_Handler handler;
  String_Byte_Server quiet("quiet", 16, nullptr);
  String_Byte_Server loud("loud", 16, &handler);
  EXPECT_FALSE(quiet.PutStr("01234567890123456789"));
  EXPECT_FALSE(loud.PutStr("01234567890123456789"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, ST_ERROR);
}

TEST(MemoryByteSink, RecordsSpeedRequests) {
  MemoryByteSink sink;
  EXPECT_TRUE(sink.Set_Speed(115200));
  EXPECT_EQ(sink.Get_Speed(), 115200u);
  sink.set_speed_result = false;
  EXPECT_FALSE(sink.Set_Speed(9600));
  EXPECT_EQ(sink.Get_Speed(), 115200u);
  EXPECT_EQ(sink.speed_calls, 2);
}

// ------------------------------------------------------------ file replay

std::string temp_file(const std::string& content) {
  char name[] = "/tmp/greis_sim_XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return name;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7) % 26);
  return s;
}

TEST(SimulatorFileServer, ReplaysTheWholeFileOnItsThread) {
  const std::string content = pattern(20000);
  const std::string path = temp_file(content);
  Simulator_File_Server server("file", path.c_str(), 333);
  PlanClient client({7, 1, 50});
  server.Connect(&client);
  ASSERT_TRUE(server.IsOpen());
  EXPECT_TRUE(server.IsInheritedFrom(Simulator_File_Server::ClassName()));
  EXPECT_TRUE(server.IsInheritedFrom("Byte_Server"));
  EXPECT_TRUE(server.Work());
  EXPECT_TRUE(server.WaitForEnd(10000));
  server.Stop();
  EXPECT_EQ(client.all(), content);
  EXPECT_EQ(server.BytesRead(), static_cast<long long>(content.size()));
  std::remove(path.c_str());
}

// Files of every size, up to several times what is read from the file at
// once and exactly a multiple of it, in chunks that do and do not divide
// it: every byte arrives once, in order, and the end is reached.
TEST(SimulatorFileServer, LargeFilesArriveWholeWhateverTheirSizeAndTheChunk) {
  constexpr std::size_t kReadAtOnce = std::size_t{256} << 10;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kReadAtOnce, 2 * kReadAtOnce + 17}) {
    for (const long chunk : {16384L, 333L}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in chunks of " + std::to_string(chunk));
      const std::string content = pattern(size);
      const std::string path = temp_file(content);
      Simulator_File_Server server("file", path.c_str(), chunk);
      PlanClient client({64, 1, 37});
      server.Connect(&client);
      EXPECT_TRUE(server.Work());
      EXPECT_TRUE(server.WaitForEnd(20000));
      server.Stop();
      EXPECT_TRUE(client.all() == content);
      EXPECT_EQ(server.BytesRead(), static_cast<long long>(size));
      std::remove(path.c_str());
    }
  }
}

// Disable from inside the client's Send on the reader thread pauses the
// replay after the current request; Enable from another thread resumes it.
TEST(SimulatorFileServer, DisableFromTheClientPausesAndEnableResumes) {
  const std::string content = pattern(5000);
  const std::string path = temp_file(content);
  Simulator_File_Server server("file", path.c_str(), 64);
  PlanClient client({10});
  std::atomic<long> delivered{0};
  std::atomic<bool> paused_once{false};
  client.on_read = [&](Byte_Server& from) {
    delivered += 10;
    if (delivered == 1000 && !paused_once) {
      paused_once = true;
      static_cast<Simulator_File_Server&>(from).Disable();
    }
  };
  server.Connect(&client);
  server.Work();
  // Once the reader waits for Enable nothing more can come until then.
  ASSERT_TRUE(greis_test::wait_until([&] { return paused_once && server.IsWaitingForEnable(); }))
      << "the replay never paused; " << delivered.load() << " bytes delivered";
  EXPECT_EQ(delivered.load(), 1000);  // nothing delivered after the pause
  EXPECT_FALSE(server.ReachedEnd());
  EXPECT_FALSE(server.WaitForEnd(20));
  server.Enable();
  EXPECT_TRUE(server.WaitForEnd(10000));
  server.Stop();
  EXPECT_EQ(client.all(), content);
  std::remove(path.c_str());
}

TEST(SimulatorFileServer, RunReplaysOnTheCallingThreadUntilDisabled) {
  const std::string content = pattern(3000);
  const std::string path = temp_file(content);
  Simulator_File_Server server("file", path.c_str(), 100);
  PlanClient client({30});
  int reads = 0;
  client.on_read = [&](Byte_Server& from) {
    if (++reads == 20) static_cast<Simulator_File_Server&>(from).Disable();
  };
  server.Connect(&client);
  EXPECT_FALSE(server.Run());
  EXPECT_EQ(client.all().size(), 600u);
  server.Enable();
  EXPECT_TRUE(server.Run());
  EXPECT_EQ(client.all(), content);
  std::remove(path.c_str());
}

TEST(SimulatorFileServer, MissingFileIsReportedAndNeverStarts) {
  greis_test::ReportCapture reports;
  Simulator_File_Server server("file", "/nonexistent/greis/file.jps");
  EXPECT_FALSE(server.IsOpen());
  EXPECT_FALSE(server.Work());
  EXPECT_FALSE(server.Run());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, ST_ERROR);
  EXPECT_EQ(reports[0].code, ERR_STREAM);
}

TEST(SimulatorFileServer, StopEndsAPausedReplay) {
  const std::string path = temp_file(pattern(1000));
  auto server = std::make_unique<Simulator_File_Server>("file", path.c_str(), 10);
  PlanClient client({5});
  server->Connect(&client);
  server->Disable();
  server->Work();
  ASSERT_TRUE(greis_test::wait_until([&] { return server->IsWaitingForEnable(); })) << "the reader never paused";
  EXPECT_TRUE(client.reads.empty());
  server.reset();  // stops and joins the paused reader
  std::remove(path.c_str());
}

// ------------------------------------------------------------ posts of a delivery

// A window of the test's thread that counts what reaches it.
LRESULT count_proc(HWND, UINT, WPARAM, LPARAM, void* context) {
  ++*static_cast<int*>(context);
  return 0;
}

// A client that posts one message to the window for every read, as the
// decoder's clients post a block per record.
struct PostingClient : PlanClient {
  explicit PostingClient(HWND window) : PlanClient({10}) {
    on_read = [this, window](Byte_Server&) {
      if (PostMessage(window, WM_USER, 0, 0)) ++posted;
    };
  }
  std::atomic<int> posted{0};
};

// A live link feeds what arrives and then waits for more: what the client
// posted while it took those bytes reaches the host before that wait,
// whatever the host is waiting for. Here the feeder waits until the host
// has every message of the first bytes before it feeds the next.
TEST(DeliveryPosts, ReachTheHostBeforeTheFeederWaitsForMoreInput) {
  int arrived = 0;
  HWND window = CreateMessageWindow(count_proc, &arrived);
  PostingClient client(window);
  MemoryByteSource source;
  source.Connect(&client);
  std::atomic<int> handled{0};
  std::atomic<bool> failed{false};
  std::thread feeder([&] {
    const std::string bytes = pattern(200);
    for (int round = 1; round <= 3 && !failed; ++round) {
      source.FeedBytes(bytes.data(), static_cast<long>(bytes.size()));
      // The next input comes only once the host has all so far.
      if (!greis_test::wait_until([&] { return handled.load() >= 20 * round || failed.load(); })) failed = true;
    }
  });
  for (int round = 1; round <= 3 && !failed; ++round) {
    if (!greis_test::wait_until([&] {
          PumpMessages(window);
          return arrived >= 20 * round;
        })) {
      failed = true;
    }
    handled = arrived;
  }
  feeder.join();
  EXPECT_FALSE(failed) << arrived << " of " << client.posted.load() << " posts reached the window";
  EXPECT_EQ(arrived, 60);
  DestroyWindow(window);
}

// A replay that pauses (the client disabled it) waits for Enable with every
// post of what it delivered queued, and wakes a host that pauses between
// batches of messages (here the test's thread, taking them with short waits
// meanwhile).
TEST(SimulatorFileServer, APausedReplayHasQueuedEveryPostBeforeItWaits) {
  int arrived = 0;
  HWND window = CreateMessageWindow(count_proc, &arrived);
  const std::string path = temp_file(pattern(5000));
  Simulator_File_Server server("file", path.c_str(), 4096);
  PostingClient client(window);
  client.on_read = [&client, window](Byte_Server& from) {
    if (PostMessage(window, WM_USER, 0, 0)) ++client.posted;
    if (client.posted == 100) static_cast<Simulator_File_Server&>(from).Disable();
  };
  server.Connect(&client);
  server.Work();
  constexpr DWORD kShortWaitMs = 1;
  ASSERT_TRUE(greis_test::wait_until([&] {
    MSG msg;
    if (GetMessage(&msg, window, kShortWaitMs)) DispatchMessage(&msg);
    return server.IsWaitingForEnable() && arrived == 100;
  })) << "the replay never paused; "
      << arrived << " messages arrived";
  EXPECT_EQ(QueuedMessageCount(window), 0);
  server.Enable();
  EXPECT_TRUE(server.WaitForEnd(10000));
  server.Stop();
  EXPECT_EQ(PumpMessages(window), 400);
  EXPECT_EQ(arrived, 500);
  DestroyWindow(window);
  std::remove(path.c_str());
}

}  // namespace
