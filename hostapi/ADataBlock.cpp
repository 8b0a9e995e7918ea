// Block instance accounting: every construction and destruction of a block
// is reported to the application object, when it implements ARefCountMan,
// under one module-wide semaphore.
#include "hostapi/ADataBlock.h"

#include "platform/window/app.h"
#include "platform/window/csemaphore.h"

namespace {

enum class Event { kCreated, kDestroyed };

void report(Event event, const CString& class_name) {
  CSemaphore& semaphore = block_registration_semaphore();
  if (!semaphore.Lock(INFINITE)) return;
  CWinApp* app = AfxGetModuleState()->m_pCurrentWinApp;
  if (ARefCountMan* counter = dynamic_cast<ARefCountMan*>(app)) {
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
  static CSemaphore semaphore(1, 1);
  return semaphore;
}

RefCount::RefCount(const char* class_name) : class_name_(class_name) { report(Event::kCreated, class_name_); }

RefCount::RefCount(const RefCount& other) : class_name_(other.class_name_) { report(Event::kCreated, class_name_); }

// Assignment copies the name; the object is counted again under the new name
// so that every creation a class name saw is balanced by one destruction.
RefCount& RefCount::operator=(const RefCount& other) {
  if (this != &other && class_name_ != other.class_name_) {
    report(Event::kDestroyed, class_name_);
    class_name_ = other.class_name_;
    report(Event::kCreated, class_name_);
  }
  return *this;
}

RefCount::~RefCount() { report(Event::kDestroyed, class_name_); }
