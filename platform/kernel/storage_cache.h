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
// Taking and giving take no lock: the pieces kept sit in a fixed table, and
// two stacks of table entries (kept pieces, free entries) are changed with
// one compare-and-swap each. The most recently given piece is taken first
// (its memory is the likeliest to be in a cache).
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
  // A stack of entries: the index of its top entry plus one (0: empty) in
  // the low half, a count of changes in the high half, so that a top that
  // was taken and put back in between is told from the one first seen.
  using Top = std::atomic<std::uint64_t>;
  struct Entry {
    std::atomic<void*> piece{nullptr};
    std::atomic<std::uint32_t> next{0};  // the entry below, plus one
  };
  int pop(Top& top) noexcept;
  void push(Top& top, int entry) noexcept;

  // An entry for a piece to keep: a free one, or one never used before;
  // -1 when all keep_ hold pieces.
  int free_entry() noexcept;

  const std::size_t size_;
  const std::size_t keep_;
  // keep_ entries; those from fresh_ on were never used (their memory is
  // zero and untouched until then, so a large table costs nothing unused).
  Entry* entries_;
  std::atomic<std::size_t> fresh_{0};
  alignas(64) Top kept_{0};  // entries holding a piece
  alignas(64) Top free_{0};  // used entries holding none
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
