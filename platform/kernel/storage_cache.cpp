#include "platform/kernel/storage_cache.h"

#include <atomic>
#include <new>

namespace {

// Bytes a cache may hold (more than the host lets the decoder run ahead by),
// and the pieces it keeps at the least.
constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
constexpr std::size_t kMinKept = 16;
// Sizes with a cache of their own; further sizes share one that keeps nothing.
constexpr int kSizes = 32;

struct Caches {
  std::atomic<StorageCache*> by_size[kSizes] = {};
  std::mutex adding;
  StorageCache none{0, 0};
};

Caches& caches() {
  static Caches* instance = new Caches;
  return *instance;
}

}  // namespace

StorageCache::StorageCache(std::size_t size, std::size_t keep)
    : size_(size), keep_(keep), pieces_(keep > 0 ? new void*[keep] : nullptr) {}

StorageCache::~StorageCache() {
  for (std::size_t i = 0; i < count_; ++i) ::operator delete(pieces_[i]);
  delete[] pieces_;
}

void* StorageCache::take(std::size_t size) {
  if (size == size_) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ > 0) return pieces_[--count_];
  }
  return ::operator new(size);
}

void StorageCache::give(void* storage, std::size_t size) noexcept {
  if (storage == nullptr) return;
  if (size == size_) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ < keep_) {
      pieces_[count_++] = storage;
      return;
    }
  }
  ::operator delete(storage);
}

std::size_t StorageCache::kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

StorageCache& storage_cache_for(std::size_t size) {
  Caches& c = caches();
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& slot : c.by_size) {
      StorageCache* cache = slot.load(std::memory_order_acquire);
      if (cache == nullptr) break;  // slots fill in order
      if (cache->size() == size) return *cache;
    }
    if (pass == 1) break;
    std::lock_guard<std::mutex> lock(c.adding);
    for (auto& slot : c.by_size) {
      StorageCache* cache = slot.load(std::memory_order_acquire);
      if (cache != nullptr && cache->size() == size) return *cache;
      if (cache == nullptr) {
        const std::size_t keep = kKeptBytes / size > kMinKept ? kKeptBytes / size : kMinKept;
        cache = new StorageCache(size, keep);
        slot.store(cache, std::memory_order_release);
        return *cache;
      }
    }
  }
  return c.none;
}
