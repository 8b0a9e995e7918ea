// Storage recycled between threads: what is given back is taken again, up to
// the number of pieces kept; other sizes are the heap's.
#include "platform/kernel/storage_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

TEST(StorageCache, StorageGivenBackIsTakenAgainLastFirst) {
  StorageCache cache(64, 4);
  void* a = cache.take(64);
  void* b = cache.take(64);
  ASSERT_NE(a, b);
  cache.give(a, 64);
  cache.give(b, 64);
  EXPECT_EQ(cache.kept(), 2u);
  EXPECT_EQ(cache.take(64), b);
  EXPECT_EQ(cache.take(64), a);
  EXPECT_EQ(cache.kept(), 0u);
  cache.give(a, 64);
  cache.give(b, 64);
}

TEST(StorageCache, KeepsNoMoreThanItsBoundAndNothingOfAnotherSize) {
  StorageCache cache(64, 2);
  std::vector<void*> pieces;
  for (int i = 0; i < 5; ++i) pieces.push_back(cache.take(64));
  for (void* p : pieces) cache.give(p, 64);
  EXPECT_EQ(cache.kept(), 2u);  // the others went back to the heap
  void* other = cache.take(32);
  cache.give(other, 32);
  EXPECT_EQ(cache.kept(), 2u);
  cache.give(nullptr, 64);
  EXPECT_EQ(cache.kept(), 2u);
}

TEST(StorageCache, OneCachePerSizeInTheProcess) {
  EXPECT_EQ(&storage_cache_for(4000), &storage_cache_for(4000));
  EXPECT_NE(&storage_cache_for(4000), &storage_cache_for(4008));
  EXPECT_EQ(storage_cache_for(4000).size(), 4000u);
}

TEST(StorageCache, PiecesMadeOnOneThreadAndGivenBackOnAnotherAreTakenAgain) {
  StorageCache cache(128, 64);
  std::vector<void*> first;
  for (int i = 0; i < 32; ++i) first.push_back(cache.take(128));
  std::thread other([&] {
    for (void* p : first) cache.give(p, 128);
  });
  other.join();
  EXPECT_EQ(cache.kept(), 32u);
  std::vector<void*> again;
  for (int i = 0; i < 32; ++i) again.push_back(cache.take(128));
  EXPECT_EQ(cache.kept(), 0u);
  for (void* p : again) EXPECT_NE(std::find(first.begin(), first.end(), p), first.end());
  for (void* p : again) cache.give(p, 128);
}

}  // namespace
