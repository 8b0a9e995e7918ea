#include "platform/kernel/storage_cache.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// Bytes a cache may hold (more than the host lets the decoder run ahead by),
// and the pieces it keeps at the least.
constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
constexpr std::size_t kMinKept = 16;
// Sizes with a cache of their own; further sizes share one that keeps nothing.
constexpr int kSizes = 32;

constexpr std::uint64_t kIndexMask = 0xffffffffu;
constexpr int kCountShift = 32;

// Where a size's cache is looked up first: a slot per multiple of 8 bytes,
// taken by the first size that falls on it.
constexpr int kQuickSlots = 64;
std::size_t quick_slot(std::size_t size) { return (size >> 3) & (kQuickSlots - 1); }

struct Caches {
  std::atomic<StorageCache*> quick[kQuickSlots] = {};
  std::atomic<StorageCache*> by_size[kSizes] = {};
  std::mutex adding;
  StorageCache none{0, 0};
};

Caches& caches() {
  static Caches* instance = new Caches;
  return *instance;
}

std::uint64_t with_top(std::uint64_t old, std::uint32_t top_plus_one) {
  return (((old >> kCountShift) + 1) << kCountShift) | top_plus_one;
}

}  // namespace

StorageCache::StorageCache(std::size_t size, std::size_t keep)
    : size_(size), keep_(keep), entries_(static_cast<Entry*>(keep > 0 ? std::calloc(keep, sizeof(Entry)) : nullptr)) {}

StorageCache::~StorageCache() {
  for (int i = pop(kept_); i >= 0; i = pop(kept_))
    ::operator delete(entries_[static_cast<std::size_t>(i)].piece.load());
  const std::size_t used = fresh_.load() < keep_ ? fresh_.load() : keep_;
  for (std::size_t i = 0; i < used; ++i) entries_[i].~Entry();
  std::free(entries_);
}

int StorageCache::free_entry() noexcept {
  const int entry = pop(free_);
  if (entry >= 0) return entry;
  if (entries_ == nullptr || fresh_.load(std::memory_order_relaxed) >= keep_) return -1;
  const std::size_t i = fresh_.fetch_add(1, std::memory_order_relaxed);
  if (i >= keep_) return -1;
  new (&entries_[i]) Entry();
  return static_cast<int>(i);
}

int StorageCache::pop(Top& top) noexcept {
  std::uint64_t old = top.load(std::memory_order_acquire);
  for (;;) {
    const auto index_plus_one = static_cast<std::uint32_t>(old & kIndexMask);
    if (index_plus_one == 0) return -1;
    // The entry may be taken by another thread meanwhile: then its next is
    // stale, and the swap below fails on the changed count.
    const std::uint32_t next = entries_[index_plus_one - 1].next.load(std::memory_order_relaxed);
    if (top.compare_exchange_weak(old, with_top(old, next), std::memory_order_acquire, std::memory_order_acquire)) {
      return static_cast<int>(index_plus_one - 1);
    }
  }
}

void StorageCache::push(Top& top, int entry) noexcept {
  std::uint64_t old = top.load(std::memory_order_relaxed);
  const auto index_plus_one = static_cast<std::uint32_t>(entry + 1);
  for (;;) {
    entries_[static_cast<std::size_t>(entry)].next.store(static_cast<std::uint32_t>(old & kIndexMask),
                                                         std::memory_order_relaxed);
    if (top.compare_exchange_weak(old, with_top(old, index_plus_one), std::memory_order_release,
                                  std::memory_order_relaxed)) {
      return;
    }
  }
}

void* StorageCache::take(std::size_t size) {
  if (size == size_) {
    const int entry = pop(kept_);
    if (entry >= 0) {
      void* piece = entries_[static_cast<std::size_t>(entry)].piece.load(std::memory_order_relaxed);
      push(free_, entry);
      return piece;
    }
  }
  return ::operator new(size);
}

void StorageCache::give(void* storage, std::size_t size) noexcept {
  if (storage == nullptr) return;
  if (size == size_) {
    const int entry = free_entry();
    if (entry >= 0) {
      entries_[static_cast<std::size_t>(entry)].piece.store(storage, std::memory_order_relaxed);
      push(kept_, entry);
      return;
    }
  }
  ::operator delete(storage);
}

std::size_t StorageCache::kept() const {
  std::size_t n = 0;
  for (auto i = static_cast<std::uint32_t>(kept_.load() & kIndexMask); i != 0 && n <= keep_;
       i = entries_[i - 1].next.load()) {
    ++n;
  }
  return n;
}

StorageCache& storage_cache_for(std::size_t size) {
  Caches& c = caches();
  if (StorageCache* quick = c.quick[quick_slot(size)].load(std::memory_order_acquire)) {
    if (quick->size() == size) return *quick;
  }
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
        std::atomic<StorageCache*>& quick = c.quick[quick_slot(size)];
        if (quick.load(std::memory_order_relaxed) == nullptr) quick.store(cache, std::memory_order_release);
        return *cache;
      }
    }
  }
  return c.none;
}
