// The framing reads its byte server in two ways: inline within the server's
// own delivery (the kernel's byte servers) and through the server's virtual
// calls (any other server, driving the protocol itself). Both must decode a
// stream alike, damaged or not, however it is cut: same epochs, same reports.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode/greis_framer_steps.h"
#include "tests/decode/obs_stream_fixture.h"
#include "tests/support/case_names.h"

namespace {

using namespace obs_fixture;

// A byte server that runs the request protocol itself instead of through
// Deliver, so its client reads through the virtual calls.
class HandDrivenSource : public Byte_Server {
 public:
  HandDrivenSource() : Byte_Server("HandDrivenSource", 1 << 16) {}
  bool Request(long n) override {
    wanted_ = n > 0 ? n : 0;
    return true;
  }
  void Feed(const std::string& bytes, long chunk) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n =
          chunk > 0 ? std::min<std::size_t>(static_cast<std::size_t>(chunk), bytes.size() - at) : bytes.size() - at;
      Append(bytes.data() + at, static_cast<long>(n));
      at += n;
      drive();
    }
  }
  void End() {
    SetEnded(true);
    drive();
  }

 private:
  void drive() {
    Byte_Client* client = GetClient();
    while (client != nullptr && Buffered() > 0) {
      if (wanted_ <= 0) {
        client->Send(*this, CL_MAY_REQUEST);
        if (wanted_ <= 0) break;
      }
      if (Buffered() < wanted_ && !InputEnded()) break;
      wanted_ = 0;
      const long before = Buffered();
      client->Send(*this, CL_DATA_READY);
      if (Buffered() >= before) break;
    }
  }
  long wanted_ = 0;
};

std::string describe(const EpochCopy& e) {
  char text[160];
  std::snprintf(text, sizeof text, "t=%a n=%d f6=%d f8=%d", e.time, e.num_sats, e.flag6, e.flag8);
  std::string s = text;
  for (const SatCopy& c : e.sats) {
    std::snprintf(text, sizeof text, " | %d sat %d ch %d set %d st %d mark %d el %a az %a", c.slot, c.sat, c.channel,
                  c.signal_set, c.sat_state, c.epoch_mark, c.elevation, c.azimuth);
    s += text;
    for (int b = 0; b < 3; ++b) {
      std::snprintf(text, sizeof text, " [%d %a %a %a %a]", c.lli[b], c.code[b], c.phase[b],
                    static_cast<double>(c.doppler[b]), static_cast<double>(c.snr[b]));
      s += text;
    }
  }
  return s;
}

struct Transcript {
  std::vector<std::string> lines;
  bool operator==(const Transcript& o) const { return lines == o.lines; }
};

template <class Source>
Transcript decode(const std::string& bytes, long chunk) {
  greis_test::DecoderRig<TestJavad, ReportLog, Source> rig(kPresentWeek2018);
  EpochCollector collector;
  rig.connect(collector);
  rig.feed(bytes, chunk);
  rig.end();
  Transcript t;
  for (const Report& r : rig.log.reports) t.lines.push_back("report " + std::to_string(r.line) + " " + r.text);
  for (const EpochCopy& e : collector.epochs) t.lines.push_back("epoch " + describe(e));
  return t;
}

class KernelSource : public MemoryByteSource {
 public:
  KernelSource() : MemoryByteSource("KernelSource", 1 << 16) {}
  void Feed(const std::string& bytes, long chunk) { MemoryByteSource::Feed(bytes, chunk); }
};

// A ring of a prime size far below the stream's: record headers and bodies
// come to straddle its end at every offset, where the framing cannot take
// the header in one step and goes step by step.
class SmallRingSource : public MemoryByteSource {
 public:
  SmallRingSource() : MemoryByteSource("SmallRingSource", 509) {}
  void Feed(const std::string& bytes, long chunk) { MemoryByteSource::Feed(bytes, chunk); }
};

