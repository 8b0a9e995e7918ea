// Decoding throughput of the GREIS decoder on a realistic stream held in
// memory: 1 Hz epochs of 24 satellites (13 GPS, 11 GLONASS) with every record
// the JAVAD decoder switches on (time, date every 5 s, satellite list and
// GLONASS numbers, integer code and phase on three bands, Doppler and
// signal-to-noise, elevation, azimuth, position, tracking time, epoch end,
// and now and then navigation data and the hourly format records), through
// the framing and the record handlers to the observation server, with a
// client that takes and frees each epoch.
//
// Reported: bytes/s (the stream's bytes over the time to decode them),
// records/s, epochs/s, and heap allocations per record and per epoch counted
// by the global allocation functions replaced below. A real recording from
// the shared data folder is decoded the same way when it is there. The checksum alone is measured beside
// it, four lanes at a time against one byte at a time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "decode/JAVAD.h"
#include "decode/greis_checksum.h"
#include "platform/kernel/kernel.h"
#include "support/decoder_rig.h"
#include "support/greis_writer.h"

// ------------------------------------------------------ allocation counting

namespace {
std::atomic<long long> g_allocations{0};
}  // namespace

// Kept out of line: inlined into a new-expression's clean-up, the pairing of
// the replaced operators with malloc and free is misread as a mismatch.
#if defined(__GNUC__)
#define GREIS_BENCH_NOINLINE __attribute__((noinline))
#else
#define GREIS_BENCH_NOINLINE
#endif
GREIS_BENCH_NOINLINE void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
GREIS_BENCH_NOINLINE void* operator new[](std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
GREIS_BENCH_NOINLINE void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
GREIS_BENCH_NOINLINE void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
GREIS_BENCH_NOINLINE void operator delete(void* p) noexcept { std::free(p); }
GREIS_BENCH_NOINLINE void operator delete[](void* p) noexcept { std::free(p); }
GREIS_BENCH_NOINLINE void operator delete(void* p, std::size_t) noexcept { std::free(p); }
GREIS_BENCH_NOINLINE void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using greis_test::Body;
using greis_test::record;

// --------------------------------------------------------------- the stream

constexpr int kGps = 13;
constexpr int kGlonass = 11;
constexpr int kSats = kGps + kGlonass;
constexpr int kEpochs = 600;  // ten minutes at 1 Hz

struct Stream {
  std::string bytes;
  long long records = 0;
  long long epochs = 0;
};

void add(Stream& s, const char* id, const Body& body) {
  s.bytes += record(id, body);
  ++s.records;
}

Stream make_stream() {
  Stream s;
  // GPS and GLONASS interleaved as the receiver lists them by channel.
  std::vector<unsigned> list;
  int gps = 0, glo = 0;
  for (int i = 0; i < kSats; ++i) {
    if ((i % 2 == 0 && gps < kGps) || glo >= kGlonass)
      list.push_back(static_cast<unsigned>(2 + 2 * gps++));
    else
      list.push_back(static_cast<unsigned>(45 - 7 + glo++));  // channels -7 .. +3
  }
  const std::uint32_t start_ms = 3600000;  // 01:00:00
  for (int e = 0; e < kEpochs; ++e) {
    const std::uint32_t ms = start_ms + 1000U * static_cast<std::uint32_t>(e);
    if (e % 5 == 0) add(s, "RD", Body().u16(2018).u8(11).u8(20).u8(0));
    add(s, "~~", Body().u32(ms));
    Body si, nn, rc, r1, r2, pc, p1, p2, dc, d1, d2, ec, e2, el, az, tc;
    for (int i = 0; i < kSats; ++i) {
      const unsigned entry = list[static_cast<std::size_t>(i)];
      si.u8(entry);
      if (entry >= 38) nn.u8(static_cast<unsigned>(1 + (i * 7) % 24));
      const double range = 0.067 + 0.0004 * i + 2.0e-6 * std::sin(0.01 * e + i);
      const std::int32_t raw = static_cast<std::int32_t>(std::llround((range - 0.075) / 1e-11));
      rc.i32(raw);
      r1.i32(raw + 300 + i);
      r2.i32(raw + 1200 - i);
      const double cycles = 2.0e6 * i + 1.0e7 + 2500.0 * (i - 12) * e;
      const auto phase =
          static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::llround(cycles * 1024.0)) & 0xFFFFFFFFULL);
      pc.u32(phase);
      p1.u32(phase + 17U);
      p2.u32(phase * 3U);
      const std::int32_t dop = (i - 12) * 25000000 + e * 13;
      dc.i32(dop);
      d1.i32(dop + 5);
      d2.i32(dop - 5);
      ec.u8(static_cast<unsigned>(38 + i % 14));
      e2.u8(static_cast<unsigned>(30 + i % 17));
      el.i8(5 + (i * 3) % 80);
      az.u8(static_cast<unsigned>((i * 15 + e / 60) % 180));
      tc.u16(static_cast<unsigned>(100 + e));
    }
    add(s, "SI", si);
    add(s, "NN", nn);
    add(s, "rc", rc);
    add(s, "r1", r1);
    add(s, "r2", r2);
    add(s, "pc", pc);
    add(s, "p1", p1);
    add(s, "p2", p2);
    add(s, "DC", dc);
    add(s, "D1", d1);
    add(s, "D2", d2);
    add(s, "EC", ec);
    add(s, "E2", e2);
    add(s, "EL", el);
    add(s, "AZ", az);
    add(s, "PO", Body().f64(4075580.0).f64(931854.0).f64(4801568.0).f32(1.5F).u8(1));
    add(s, "TC", tc);
    add(s, "::", Body().u32(ms));
    ++s.epochs;
    // Navigation data as it comes on change: an ephemeris and an almanac
    // every few epochs, UTC and ionosphere parameters now and then.
    const unsigned n = static_cast<unsigned>(e / 10);
    if (e % 10 == 3) add(s, "GE", Body().u8(1 + n % 32).zeros(121));
    if (e % 10 == 6) add(s, "NE", Body().u8(1 + n % 24).i8(static_cast<int>(n % 14) - 7).zeros(77));
    if (e % 20 == 8) add(s, "GA", Body().u8(1 + n % 32).i16(2028).zeros(43));
    if (e % 20 == 18) add(s, "NA", Body().u8(1 + n % 24).i8(static_cast<int>(n % 14) - 7).i16(1).zeros(41));
    if (e % 120 == 0) add(s, "UO", Body().f64(0.0).f32(0.0F).u32(405504).u16(2028).i8(18).u8(1).u16(1929).i8(18));
    if (e % 120 == 1) add(s, "IO", Body().zeros(38));
    if (e == 0) {
      s.bytes += record("MF", Body().text("JP01010"), greis_test::Checksum::Hex);
      ++s.records;
      s.bytes += record("JP", Body().text("receiver log"));  // not a known id: skipped
      s.bytes += record("PM", Body().text("rcv/ver/main=\"3.7\""));
      s.records += 2;
    }
  }
  return s;
}

