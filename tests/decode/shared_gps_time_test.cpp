// SharedGpsTime: what one thread stores another reads whole, never the week
// of one store with the seconds of another.
#include "decode/shared_gps_time.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(SharedGpsTime, HoldsWhatWasStoredLast) {
  SharedGpsTime t(Gps_Time(7, 1.5));
  EXPECT_EQ(t.load().week, 7);
  EXPECT_EQ(t.load().seconds, 1.5);
  t.store(Gps_Time(2110, 345600.25));
  t.store(Gps_Time(65535, 604799.999));
  EXPECT_EQ(t.load().week, 65535);
  EXPECT_EQ(t.load().seconds, 604799.999);
}

// The writer stores pairs whose seconds follow from the week; a torn read
// would break the relation. The reader reads until it has seen the last pair.
TEST(SharedGpsTime, AReaderOnAnotherThreadSeesOnlyWholePairs) {
  constexpr unsigned short kLastWeek = 60000;
  SharedGpsTime shared(Gps_Time(0, 0.5));
  std::atomic<bool> reader_started{false};
  unsigned torn = 0;
  unsigned went_back = 0;
  std::thread reader([&] {
    reader_started.store(true);
    unsigned short previous = 0;
    for (;;) {
      const Gps_Time t = shared.load();
      if (t.seconds != t.week + 0.5) ++torn;
      if (t.week < previous) ++went_back;
      previous = t.week;
      if (t.week == kLastWeek) break;
    }
  });
  EXPECT_TRUE(greis_test::wait_until([&] { return reader_started.load(); }));
  for (unsigned w = 1; w <= kLastWeek; ++w) {
    const auto week = static_cast<unsigned short>(w);
    shared.store(Gps_Time(week, week + 0.5));
  }
  reader.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(went_back, 0u);
}

}  // namespace
