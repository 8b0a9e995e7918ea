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
// Objects are still constructed and destroyed one by one: only their memory
// is reused, so instance counts and ends of life stay as they were.
#pragma once

#include <cstddef>
#include <mutex>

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
  // Pieces kept now.
  std::size_t kept() const;

 private:
  mutable std::mutex mutex_;
  const std::size_t size_;
  const std::size_t keep_;
  std::size_t count_ = 0;
  void** pieces_;  // keep_ slots, count_ in use
};

// The process-wide cache for pieces of this size (one per size, each keeping
// at most a few MB). Never destroyed: objects may end during exit.
StorageCache& storage_cache_for(std::size_t size);

// A base that makes a class's objects live in recycled storage.
template <class Self>
class RecycledStorage {
 public:
  static void* operator new(std::size_t size) { return storage_cache_for(size).take(size); }
  static void operator delete(void* storage, std::size_t size) noexcept { storage_cache_for(size).give(storage, size); }
};
