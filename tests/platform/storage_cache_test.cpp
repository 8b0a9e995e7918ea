// Storage recycled between threads: what is given back is taken again, up to
// the number of pieces kept; other sizes are the heap's.
#include "platform/kernel/storage_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <new>
#include <set>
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

// A take takes the whole stack into a chain and hands that out first, piece
// by piece; what is given meanwhile waits on the stack. Both count as kept,
// and both are freed with the cache (the leak checker would see a piece
// lost on the way).
TEST(StorageCache, AChainTakenFromTheStackGoesOutBeforeWhatIsGivenMeanwhile) {
  StorageCache cache(64, 8);
  void* p[4];
  for (void*& piece : p) piece = cache.take(64);
  for (void* piece : p) cache.give(piece, 64);
  EXPECT_EQ(cache.kept(), 4u);
  EXPECT_EQ(cache.take(64), p[3]);
  EXPECT_EQ(cache.kept(), 3u);
  cache.give(p[3], 64);
  EXPECT_EQ(cache.kept(), 4u);
  EXPECT_EQ(cache.take(64), p[2]);
  EXPECT_EQ(cache.take(64), p[1]);
  EXPECT_EQ(cache.take(64), p[0]);
  EXPECT_EQ(cache.take(64), p[3]);  // the chain used up, the stack again
  EXPECT_EQ(cache.kept(), 0u);
  for (void* piece : {p[0], p[1], p[2]}) cache.give(piece, 64);
  EXPECT_EQ(cache.take(64), p[2]);  // the chain now p[1], p[0]
  cache.give(p[3], 64);
  EXPECT_EQ(cache.kept(), 3u);
  cache.give(p[2], 64);
  EXPECT_EQ(cache.kept(), 4u);  // ends with pieces on the chain and on the stack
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

// Sizes 512 bytes apart start their look-up at the same place: each still
// has a cache of its own, found again whatever the order of the first uses.
TEST(StorageCache, SizesThatStartTheirLookUpAtOnePlaceKeepTheirOwnCaches) {
  const std::size_t sizes[] = {5000, 5512, 6024, 5000 + 512 * 9};
  std::vector<StorageCache*> caches;
  for (std::size_t size : sizes) caches.push_back(&storage_cache_for(size));
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      const std::size_t k = round == 0 ? i : std::size(sizes) - 1 - i;
      StorageCache& cache = storage_cache_for(sizes[k]);
      EXPECT_EQ(&cache, caches[k]) << sizes[k];
      EXPECT_EQ(cache.size(), sizes[k]);
    }
  }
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

// Takers and givers on several threads at once: a piece is never handed to
// two holders at the same time, none is lost, and the cache never keeps more
// than its bound. Each holder marks the piece it holds with its own stamp and
// checks it is still there before giving the piece back.
TEST(StorageCache, ThreadsTakingAndGivingAtOnceNeverShareAPiece) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  constexpr std::size_t kKeep = 8;
  StorageCache cache(sizeof(std::atomic<long>), kKeep);
  std::atomic<int> shared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void* held[3] = {};
      for (int i = 0; i < kRounds; ++i) {
        const int slot = i % 3;
        if (held[slot] != nullptr) {
          auto* stamp = static_cast<std::atomic<long>*>(held[slot]);
          if (stamp->load() != static_cast<long>(t) * kRounds + i - 3) shared.fetch_add(1);
          cache.give(held[slot], sizeof(std::atomic<long>));
        }
        held[slot] = cache.take(sizeof(std::atomic<long>));
        new (held[slot]) std::atomic<long>(static_cast<long>(t) * kRounds + i);
      }
      for (void* p : held) cache.give(p, sizeof(std::atomic<long>));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared.load(), 0);
  EXPECT_LE(cache.kept(), kKeep);
  // What is kept is distinct storage.
  std::set<void*> distinct;
  std::vector<void*> again;
  for (std::size_t i = 0; i < kKeep; ++i) again.push_back(cache.take(sizeof(std::atomic<long>)));
  for (void* p : again) distinct.insert(p);
  EXPECT_EQ(distinct.size(), kKeep);
  for (void* p : again) cache.give(p, sizeof(std::atomic<long>));
}

}  // namespace