// Four satellites (three GPS, one GLONASS) over several epochs, with damage
// between and inside records: junk, an unknown id, a bad length digit, a
// line end within the length, a checksum mismatch, a body too short for its
// sets, a data-set count that differs from the list, an empty body, doubled
// line ends and a record cut by the end of the input.
std::string damaged_stream() {
  const std::vector<unsigned> list = {3, 44, 7, 12};
  std::string s = rd(2018, 11, 20);
  for (int e = 0; e < 6; ++e) {
    const std::uint32_t ms = 3600000U + 1000U * static_cast<std::uint32_t>(e);
    s += rt(ms) + si(list) + nn({4});
    std::vector<std::int32_t> code = {rc_raw(0.07), rc_raw(0.071), rc_raw(0.072), rc_raw(0.073)};
    for (auto& c : code) c += e * 1000;
    s += i4s("rc", code) + i4s("r1", code) + i4s("r2", code);
    s += u4s("pc", {1000U * 1024U, 2000U * 1024U, 0xFFFFFFF0U + static_cast<std::uint32_t>(e) * 7U, 5U});
    s += u4s("p1", {1U, 2U, 3U, 4U}) + u4s("p2", {9U, 8U, 7U, 6U});
    s += i4s("DC", {1000, -2000, 0x7FFFFFFF, 4000}) + u1s("EC", {45, 40, 255, 38}) + u1s("E2", {20, 25, 30, 35});
    s += i1s("EL", {10, 127, -3, 80}) + u1s("AZ", {1, 2, 255, 179}) + u2s("TC", {100, 5, 0, 65535});
    switch (e) {
      case 1:
        s += "\njunk\nJP003abc" + record("XX", Body().u8(1));
        break;
      case 2:
        s += "\nrc0G1" + greis_test::raw_record("r1", "01", "\n");
        break;
      case 3: {
        std::string bad = record("D1", Body().i32(1).i32(2).i32(3).i32(4));
        bad.back() = static_cast<char>(bad.back() ^ 0x5A);
        s += bad + greis_test::raw_record("D2", "00A", "0123456789") + i4s("1R", {1, 2, 3});
        break;
      }
      case 4:
        s += "\n\n\n" + record("||", Body()) + greis_test::raw_record("||", "000", "");
        break;
      default:
        break;
    }
    s += record("::", Body().u32(ms));
  }
  s += greis_test::raw_record("rc", "011", "abc");  // cut by the end
  return s;
}

class FramingPaths : public ::testing::TestWithParam<long> {};

TEST_P(FramingPaths, InlineAndVirtualReadsDecodeAlike) {
  const std::string bytes = damaged_stream();
  const long chunk = GetParam();
  const Transcript inline_reads = decode<KernelSource>(bytes, chunk);
  const Transcript virtual_reads = decode<HandDrivenSource>(bytes, chunk);
  // The stream is meant to be decoded at all and to carry its damage.
  int epochs = 0, reports = 0;
  for (const std::string& l : inline_reads.lines) {
    if (l.rfind("epoch", 0) == 0) {
      ++epochs;
    } else {
      ++reports;
    }
  }
  EXPECT_GE(epochs, 3);
  EXPECT_GE(reports, 5);
  if (std::getenv("FRAMING_PATHS_SHOW") != nullptr && chunk == 0)
    for (const std::string& l : inline_reads.lines) std::printf("%s\n", l.substr(0, 160).c_str());
  ASSERT_EQ(inline_reads.lines.size(), virtual_reads.lines.size());
  for (std::size_t i = 0; i < inline_reads.lines.size(); ++i)
    EXPECT_EQ(inline_reads.lines[i], virtual_reads.lines[i]) << "line " << i;
  // However the input is cut, the decoding is the same as in one piece.
  if (chunk != 0) {
    EXPECT_TRUE(inline_reads == decode<KernelSource>(bytes, 0));
  }
  // And wherever the ring ends (the stream three times over, so that it
  // wraps many times).
  const std::string thrice = bytes + bytes + bytes;
  EXPECT_TRUE(decode<SmallRingSource>(thrice, chunk) == decode<HandDrivenSource>(thrice, chunk));
}

INSTANTIATE_TEST_SUITE_P(Chunks, FramingPaths, ::testing::Values(0L, 1L, 2L, 3L, 7L, 64L), greis_test::CaseName());

}  // namespace

// Line search within a run of the ring finds the first line end as memchr
// does, wherever the line ends, the search starts and the run ends, without a
// load beyond the run (each run is a buffer of its own size, for the address
// sanitizer).
TEST(LineSearch, FindsTheFirstLineEndAsMemchrDoes) {
  constexpr long kLongest = 48;  // three blocks of sixteen
  for (long n = 1; n <= kLongest; ++n) {
    for (long line_end = -1; line_end < n; ++line_end) {
      std::vector<unsigned char> run(static_cast<std::size_t>(n), 'x');
      if (line_end >= 0) run[static_cast<std::size_t>(line_end)] = '\n';
      // A second line end further on, which must not be taken first.
      if (line_end + 5 < n) run[static_cast<std::size_t>(line_end + 5)] = '\n';
      const unsigned char* p = run.data();
      for (long at = 0; at < n; ++at) {
        const void* want = std::memchr(p + at, '\n', static_cast<std::size_t>(n - at));
        ASSERT_EQ(greis::framing::find_line_end(p, at, n), want)
            << "n " << n << " line end " << line_end << " at " << at;
      }
    }
  }
}