// ------------------------------------------------------------ the pipeline

// The host side: takes each epoch and frees it at once.
class TakeAndFree : public Obs_Client {
 public:
  TakeAndFree() : Obs_Client("TakeAndFree") {}
  bool Send(Object_Server& from, CL_Mesg msg) override {
    if (msg == CL_MAY_REQUEST) return from.Request(1);
    if (msg == CL_DATA_READY) {
      EPO_DATA* e = Get_Obs();
      if (e != nullptr) {
        sats += e->ReadUint8Epo(EPO_NUM_SATS);
        ++epochs;
        Free_Obs(e);
      }
      return true;
    }
    return Obs_Client::Send(from, msg);
  }
  long long epochs = 0;
  long long sats = 0;
};

// Reports are counted, not printed (a terminal would dominate the timing).
// With GREIS_BENCH_SHOW_REPORTS set, the first ones are shown on stderr.
class CountingSink : public ReportSink {
 public:
  CountingSink() : show_(std::getenv("GREIS_BENCH_SHOW_REPORTS") != nullptr ? 40 : 0) {}
  void OnReport(const ReportRecord& r) override {
    if (reports++ < show_) std::fprintf(stderr, "%s:%d %s\n", r.file, r.line, r.text);
  }
  long long reports = 0;

 private:
  long long show_;
};

