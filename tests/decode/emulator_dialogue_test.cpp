// The decoder against the receiver emulator (greis-sim serve) over loopback
// TCP, as a host runs it: the start-up dialogue identifies the receiver, the
// output list brings epochs at the asked interval, and output off at the end
// is the last command the receiver obeys. The emulator's bytes are fed to the
// decoder from a reader thread, as a live link's reader does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/serve_process.h"
#include "tests/decode/framing_fixture.h"
#include "tests/decode/obs_stream_fixture.h"
#include "tests/tools/json_lite.h"

namespace core_test {
namespace {

using greis_serve_test::Link;
using greis_serve_test::ServeProcess;

constexpr double kUnixToGpsOrigin = 315964800.0;
constexpr double kSecondsPerWeek = 604800.0;

unsigned long present_gps_week() {
  const double unix_s = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<unsigned long>((unix_s - kUnixToGpsOrigin) / kSecondsPerWeek);
}

// The decoder's command channel written to the link.
class LinkPort : public Port {
 public:
  explicit LinkPort(Link& link) : link_(link) {}
  bool Send(Byte_Server& from, CL_Mesg msg) override {
    const bool result = Port::Send(from, msg);
    if (Text().size() > sent_) {
      link_.send(Text().substr(sent_));
      sent_ = Text().size();
    }
    return result;
  }

 private:
  Link& link_;
  std::size_t sent_ = 0;
};

// A decoder whose epochs are collected, fed from memory.
struct LinkHarness {
  explicit LinkHarness(unsigned long present_week) : weeks(present_week) {
    source.Connect(static_cast<Byte_Client*>(&decoder));
    decoder.Connect(static_cast<Object_Client*>(&collector));
  }
  ~LinkHarness() { source.Disconnect(); }

  obs_fixture::WeekRepairScope weeks;
  Reports log;
  CoreJavad decoder;
  obs_fixture::EpochCollector collector;
  MemoryByteSource source{"LinkSource", 1 << 16};
  std::vector<obs_fixture::EpochCopy>& epochs = collector.epochs;
};

// A decoder with its byte source fed from the link by a reader thread.
struct LiveDecoder {
  explicit LiveDecoder(int port) : port_out(link), harness(present_gps_week()) {
    connected = link.connect_tcp(port);
    harness.decoder.Connect(static_cast<Byte_Client*>(&port_out));
    harness.decoder.on_sleep = [this](unsigned long ms) { wait_for_bytes(ms); };
    reader = std::thread([this] { read(); });
  }
  ~LiveDecoder() {
    stop = true;
    reader.join();
  }

  void read() {
    while (!stop) {
      pollfd p{link.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[8192];
      const ssize_t n = ::read(link.fd(), buf, sizeof buf);
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(mutex);
      harness.source.Feed(std::string(buf, static_cast<std::size_t>(n)));
      ++feeds;
      fed.notify_all();
    }
  }

  // The decoder's waits in the dialogue are real, the receiver answers over
  // the link: each ends when the next bytes have been fed, at the latest
  // after the time asked (what a silent receiver gets).
  void wait_for_bytes(unsigned long ms) {
    std::unique_lock<std::mutex> lock(mutex);
    const std::size_t before = feeds;
    fed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return feeds != before; });
  }

  // Waits until the decoder has delivered n epochs.
  bool wait_epochs(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return fed.wait_for(lock, std::chrono::milliseconds(greis_serve_test::kWaitLimitMs),
                        [&] { return harness.epochs.size() >= n; });
  }

  // The link outlives the decoder, whose destruction still sends output off.
  Link link;
  LinkPort port_out;
  LinkHarness harness;
  bool connected = false;
  std::mutex mutex;
  std::condition_variable fed;
  std::size_t feeds = 0;  // reads fed to the decoder
  std::atomic<bool> stop{false};
  std::thread reader;
};

struct Served {
  explicit Served(std::vector<std::string> args, const std::string& truth_path) {
    args.insert(args.begin(), {"serve", "--tcp", "0", "--truth", truth_path});
    process = std::make_unique<ServeProcess>(std::string(GREIS_BIN_DIR) + "/greis-sim", args);
    port = process->tcp_port();
  }
  std::unique_ptr<ServeProcess> process;
  int port = 0;
};

std::string scratch_file(const char* name) {
  return ::testing::TempDir() + "/" + name + "." + std::to_string(::getpid());
}

TEST(EmulatorDialogue, ReceiverIsIdentifiedAndItsEpochsFlowAtTheInterval) {
  const std::string truth = scratch_file("dialogue.truth");
  Served served({"--model", "Regency simulated"}, truth);
  ASSERT_GT(served.port, 0);
  LiveDecoder live(served.port);
  ASSERT_TRUE(live.connected);
  ASSERT_TRUE(live.harness.decoder.Init(live.harness.source, 0));
  EXPECT_STREQ(live.harness.decoder.receiver_type, "Regency simulated");
  EXPECT_STREQ(live.harness.decoder.serial_number, "SIM00001");
  EXPECT_STREQ(live.harness.decoder.firmware_version, "SIMB-1 / 1.0 sim");

  ASSERT_TRUE(live.harness.decoder.Set_SampleRate(1000));
  ASSERT_TRUE(live.wait_epochs(3));
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    const std::vector<obs_fixture::EpochCopy>& e = live.harness.epochs;
    for (std::size_t i = 1; i < e.size(); ++i) EXPECT_DOUBLE_EQ(e[i].time - e[i - 1].time, 1.0);
    EXPECT_GT(e.back().num_sats, 4);
  }
  ASSERT_TRUE(live.harness.decoder.Stop());
  served.process->stop();
  // The last command the receiver obeyed was output off.
  std::string last;
  for (const json_lite::Value& v : json_lite::read_lines(truth))
    if (v["kind"].str() == "command") last = v["text"].str();
  EXPECT_EQ(last, "dm,,/msg/jps");
  std::remove(truth.c_str());
}

TEST(EmulatorDialogue, SilentReceiverIsNotIdentified) {
  const std::string truth = scratch_file("silent.truth");
  Served served({"--silent"}, truth);
  ASSERT_GT(served.port, 0);
  LiveDecoder live(served.port);
  ASSERT_TRUE(live.connected);
  EXPECT_FALSE(live.harness.decoder.Init(live.harness.source, 0));
  EXPECT_EQ(live.harness.decoder.infoState, 0u);
  std::remove(truth.c_str());
}

}  // namespace
}  // namespace core_test
