// Storage handed from one thread to another and back, kept for reuse instead
// of going through the heap each time.
//
// A block is made on the decoding thread and ended on the host's: the heap
// then takes a lock shared by both threads on every make and every end (an
// observation block is far above any per-thread cache), and the threads wait
// on each other. What the host gives back here is taken again by the next
// make: the heap is asked only while more objects are in flight than ever
// before.
//
// Taking and giving take no lock: a piece that the cache keeps is bound to
// an entry of a fixed table for good (the entry is written once, and then
// only read), and the kept pieces form a stack of entries, linked through a
// small header in front of each piece, that a give changes with one
// compare-and-swap. A taker takes the whole stack at once into a chain of
// its own and hands out piece after piece from there, asking for the next
// one's memory while the current one is in use: the pieces come from the
// other thread's core, and each would otherwise stall the taker twice (the
// stack's top, then the piece's link). One taker at a time holds the chain;
// another meanwhile takes from the stack directly. Pieces go out in the
// stack's order, the most recently given first (its memory is the
// likeliest to be in a cache), a whole stack at a time.
//
// Objects are still constructed and destroyed one by one: only their memory
// is reused, so instance counts and ends of life stay as they were.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class StorageCache {
 public:
  // Keeps up to keep pieces of size bytes; other sizes go to the heap.
  StorageCache(std::size_t size, std::size_t keep);
  ~StorageCache();
  StorageCache(const StorageCache&) = delete;
  StorageCache& operator=(const StorageCache&) = delete;

  void* take(std::size_t size);
  void give(void* storage, std::size_t size) noexcept;
  std::size_t size() const { return size_; }
  // Pieces kept now (exact only while no other thread takes or gives).
  std::size_t kept() const;

 private:
  // In front of every piece of the cache's size. Bound pieces are never
  // given back to the heap, so a thread may read a header while another
  // takes the piece: the stack's count of changes tells a stale read.
  struct Header;
  // The stack of kept pieces: the index of its top entry plus one (0:
  // empty) in the low half, a count of changes in the high half, so that a
  // top that was taken and put back in between is told from the one first
  // seen.
  using Top = std::atomic<std::uint64_t>;

  static Header* header_of(void* storage);
  Header* header(std::uint32_t entry_plus_one) const {
    return entries_[entry_plus_one - 1].load(std::memory_order_relaxed);
  }
  // The entry of the piece on top, its header already unlinked; 0 when
  // nothing is kept.
  std::uint32_t pop() noexcept;
  void push(std::uint32_t entry_plus_one) noexcept;
  // Binds the piece to an entry never used before; 0 when all keep_ are.
  std::uint32_t bind(Header* piece) noexcept;
  // The taker's chain: the next piece of it, or of the whole stack when it
  // is used up; 0 when nothing is kept. Only under taking_.
  std::uint32_t take_from_chain() noexcept;

  const std::size_t size_;
  const std::size_t keep_;
  // keep_ entries, each the header of its bound piece; those from bound_ on
  // are unused (the table's memory is zero and untouched until then, so a
  // large table costs nothing unused).
  std::atomic<Header*>* entries_;
  std::atomic<std::size_t> bound_{0};
  alignas(64) Top kept_{0};
  // Held by the thread that takes from the chain, which starts at chain_
  // (an entry plus one, 0: empty) and is linked like the stack.
  alignas(64) std::atomic_flag taking_ = ATOMIC_FLAG_INIT;
  std::uint32_t chain_ = 0;
};

// The process-wide cache for pieces of this size (one per size, each keeping
// at most a few MB). Never destroyed: objects may end during exit. Found
// with one look at a table by size in the usual case.
StorageCache& storage_cache_for(std::size_t size);

// A base that makes a class's objects live in recycled storage.
template <class Self>
class RecycledStorage {
 public:
  static void* operator new(std::size_t size) { return storage_cache_for(size).take(size); }
  static void operator delete(void* storage, std::size_t size) noexcept { storage_cache_for(size).give(storage, size); }
};