// Decodes bytes (records of them) in chunks of state.range(0) bytes per
// iteration and sets the counters.
void decode(benchmark::State& state, const std::string& bytes, long long records) {
  const long chunk = state.range(0);
  CountingSink sink;
  ReportSink* previous = SetReportSink(&sink);
  {
    greis_test::TestJavad decoder;
    TakeAndFree client;
    MemoryByteSource source("BenchSource", chunk + 4096);
    source.Connect(static_cast<Byte_Client*>(&decoder));
    decoder.Connect(static_cast<Object_Client*>(&client));

    source.Feed(bytes, chunk);  // warm-up: pools, first epochs
    const long long epochs_before = client.epochs;
    const long long allocs_before = g_allocations.load();
    const long long reports_before = sink.reports;
    for (auto _ : state) source.Feed(bytes, chunk);
    const long long allocs = g_allocations.load() - allocs_before;
    const double iterations = static_cast<double>(state.iterations());

    state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
    // bytes_per_second counts in 1024-byte units; MB/s is the decimal figure.
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes.size()) * iterations / 1e6, benchmark::Counter::kIsRate);
    if (records > 0) {
      state.counters["records/s"] =
          benchmark::Counter(static_cast<double>(records) * iterations, benchmark::Counter::kIsRate);
      state.counters["allocs/record"] = static_cast<double>(allocs) / (static_cast<double>(records) * iterations);
    }
    const double epochs = static_cast<double>(client.epochs - epochs_before);
    state.counters["epochs/s"] = benchmark::Counter(epochs, benchmark::Counter::kIsRate);
    state.counters["allocs/epoch"] = epochs > 0 ? static_cast<double>(allocs) / epochs : 0.0;
    state.counters["epochs/iter"] = epochs / iterations;
    state.counters["reports/iter"] = static_cast<double>(sink.reports - reports_before) / iterations;
    state.counters["stream_kB"] = static_cast<double>(bytes.size()) / 1024.0;
    source.Disconnect();
  }
  SetReportSink(previous);
}

void BM_DecodeStream(benchmark::State& state) {
  static const Stream stream = make_stream();
  decode(state, stream.bytes, stream.records);
}
BENCHMARK(BM_DecodeStream)->Arg(512)->Arg(65536)->Unit(benchmark::kMillisecond);

// A real receiver's recording (2 h 13 min of 30 s epochs from a 2015
// receiver, with the records of its firmware the decoder skips or reports),
// read from the shared data folder beside the project (GREIS_SHARED_DIR
// overrides it). Each iteration replays it again from its start, as a replay
// of the file repeated does.
std::string shared_recording(const char* name) {
  const char* dir = std::getenv("GREIS_SHARED_DIR");
  std::string path = std::string(dir != nullptr ? dir : GREIS_SOURCE_DIR "/../shared") + "/data/" + name;
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

void BM_DecodeRecording(benchmark::State& state) {
  static const std::string bytes = shared_recording("rawData_v1.jps");
  if (bytes.empty()) {
    state.SkipWithError("no rawData_v1.jps in the shared data folder (set GREIS_SHARED_DIR)");
    return;
  }
  decode(state, bytes, 0);
}
BENCHMARK(BM_DecodeRecording)->Arg(65536)->Unit(benchmark::kMillisecond);

// The checksum fold over record-sized bodies.
void BM_Checksum(benchmark::State& state) {
  std::vector<std::uint8_t> body(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const bool lanes = state.range(1) != 0;
  for (auto _ : state) {
    const std::uint8_t c = lanes ? greis::greis_record_checksum('r', 'c', 0x061, body.data(), body.size())
                                 : greis::greis_checksum_bytewise(body.data(), body.size());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(body.size()) * state.iterations());
}
BENCHMARK(BM_Checksum)->Args({96, 0})->Args({96, 1})->Args({4095, 0})->Args({4095, 1});

}  // namespace

BENCHMARK_MAIN();
