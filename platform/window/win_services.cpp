// Windows, message queues and timers of the window framework stand-in.
#include "platform/window/win_services.h"

#include "platform/window/cwnd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct QueuedMessage {
  MSG msg;
  std::uint64_t sequence;
};

// A window's queue: a ring that grows by doubling and never shrinks, so that
// a steady flow of messages allocates nothing (a deque allocates and frees a
// node every few messages).
class MessageQueue {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  const QueuedMessage& front() const { return slots_[head_]; }
  void pop_front() {
    head_ = (head_ + 1) & (slots_.size() - 1);
    --count_;
  }
  void push_back(const QueuedMessage& m) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) & (slots_.size() - 1)] = m;
    ++count_;
  }
  // Drops the messages for which drop(m) is true, keeping the others' order.
  template <class Predicate>
  void remove_if(Predicate drop) {
    std::size_t kept = 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < count_; ++i) {
      const QueuedMessage& m = slots_[(head_ + i) & mask];
      if (!drop(m)) slots_[(head_ + kept++) & mask] = m;
    }
    count_ = kept;
  }

 private:
  static constexpr std::size_t kFirstSize = 64;  // a power of two, as every size after it
  void grow() {
    std::vector<QueuedMessage> larger(slots_.empty() ? kFirstSize : 2 * slots_.size());
    for (std::size_t i = 0; i < count_; ++i) larger[i] = slots_[(head_ + i) & (slots_.size() - 1)];
    slots_.swap(larger);
    head_ = 0;
  }
  std::vector<QueuedMessage> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

struct WindowRecord {
  std::thread::id owner;
  CWnd* wnd = nullptr;
  WNDPROC proc = nullptr;
  void* context = nullptr;
  MessageQueue queue;
  std::size_t limit = 0;    // 0: unbounded
  int waiting_posters = 0;  // threads waiting for room in the queue
  bool enabled = true;
  bool destroying = false;
};

struct TimerRecord {
  HWND hwnd;
  UINT_PTR id;
  std::chrono::milliseconds elapse;
  Clock::time_point due;  // on the timer clock (offset included)
  bool pending;           // a WM_TIMER of this timer is queued
};

// One process-wide registry. Never destroyed: windows and timers may be used
// from static destructors of other libraries.
class Registry {
 public:
  std::mutex mutex;
  std::condition_variable message_arrived;  // any queue got a message
  std::condition_variable room_made;        // a bounded queue lost a message or its bound
  std::condition_variable timers_changed;
  std::unordered_map<std::uintptr_t, WindowRecord> windows;
  std::list<TimerRecord> timers;
  std::uintptr_t next_handle = 0x1000;
  std::uint64_t next_sequence = 1;
  Clock::duration clock_offset{0};
  bool timer_thread_running = false;
  int message_waiters = 0;  // threads in GetMessage

  Clock::time_point now() const { return Clock::now() + clock_offset; }

  WindowRecord* find(HWND hwnd) {
    auto it = windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it == windows.end() ? nullptr : &it->second;
  }

  HWND add(CWnd* wnd, WNDPROC proc, void* context) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::uintptr_t handle = next_handle;
    next_handle += 0x10;
    WindowRecord& record = windows[handle];
    record.owner = std::this_thread::get_id();
    record.wnd = wnd;
    record.proc = proc;
    record.context = context;
    return reinterpret_cast<HWND>(handle);
  }

  // Caller holds the mutex.
  void push(WindowRecord& record, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    record.queue.push_back(QueuedMessage{MSG{hwnd, message, wParam, lParam}, next_sequence++});
    message_arrived.notify_all();
  }

  // Caller holds the mutex. Takes the oldest message for the criteria.
  bool take(MSG* out, HWND hwnd) {
    const std::thread::id self = std::this_thread::get_id();
    WindowRecord* best = nullptr;
    if (hwnd != nullptr) {
      WindowRecord* record = find(hwnd);
      if (record == nullptr || record->owner != self || record->queue.empty()) return false;
      best = record;
    } else {
      for (auto& entry : windows) {
        WindowRecord& record = entry.second;
        if (record.owner != self || record.queue.empty()) continue;
        if (best == nullptr || record.queue.front().sequence < best->queue.front().sequence) best = &record;
      }
      if (best == nullptr) return false;
    }
    *out = best->queue.front().msg;
    best->queue.pop_front();
    // Posters waiting for room are woken once half the limit is free, not at
    // every message taken: each wake-up costs both threads a switch.
    if (best->waiting_posters > 0 && best->queue.size() <= best->limit / 2) room_made.notify_all();
    if (out->message == WM_TIMER) {
      for (auto& timer : timers) {
        if (timer.hwnd == out->hwnd && timer.id == out->wParam) timer.pending = false;
      }
    }
    return true;
  }

  void ensure_timer_thread() {  // caller holds the mutex
    if (timer_thread_running) {
      timers_changed.notify_all();
      return;
    }
    timer_thread_running = true;
    std::thread([this] { run_timers(); }).detach();
  }

  void run_timers() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!timers.empty()) {
      const Clock::time_point now_time = now();
      Clock::time_point next = Clock::time_point::max();
      for (auto& timer : timers) {
        if (timer.due <= now_time) {
          WindowRecord* record = find(timer.hwnd);
          if (record != nullptr && !timer.pending && !record->destroying) {
            push(*record, timer.hwnd, WM_TIMER, timer.id, 0);
            timer.pending = true;
          }
          // Missed periods are not made up: the next one is due a full
          // period after now.
          timer.due = now_time + timer.elapse;
        }
        next = std::min(next, timer.due);
      }
      // The wait runs on the real clock: translate the due time back.
      timers_changed.wait_until(lock, next - clock_offset);
    }
    timer_thread_running = false;
  }
};

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

