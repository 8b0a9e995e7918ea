// Typed object servers and clients: one generic implementation with a
// fixed-size record pool per server.
//
// A producer takes an empty record from its server (allocate, null when the
// pool is exhausted), fills it and hands it over (deliver); from then on the
// server owns it. The server tells its one client with Send(server, 70); the
// client answers with server.Request(1); the server then sends 80 and the
// client takes the record (take) and gives it back (release). Delivery runs
// synchronously on the thread that hands the record over.
//
// release() also discards a record that was never sent; it nulls the
// caller's pointer in every case. Reset_Data() drops the records that were
// sent but not yet taken; records a producer or a client still holds stay
// theirs.
#pragma once

#include "platform/kernel/Object.h"

#include <cstddef>
#include <memory>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class Object_Client;

// The lock of a server's pool. Held for a few instructions per record, and
// nearly always by the one decoding thread: an atomic flag costs a fraction
// of a mutex there. A thread that finds it held yields after a few tries.
class PoolLock {
 public:
  void lock() noexcept {
    for (int tries = 1; held_.exchange(true, std::memory_order_acquire); ++tries) {
      if (tries % kSpinsBeforeYield == 0) std::this_thread::yield();
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpinsBeforeYield = 64;
  std::atomic<bool> held_{false};
};

// Empties a pooled record before it is handed out again. A record type may
// offer a cheaper overload of its own (found by argument-dependent lookup),
// as long as it leaves the same empty record as T().
template <class T>
inline void reset_record(T& record) {
  record = T();
}

class Object_Server : public virtual Object, public virtual Client_Server {
 public:
  // probe: the connection probe of this server's kind; only clients of that
  // kind (Object_Client::Probe) are accepted by Connect.
  Object_Server(const char* name, CL_Mesg probe);
  ~Object_Server() override;
  Object_Server(const Object_Server&) = delete;
  Object_Server& operator=(const Object_Server&) = delete;

  static const char* ClassName();  // "Object_Server"
  bool IsInheritedFrom(const char* class_name) const override;

  // Attaches the one client (replacing an earlier one); false for null or a
  // client of another kind.
  virtual bool Connect(Object_Client* client);
  // Detaches the client and drops the records waiting for it.
  virtual void Disconnect();
  // Drops the records that were sent but not yet taken.
  virtual void Reset_Data();
  // The client asks for n more records; they are announced with 80 at once
  // when they are waiting.
  virtual bool Request(long n);

  bool IsConnected() const { return client_ != nullptr; }
  CL_Mesg Probe() const { return probe_; }
  Object_Client* GetClient() const { return client_; }

  // Records waiting for the client.
  virtual std::size_t Pending() const = 0;

 protected:
  // Announces waiting records to the client (70, then 80 per requested record).
  void Notify();
  // Drops every waiting record back into the pool.
  virtual void DropPending() = 0;

 private:
  friend class Object_Client;
  // Forgets the client (and its demand); the client forgets this server.
  void detach_client();

  Object_Client* client_;
  CL_Mesg probe_;
  long demand_;
  bool notifying_;
};

class Object_Client : public virtual Object, public virtual Client_Server {
 public:
  // probe: the connection probe this client answers true (CL_PROBE_...).
  Object_Client(const char* name, CL_Mesg probe);
  ~Object_Client() override;  // detaches from its server
  Object_Client(const Object_Client&) = delete;
  Object_Client& operator=(const Object_Client&) = delete;

  static const char* ClassName();  // "Object_Client"
  bool IsInheritedFrom(const char* class_name) const override;

  // The kernel's answers: own probe → true; 70 → from.Request(1), true;
  // 80 → the record is taken and given back unused, true; 130 and every
  // other number → false.
  virtual bool Send(Object_Server& from, CL_Mesg msg);

  Object_Server* GetServer() const { return server_; }
  CL_Mesg Probe() const { return probe_; }

 protected:
  // 80 not handled by a derived client: the typed clients take one waiting
  // record and give it back; a client derived from Object_Client directly
  // leaves it waiting.
  virtual void DiscardOne(Object_Server& from);

 private:
  friend class Object_Server;
  Object_Server* server_;
  CL_Mesg probe_;
};

// The generic server of records of type T with a pool of Capacity records,
// made once at construction.
template <class T, int Capacity>
class Typed_Object_Server : public Object_Server {
 public:
  static constexpr int kCapacity = Capacity;

  Typed_Object_Server(const char* name, CL_Mesg probe)
      : Object_Server(name, probe),
        pool_(new T[Capacity]()),
        in_use_{},
        queued_{},
        taken_{},
        queue_{},
        head_(0),
        count_(0) {}
  ~Typed_Object_Server() override = default;

  // An empty record, or null when every record of the pool is in use.
  T* allocate() {
    std::lock_guard<PoolLock> lock(pool_lock_);
    for (int i = 0; i < Capacity; ++i) {
      if (!in_use_[i]) {
        in_use_[i] = true;
        taken_[i] = false;
        T& record = pool_[static_cast<std::size_t>(i)];
        reset_record(record);
        return &record;
      }
    }
    return nullptr;
  }

  // Hands the record to the client; the caller's pointer is nulled. Without
  // a client the record goes back to the pool and the answer is false, as it
  // is for null or a record that is not this server's or already sent (also
  // one the client holds).
  bool deliver(T*& p) {
    if (!p) return false;
    bool has_client = false;
    {
      std::lock_guard<PoolLock> lock(pool_lock_);
      const int i = index_of(p);
      if (i < 0 || !in_use_[i] || queued_[i] || taken_[i]) {
        p = nullptr;
        return false;
      }
      has_client = IsConnected();
      if (has_client) {
        const int count = count_.load(std::memory_order_relaxed);
        queue_[(head_ + count) % Capacity] = i;
        count_.store(count + 1, std::memory_order_release);
        queued_[i] = true;
      } else {
        in_use_[i] = false;
      }
    }
    p = nullptr;
    if (!has_client) return false;
    Notify();
    return true;
  }

  // The oldest waiting record, now the caller's; null when none waits.
  T* take() {
    std::lock_guard<PoolLock> lock(pool_lock_);
    const int count = count_.load(std::memory_order_relaxed);
    if (count == 0) return nullptr;
    const int i = queue_[head_];
    head_ = (head_ + 1) % Capacity;
    count_.store(count - 1, std::memory_order_release);
    queued_[i] = false;
    taken_[i] = true;
    return &pool_[static_cast<std::size_t>(i)];
  }

  // Gives a record back to the pool (sent or not) and nulls the pointer.
  // Pointers that are not this server's are only nulled.
  void release(T*& p) {
    if (!p) return;
    {
      std::lock_guard<PoolLock> lock(pool_lock_);
      const int i = index_of(p);
      if (i >= 0 && in_use_[i]) {
        if (queued_[i]) unqueue(i);
        in_use_[i] = false;
        taken_[i] = false;
      }
    }
    p = nullptr;
  }

  // Asked for every record delivered: the count is read without the lock
  // (every change of it is made under the lock and published by the store).
  std::size_t Pending() const override { return static_cast<std::size_t>(count_.load(std::memory_order_acquire)); }
  // Records of the pool currently handed out or waiting.
  int InUse() const {
    std::lock_guard<PoolLock> lock(pool_lock_);
    int n = 0;
    for (int i = 0; i < Capacity; ++i) n += in_use_[i] ? 1 : 0;
    return n;
  }
  bool Owns(const T* p) const { return index_of(p) >= 0; }

 protected:
  void DropPending() override {
    std::lock_guard<PoolLock> lock(pool_lock_);
    for (int count = count_.load(std::memory_order_relaxed); count > 0; --count) {
      const int i = queue_[head_];
      head_ = (head_ + 1) % Capacity;
      queued_[i] = false;
      in_use_[i] = false;
    }
    count_.store(0, std::memory_order_release);
  }

 private:
  int index_of(const T* p) const {
    const T* base = pool_.get();
    const std::less<const T*> before;
    if (before(p, base) || !before(p, base + Capacity)) return -1;
    const auto i = static_cast<int>(p - base);
    return p == base + i ? i : -1;  // not inside a record
  }
  void unqueue(int i) {
    int kept = 0;
    const int count = count_.load(std::memory_order_relaxed);
    for (int k = 0; k < count; ++k) {
      const int j = queue_[(head_ + k) % Capacity];
      if (j != i) queue_[(head_ + kept++) % Capacity] = j;
    }
    count_.store(kept, std::memory_order_release);
    queued_[i] = false;
  }

  std::unique_ptr<T[]> pool_;
  bool in_use_[Capacity];
  bool queued_[Capacity];
  bool taken_[Capacity];  // handed to the client by take()
  int queue_[Capacity];
  int head_;
  std::atomic<int> count_;  // records waiting; changed only under pool_lock_
  mutable PoolLock pool_lock_;
};

// The generic client of a typed server class S (one of the servers.h kinds).
template <class S>
class Typed_Object_Client : public Object_Client {
 public:
  Typed_Object_Client(const char* name, CL_Mesg probe) : Object_Client(name, probe) {}

  // The connected server, or null.
  S* Server() const { return static_cast<S*>(GetServer()); }

 protected:
  void DiscardOne(Object_Server& from) override {
    S& s = static_cast<S&>(from);
    auto* p = s.take();
    s.release(p);
  }
};
