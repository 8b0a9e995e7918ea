// Block instance accounting: every construction and destruction of a block
// is reported to the application object, when it implements ARefCountMan,
// under one module-wide semaphore.
#include "hostapi/ADataBlock.h"

#include "platform/window/app.h"
#include "platform/window/csemaphore.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace {

// The class names in use, each kept once. Looked up by the text pointer a
// class passes (its literal) without a lock; the text is still compared, so
// a pointer whose text changed later is not mistaken for the earlier name.
constexpr int kFastNames = 256;

struct Names {
  std::mutex adding;
  std::atomic<int> count{0};
  const char* key[kFastNames] = {};      // [0, count): written before count is raised
  const CString* name[kFastNames] = {};  // the kept name for key[i]
  std::vector<std::unique_ptr<CString>> kept;
};

Names& names() {
  static Names* instance = new Names;  // never destroyed: blocks may end during exit
  return *instance;
}

const CString& intern(const char* text) {
  if (text == nullptr) text = "";
  Names& n = names();
  const int count = n.count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i)
    if (n.key[i] == text && std::strcmp(n.name[i]->GetString(), text) == 0) return *n.name[i];
  std::lock_guard<std::mutex> lock(n.adding);
  const CString* found = nullptr;
  for (const auto& k : n.kept)
    if (std::strcmp(k->GetString(), text) == 0) found = k.get();
  if (found == nullptr) {
    n.kept.push_back(std::make_unique<CString>(text));
    found = n.kept.back().get();
  }
  const int at = n.count.load(std::memory_order_relaxed);
  if (at < kFastNames) {
    n.key[at] = text;
    n.name[at] = found;
    n.count.store(at + 1, std::memory_order_release);
  }
  return *found;
}

enum class Event { kCreated, kDestroyed };

constexpr std::size_t kCacheLine = 64;

// The application object's accounting interface, found with a run-time cast
// that is made again only when the application object (or its type)
// changes. Used only under the semaphore.
struct CounterOfApp {
  CWinApp* app = nullptr;
  const std::type_info* type = nullptr;
  ARefCountMan* counter = nullptr;
};
CounterOfApp counter_of_app;

ARefCountMan* current_counter() {
  CWinApp* app = AfxGetModuleState()->m_pCurrentWinApp;
  if (app == nullptr) return nullptr;
  const std::type_info* type = &typeid(*app);
  if (app != counter_of_app.app || type != counter_of_app.type) {
    counter_of_app.app = app;
    counter_of_app.type = type;
    counter_of_app.counter = dynamic_cast<ARefCountMan*>(app);
  }
  return counter_of_app.counter;
}

void report(Event event, const CString& class_name) {
  CSemaphore& semaphore = block_registration_semaphore();
  if (!semaphore.Lock(INFINITE)) return;
  if (ARefCountMan* counter = current_counter()) {
    if (event == Event::kCreated) {
      counter->ObjectCreated(0, class_name);
    } else {
      counter->ObjectDestroyed(0, class_name);
    }
  }
  semaphore.Unlock();
}

}  // namespace

CSemaphore& block_registration_semaphore() {
  // On cache lines of its own: both threads take its count at every block,
  // and each call reads this static's guard, which beside the count would be
  // fetched from the other thread's core every time.
  alignas(kCacheLine) static CSemaphore semaphore(1, 1);
  return semaphore;
}

RefCount::RefCount(const char* class_name) : class_name_(&intern(class_name)) { report(Event::kCreated, *class_name_); }

RefCount::RefCount(const RefCount& other) : class_name_(other.class_name_) { report(Event::kCreated, *class_name_); }

// Assignment copies the name; the object is counted again under the new name
// so that every creation a class name saw is balanced by one destruction.
RefCount& RefCount::operator=(const RefCount& other) {
  if (this != &other && class_name_ != other.class_name_) {
    report(Event::kDestroyed, *class_name_);
    class_name_ = other.class_name_;
    report(Event::kCreated, *class_name_);
  }
  return *this;
}

RefCount::~RefCount() { report(Event::kDestroyed, *class_name_); }
