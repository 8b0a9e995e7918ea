#include "platform/kernel/storage_cache.h"

#include <cstddef>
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

// Where a size's cache is looked up: from a slot per multiple of 8 bytes on,
// the first that holds it (each cache has one; more slots than caches).
constexpr std::size_t kQuickSlots = 64;
static_assert(kQuickSlots > static_cast<std::size_t>(kSizes), "a free quick slot for every cache");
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

struct StorageCache::Header {
  std::atomic<std::uint32_t> next{0};  // the entry below on the stack, plus one
  std::uint32_t entry = 0;             // the piece's own entry, plus one; 0: not bound
};

namespace {
// The header takes the room of the strictest alignment, so that the piece
// behind it is aligned as the heap's pieces are.
constexpr std::size_t kHeaderRoom = alignof(std::max_align_t);
}  // namespace

StorageCache::StorageCache(std::size_t size, std::size_t keep)
    : size_(size),
      keep_(keep),
      entries_(
          static_cast<std::atomic<Header*>*>(keep > 0 ? std::calloc(keep, sizeof(std::atomic<Header*>)) : nullptr)) {}

StorageCache::~StorageCache() {
  const auto free_piece = [this](std::uint32_t e) {
    Header* h = header(e);
    h->~Header();
    ::operator delete(h);
  };
  for (std::uint32_t e = chain_; e != 0;) {
    const std::uint32_t next = header(e)->next.load(std::memory_order_relaxed);
    free_piece(e);
    e = next;
  }
  for (std::uint32_t e = pop(); e != 0; e = pop()) free_piece(e);
  std::free(entries_);
}

StorageCache::Header* StorageCache::header_of(void* storage) {
  return reinterpret_cast<Header*>(static_cast<unsigned char*>(storage) - kHeaderRoom);
}

std::uint32_t StorageCache::bind(Header* piece) noexcept {
  if (entries_ == nullptr || bound_.load(std::memory_order_relaxed) >= keep_) return 0;
  const std::size_t i = bound_.fetch_add(1, std::memory_order_relaxed);
  if (i >= keep_) return 0;
  // Published by the push that follows (a release).
  new (&entries_[i]) std::atomic<Header*>(piece);
  piece->entry = static_cast<std::uint32_t>(i + 1);
  return piece->entry;
}

std::uint32_t StorageCache::pop() noexcept {
  std::uint64_t old = kept_.load(std::memory_order_acquire);
  for (;;) {
    const auto top = static_cast<std::uint32_t>(old & kIndexMask);
    if (top == 0) return 0;
    // The piece may be taken by another thread meanwhile: then its next is
    // stale, and the swap below fails on the changed count.
    const std::uint32_t next = header(top)->next.load(std::memory_order_relaxed);
    if (kept_.compare_exchange_weak(old, with_top(old, next), std::memory_order_acquire, std::memory_order_acquire)) {
      return top;
    }
  }
}

void StorageCache::push(std::uint32_t entry_plus_one) noexcept {
  Header* h = header(entry_plus_one);
  std::uint64_t old = kept_.load(std::memory_order_relaxed);
  for (;;) {
    h->next.store(static_cast<std::uint32_t>(old & kIndexMask), std::memory_order_relaxed);
    if (kept_.compare_exchange_weak(old, with_top(old, entry_plus_one), std::memory_order_release,
                                    std::memory_order_relaxed)) {
      return;
    }
  }
}

std::uint32_t StorageCache::take_from_chain() noexcept {
  if (chain_ == 0) {
    // The whole stack at once: no link is read, so no count is needed
    // beyond the one every change of the top makes.
    std::uint64_t old = kept_.load(std::memory_order_acquire);
    while ((old & kIndexMask) != 0 &&
           !kept_.compare_exchange_weak(old, with_top(old, 0), std::memory_order_acquire, std::memory_order_acquire)) {
    }
    chain_ = static_cast<std::uint32_t>(old & kIndexMask);
    if (chain_ == 0) return 0;
  }
  const std::uint32_t e = chain_;
  chain_ = header(e)->next.load(std::memory_order_relaxed);
  // The next piece's header (and the start of what lives in it) is fetched
  // while this one is used.
  if (chain_ != 0) __builtin_prefetch(header(chain_), 1);
  return e;
}

void* StorageCache::take(std::size_t size) {
  static_assert(sizeof(Header) <= kHeaderRoom, "the header fits in front of the piece");
  if (size != size_) return ::operator new(size);
  std::uint32_t e = 0;
  if (entries_ != nullptr && !taking_.test_and_set(std::memory_order_acquire)) {
    e = take_from_chain();
    taking_.clear(std::memory_order_release);
  } else {
    e = pop();  // another thread holds the chain
  }
  Header* h = e != 0 ? header(e) : new (::operator new(kHeaderRoom + size)) Header();
  return reinterpret_cast<unsigned char*>(h) + kHeaderRoom;
}

void StorageCache::give(void* storage, std::size_t size) noexcept {
  if (storage == nullptr) return;
  if (size != size_) {
    ::operator delete(storage);
    return;
  }
  Header* h = header_of(storage);
  const std::uint32_t e = h->entry != 0 ? h->entry : bind(h);
  if (e != 0) {
    push(e);
    return;
  }
  h->~Header();
  ::operator delete(h);
}

std::size_t StorageCache::kept() const {
  std::size_t n = 0;
  for (auto e = static_cast<std::uint32_t>(kept_.load() & kIndexMask); e != 0 && n <= keep_;
       e = header(e)->next.load()) {
    ++n;
  }
  for (std::uint32_t e = chain_; e != 0 && n <= keep_; e = header(e)->next.load()) ++n;
  return n;
}

namespace {

// A size seen for the first time (or one of the sizes beyond kSizes): its
// cache, made if need be, and its place among the quick slots.
__attribute__((noinline)) StorageCache& add_cache(std::size_t size) {
  Caches& c = caches();
  std::lock_guard<std::mutex> lock(c.adding);
  for (auto& slot : c.by_size) {
    StorageCache* cache = slot.load(std::memory_order_acquire);
    if (cache != nullptr && cache->size() == size) return *cache;
    if (cache == nullptr) {
      const std::size_t keep = kKeptBytes / size > kMinKept ? kKeptBytes / size : kMinKept;
      cache = new StorageCache(size, keep);
      slot.store(cache, std::memory_order_release);
      // The first free slot from the size's own: there are more slots than
      // caches, so there is one.
      for (std::size_t i = quick_slot(size);; i = (i + 1) & (kQuickSlots - 1)) {
        std::atomic<StorageCache*>& quick = c.quick[i];
        if (quick.load(std::memory_order_relaxed) == nullptr) {
          quick.store(cache, std::memory_order_release);
          break;
        }
      }
      return *cache;
    }
  }
  return c.none;
}

}  // namespace

StorageCache& storage_cache_for(std::size_t size) {
  Caches& c = caches();
  // Sizes whose slots coincide take the next free ones (a slot is set once
  // and never cleared): the sizes in use are found with a look or two.
  for (std::size_t i = quick_slot(size);; i = (i + 1) & (kQuickSlots - 1)) {
    StorageCache* quick = c.quick[i].load(std::memory_order_acquire);
    if (quick == nullptr) break;
    if (quick->size() == size) return *quick;
  }
  return add_cache(size);
}
