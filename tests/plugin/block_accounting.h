// A host application object that counts block instances by class name, as a
// host does through ARefCountMan, and notices calls that overlap.
#pragma once

#include "hostapi/ADataBlock.h"
#include "platform/window/app.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace greis_test {

// Stands in for a host application and counts, by class name, the objects reported to it as
// created and destroyed. Both reports go through one private method, which also notes calls that
// overlap and reserved arguments other than 0. Tests may report from several threads: the tables
// are guarded by a mutex and the other counters are atomic.
class CountingHostApp : public CWinApp, public ARefCountMan {
 public:
  CountingHostApp() : CWinApp("test host") {}

  void ObjectCreated(int reserved, const char* class_name) override { note(reserved, class_name, created_); }
  void ObjectDestroyed(int reserved, const char* class_name) override { note(reserved, class_name, destroyed_); }

  int created(const std::string& name) const { return get(created_, name); }
  int destroyed(const std::string& name) const { return get(destroyed_, name); }
  int total_created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& entry : created_) n += entry.second;
    return n;
  }
  // Takes the lock twice, so the difference is exact only while no other thread is reporting.
  int alive(const std::string& name) const { return created(name) - destroyed(name); }
  int overlapping_calls() const { return overlaps_.load(); }
  int nonzero_reserved() const { return nonzero_reserved_.load(); }
  std::map<std::string, int> created_counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }
  std::map<std::string, int> destroyed_counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyed_;
  }
  // Every class name: as many destructions as creations.
  bool balanced() const { return created_counts() == destroyed_counts(); }

 private:
  void note(int reserved, const char* class_name, std::map<std::string, int>& table) {
    // Comes before the mutex, which would make callers wait in turn and hide an overlap. A caller
    // that finds 1 here has arrived while another is still inside.
    if (inside_.fetch_add(1) != 0) overlaps_.fetch_add(1);
    if (reserved != 0) nonzero_reserved_.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++table[class_name ? class_name : "(null)"];
    }
    inside_.fetch_sub(1);
  }
  int get(const std::map<std::string, int>& table, const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = table.find(name);
    // Uses find because operator[] would add an entry of 0, and balanced would then see two
    // different tables.
    return it == table.end() ? 0 : it->second;
  }

  mutable std::mutex mutex_;
  std::map<std::string, int> created_;
  std::map<std::string, int> destroyed_;
  std::atomic<int> inside_{0};
  std::atomic<int> overlaps_{0};
  std::atomic<int> nonzero_reserved_{0};
};

}  // namespace greis_test
