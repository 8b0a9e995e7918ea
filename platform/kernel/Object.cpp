/*
 * Gives framework objects a bounded name and a liveness mark, and supplies a recursive lock. Class
 * checks compare texts: a class tests its own name, then asks its base. The lock keeps an owner
 * and a depth under a mutex held only briefly; waiting threads sleep on the condition variable
 * until the depth returns to zero.
 */
#include "platform/kernel/Object.h"

#include <chrono>
#include <cstring>

namespace {
constexpr std::uint32_t kAliveMagic = 0x4F424A31u;  // set while the object lives
constexpr std::uint32_t kDeadMagic = 0xDEADB0B1u;
}  // namespace

bool is_class_name(const char* class_name, const char* name) {
  return class_name && name && std::strcmp(class_name, name) == 0;
}

Object::Object(const char* name) : magic_(kAliveMagic), name_{} { SetName(name); }

// The mark is set afresh and only the name is copied; assignment likewise leaves the target's mark
// alone.
Object::Object(const Object& other) : magic_(kAliveMagic), name_{} { SetName(other.name_); }

Object& Object::operator=(const Object& other) {
  if (this != &other) SetName(other.name_);
  return *this;
}

Object::~Object() { magic_ = kDeadMagic; }

const char* Object::ClassName() { return "Object"; }

bool Object::IsInheritedFrom(const char* class_name) const { return is_class_name(class_name, ClassName()); }

bool Object::IsValid() const { return magic_ == kAliveMagic; }

void Object::SetName(const char* name) {
  if (!name) {
    name_[0] = '\0';
    return;
  }
  // Keeps at most 63 characters, leaving room for the terminating zero; a longer name is cut.
  const std::size_t length = strnlen(name, kNameSize - 1);
  std::memcpy(name_, name, length);
  name_[length] = '\0';
}

void Object::adopt_name(const char* name) {
  if (name && *name && !*GetName()) SetName(name);
}

void Object::Destruct(Object* object) { delete object; }

Semaphore::Semaphore() = default;
Semaphore::~Semaphore() = default;

bool Semaphore::Lock(unsigned long timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::thread::id me = std::this_thread::get_id();
  // Without this branch a holder locking again would wait for itself. Two Locks give depth 2, so
  // the first Unlock leaves the lock held.
  if (depth_ > 0 && owner_ == me) {
    ++depth_;
    return true;
  }
  const auto free = [this] { return depth_ == 0; };
  if (timeout_ms == kInfinite) {
    released_.wait(lock, free);
  } else if (!released_.wait_for(lock, std::chrono::milliseconds(timeout_ms), free)) {
    return false;
  }
  owner_ = me;
  depth_ = 1;
  return true;
}

void Semaphore::Unlock() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    // One wake-up is enough, since only one waiter can take the lock.
    released_.notify_one();
  }
}

Client_Server::Client_Server(const char* name) { adopt_name(name); }

Client_Server::~Client_Server() = default;

const char* Client_Server::ClassName() { return "Client_Server"; }

bool Client_Server::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Object::IsInheritedFrom(class_name);
}

bool Client_Server::IsValid() const { return Object::IsValid(); }

bool Client_Server::Set_Speed(unsigned long) { return false; }

unsigned long Client_Server::Get_Speed() { return 0; }