std::atomic<SleepHook> sleep_hook{nullptr};

}  // namespace

HWND CreateMessageWindow(WNDPROC proc, void* context) { return registry().add(nullptr, proc, context); }

namespace window_detail {
HWND create_for(CWnd* wnd) { return registry().add(wnd, nullptr, nullptr); }
CWnd* permanent_of(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowRecord* record = r.find(hwnd);
  return record == nullptr ? nullptr : record->wnd;
}
void forget_wnd(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowRecord* record = r.find(hwnd);
  if (record != nullptr) record->wnd = nullptr;
}
}  // namespace window_detail

BOOL IsWindow(HWND hwnd) {
  if (hwnd == nullptr) return FALSE;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowRecord* record = r.find(hwnd);
  return record != nullptr && !record->destroying ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hwnd) {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    WindowRecord* record = r.find(hwnd);
    if (record == nullptr || record->destroying) return FALSE;
    record->destroying = true;
    r.timers.remove_if([hwnd](const TimerRecord& t) { return t.hwnd == hwnd; });
    r.timers_changed.notify_all();
    r.room_made.notify_all();
  }
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(r.mutex);
  r.windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
  return TRUE;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == nullptr) return FALSE;
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  WindowRecord* record = r.find(hwnd);
  if (record == nullptr || record->destroying) return FALSE;
  // Checked at every post: the queue never holds more than its limit.
  if (record->limit > 0 && record->owner != std::this_thread::get_id()) {
    while (record->limit > 0 && record->queue.size() >= record->limit) {
      ++record->waiting_posters;
      r.room_made.wait(lock);
      record = r.find(hwnd);  // the window may have gone meanwhile
      if (record == nullptr) return FALSE;
      --record->waiting_posters;
      if (record->destroying) return FALSE;
    }
  }
  r.push(*record, hwnd, message, wParam, lParam);
  return TRUE;
}

BOOL SetQueueLimit(HWND hwnd, int limit) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowRecord* record = r.find(hwnd);
  if (record == nullptr) return FALSE;
  record->limit = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  r.room_made.notify_all();
  return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowRecord* record = r.find(hwnd);
  if (record == nullptr) return FALSE;
  const BOOL was_disabled = record->enabled ? FALSE : TRUE;
  record->enabled = enable != FALSE;
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowRecord* record = r.find(hwnd);
  return record != nullptr && record->enabled ? TRUE : FALSE;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void*) {
  if (id == 0) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowRecord* record = r.find(hwnd);
  if (record == nullptr || record->destroying) return 0;
  const std::chrono::milliseconds period(elapse == 0 ? 1 : elapse);
  for (auto& timer : r.timers) {
    if (timer.hwnd == hwnd && timer.id == id) {
      timer.elapse = period;
      timer.due = r.now() + period;
      r.ensure_timer_thread();
      return id;
    }
  }
  r.timers.push_back(TimerRecord{hwnd, id, period, r.now() + period, false});
  r.ensure_timer_thread();
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto before = r.timers.size();
  r.timers.remove_if([&](const TimerRecord& t) { return t.hwnd == hwnd && t.id == id; });
  if (r.timers.size() == before) return FALSE;
  WindowRecord* record = r.find(hwnd);
  if (record != nullptr) {
    record->queue.remove_if([id](const QueuedMessage& m) { return m.msg.message == WM_TIMER && m.msg.wParam == id; });
  }
  r.timers_changed.notify_all();
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = nullptr;
  WNDPROC proc = nullptr;
  void* context = nullptr;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    WindowRecord* record = r.find(hwnd);
    if (record == nullptr) return 0;
    wnd = record->wnd;
    proc = record->proc;
    context = record->context;
  }
  if (wnd != nullptr) return wnd->WindowProc(message, wParam, lParam);
  if (proc != nullptr) return proc(hwnd, message, wParam, lParam, context);
  return 0;
}

BOOL PeekMessage(MSG* msg, HWND hwnd) {
  if (msg == nullptr) return FALSE;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.take(msg, hwnd) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, DWORD timeout_ms) {
  if (msg == nullptr) return FALSE;
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  auto ready = [&] { return r.take(msg, hwnd); };
  ++r.message_waiters;
  bool got = true;
  if (timeout_ms == INFINITE) {
    r.message_arrived.wait(lock, ready);
  } else {
    got = r.message_arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
  }
  --r.message_waiters;
  return got ? TRUE : FALSE;
}

int ThreadsWaitingForMessages() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.message_waiters;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr) return 0;
  return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

int PumpMessages(HWND hwnd) {
  int count = 0;
  MSG msg;
  while (PeekMessage(&msg, hwnd)) {
    DispatchMessage(&msg);
    ++count;
  }
  return count;
}

bool PumpMessagesUntil(HWND hwnd, const std::function<bool()>& done, DWORD timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    PumpMessages(hwnd);
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return done();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    MSG msg;
    // Short waits: done() may turn true without any message arriving.
    if (GetMessage(&msg, hwnd, static_cast<DWORD>(std::min<long long>(left, 10)))) DispatchMessage(&msg);
  }
}

int QueuedMessageCount(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowRecord* record = r.find(hwnd);
  return record == nullptr ? 0 : static_cast<int>(record->queue.size());
}

void Sleep(DWORD milliseconds) {
  SleepHook hook = sleep_hook.load();
  if (hook != nullptr) {
    hook(milliseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

SleepHook SetSleepHook(SleepHook hook) { return sleep_hook.exchange(hook); }

void AdvanceTimerClock(DWORD milliseconds) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.clock_offset += std::chrono::milliseconds(milliseconds);
  r.timers_changed.notify_all();
}
