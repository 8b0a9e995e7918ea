// Windows, message queues and timers of the window framework stand-in.
#include "platform/window/win_services.h"

#include "platform/window/cwnd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct QueuedMessage {
  MSG msg;
  std::uint64_t sequence;
  std::uint64_t timer;  // WM_TIMER: the timer's generation; 0 for other messages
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
  // Drops the messages for which drop(m) is true, keeping the others' order;
  // returns how many went.
  template <class Predicate>
  std::size_t remove_if(Predicate drop) {
    std::size_t kept = 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < count_; ++i) {
      const QueuedMessage& m = slots_[(head_ + i) & mask];
      if (!drop(m)) slots_[(head_ + kept++) & mask] = m;
    }
    const std::size_t dropped = count_ - kept;
    count_ = kept;
    return dropped;
  }
  void clear() {
    head_ = 0;
    count_ = 0;
  }
  void release_storage() {
    std::vector<QueuedMessage>().swap(slots_);
    clear();
  }
  void swap(MessageQueue& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(count_, other.count_);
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

// What a thread that owns windows waits on for messages. Never destroyed:
// posters may still look at it after the thread has ended.
struct Waiter {
  std::mutex mutex;
  std::condition_variable message_arrived;
  std::atomic<bool> waiting{false};     // in GetMessage, about to sleep or asleep
  std::atomic<bool> short_wait{false};  // for at most kShortWaitMs: a post need not end it
};

// A thread that waits for a few milliseconds at most (a host pumping a
// replay between batches) looks at its queue again by itself: a post wakes
// it only once kWakeBatch messages wait for one window (or a poster waits
// for room), instead of at every message, which would cost both threads a
// switch each time.
constexpr DWORD kShortWaitMs = 2;
constexpr std::size_t kWakeBatch = 512;

// A window. Records are never destroyed (a destroyed window's record stays,
// emptied), so that a thread may find and use one without the registry's
// lock while another destroys it.
//
// The queue has two halves: posters append to `posted` under the window's
// own lock; the owner takes from `taken`, which only its thread touches, and
// when that is empty moves everything posted over at once. A post thus takes
// a lock that the owner takes once per batch rather than once per message,
// and wakes the owner only when it is waiting.
struct WindowRecord {
  std::thread::id owner;
  Waiter* owner_waiter = nullptr;
  std::atomic<CWnd*> wnd{nullptr};
  WNDPROC proc = nullptr;
  void* context = nullptr;
  std::atomic<bool> enabled{true};
  std::atomic<bool> destroying{false};

  // The posters' side.
  std::mutex mutex;                   // posted, limit, taken_at_refill, the posters' waits
  std::condition_variable room_made;  // the queue lost messages or its bound
  MessageQueue posted;                // under mutex
  // posted's size for the owner, who reads it without the lock: set once a
  // run of posts is in (and before a poster waits), so equal to it whenever
  // the lock is free.
  std::atomic<std::size_t> posted_count{0};
  std::size_t taken_at_refill = 0;      // the taken half has at most this many (under mutex)
  std::atomic<std::size_t> limit{0};    // 0: unbounded; changed under mutex
  std::atomic<int> waiting_posters{0};  // threads waiting for room; changed under mutex

  // The owner's side, on a cache line of its own.
  alignas(64) MessageQueue taken;
  std::atomic<std::size_t> taken_count{0};

  std::size_t queued() const { return posted_count.load() + taken_count.load(); }
  // Poster, under mutex: whether the queue is at its limit. The owner only
  // shortens the taken half meanwhile; its count is read only when the
  // queue may be full, so that posts far from the limit leave the owner's
  // cache line alone.
  bool full() const {
    const std::size_t bound = limit.load();
    if (bound == 0) return false;
    if (posted.size() + taken_at_refill < bound) return false;
    return posted.size() + taken_count.load() >= bound;
  }
  // Poster, under mutex: what was posted made known to the owner.
  void publish_posted() { posted_count.store(posted.size()); }
};

struct TimerRecord {
  HWND hwnd;
  UINT_PTR id;
  std::chrono::milliseconds elapse;
  Clock::time_point due;     // on the timer clock (offset included)
  bool pending;              // a WM_TIMER of this timer is queued
  std::uint64_t generation;  // tells its WM_TIMER from one of a killed timer of the same id
};

// Windows by handle without a lock: handles are numbered from kFirstHandle
// in steps of kHandleStep, never reused, and a handle's slot in a table of
// pages is set once when it is made and cleared when it is destroyed.
constexpr std::uintptr_t kFirstHandle = 0x1000;
constexpr std::uintptr_t kHandleStep = 0x10;
constexpr std::size_t kPageSize = 256;
constexpr std::size_t kPages = 4096;  // windows per process: kPages * kPageSize
struct Page {
  std::atomic<WindowRecord*> slot[kPageSize] = {};
};

// The windows the calling thread owns, for taking the oldest message of all
// of them.
struct OwnedWindows {
  Waiter* waiter = nullptr;
  std::vector<WindowRecord*> windows;
};

// Posts the calling thread made inside a PostBatch and has not queued yet,
// in the order they were made.
constexpr std::size_t kHeldPosts = 128;
struct HeldPost {
  WindowRecord* record;
  MSG msg;
};
struct HeldPosts {
  int depth = 0;  // PostBatch scopes open on the thread
  std::size_t count = 0;
  HeldPost posts[kHeldPosts];
};

// What the window functions keep per thread, in one place: a function that
// needs both parts finds them with one look-up of the thread's storage.
struct ThreadWindows {
  OwnedWindows owned;
  HeldPosts held;
};
// Each thread's record is on the heap, found through a pointer in the static
// thread-local block: a shared library reaches a thread-local of the general
// model through a call of the dynamic loader at every access (and the
// compiler repeats it where it cannot keep the address), a static one with
// one load. The record itself is a few KB, more than a library loaded at run
// time may take in the static block.
thread_local ThreadWindows* this_thread_record __attribute__((tls_model("initial-exec"))) = nullptr;

// Ends the thread's record with the thread.
struct ThreadRecordEnd {
  ~ThreadRecordEnd() {
    delete this_thread_record;
    this_thread_record = nullptr;
  }
};

__attribute__((noinline)) ThreadWindows& first_thread_windows() {
  static thread_local ThreadRecordEnd end;
  static_cast<void>(end);
  this_thread_record = new ThreadWindows();
  return *this_thread_record;
}

// The calling thread's record.
inline ThreadWindows& thread_windows() {
  ThreadWindows* record = this_thread_record;
  return record != nullptr ? *record : first_thread_windows();
}

std::atomic<int> message_waiters{0};  // threads in GetMessage

// One process-wide registry. Never destroyed: windows and timers may be used
// from static destructors of other libraries.
class Registry {
 public:
  std::mutex mutex;  // making and destroying windows, timers, the clock offset
  std::condition_variable timers_changed;
  std::atomic<Page*> pages[kPages] = {};
  std::vector<std::unique_ptr<WindowRecord>> records;  // every record ever made
  std::vector<std::unique_ptr<Waiter>> waiters;        // every waiter ever made
  std::list<TimerRecord> timers;
  std::uintptr_t next_handle = kFirstHandle;
  std::uint64_t next_timer_generation = 1;
  std::atomic<std::uint64_t> next_sequence{1};
  Clock::duration clock_offset{0};
  bool timer_thread_running = false;

  Clock::time_point now() const { return Clock::now() + clock_offset; }

  std::atomic<WindowRecord*>* slot(HWND hwnd) {
    const auto handle = reinterpret_cast<std::uintptr_t>(hwnd);
    if (handle < kFirstHandle || (handle - kFirstHandle) % kHandleStep != 0) return nullptr;
    const std::size_t index = (handle - kFirstHandle) / kHandleStep;
    if (index >= kPages * kPageSize) return nullptr;
    Page* page = pages[index / kPageSize].load(std::memory_order_acquire);
    return page == nullptr ? nullptr : &page->slot[index % kPageSize];
  }

  WindowRecord* find(HWND hwnd) {
    std::atomic<WindowRecord*>* s = slot(hwnd);
    return s == nullptr ? nullptr : s->load(std::memory_order_acquire);
  }

  HWND add(CWnd* wnd, WNDPROC proc, void* context) {
    OwnedWindows& owned = thread_windows().owned;
    std::lock_guard<std::mutex> lock(mutex);
    const std::uintptr_t handle = next_handle;
    const std::size_t index = (handle - kFirstHandle) / kHandleStep;
    if (index >= kPages * kPageSize) return nullptr;
    std::atomic<Page*>& page = pages[index / kPageSize];
    if (page.load(std::memory_order_relaxed) == nullptr) page.store(new Page(), std::memory_order_release);
    next_handle += kHandleStep;
    if (owned.waiter == nullptr) {
      waiters.push_back(std::make_unique<Waiter>());
      owned.waiter = waiters.back().get();
    }
    records.push_back(std::make_unique<WindowRecord>());
    WindowRecord* record = records.back().get();
    record->owner = std::this_thread::get_id();
    record->owner_waiter = owned.waiter;
    record->wnd.store(wnd);
    record->proc = proc;
    record->context = context;
    owned.windows.push_back(record);
    const HWND hwnd = reinterpret_cast<HWND>(handle);
    slot(hwnd)->store(record, std::memory_order_release);
    return hwnd;
  }

  // Caller holds record.mutex, and publishes what it pushed before it lets
  // the mutex go.
  void push(WindowRecord& record, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, std::uint64_t timer) {
    const std::uint64_t sequence = next_sequence.fetch_add(1, std::memory_order_relaxed);
    record.posted.push_back(QueuedMessage{MSG{hwnd, message, wParam, lParam}, sequence, timer});
  }

  // A post, with record.mutex held by lock: waits while the queue is at its
  // limit (unless the caller owns the window), then queues the message.
  // False when the window is being destroyed. self: the calling thread.
  bool queue_post(WindowRecord& record, std::unique_lock<std::mutex>& lock, const MSG& msg, std::thread::id self) {
    if (record.destroying.load()) return false;
    // Checked at every post: the queue never holds more than its limit
    // (what the owner takes meanwhile only makes it shorter).
    if (record.limit.load() > 0 && record.owner != self) {
      while (record.full()) {
        record.publish_posted();  // the owner's view of the queue, before it is woken
        record.waiting_posters.fetch_add(1);
        // Counted as waiting before the queue is looked at again: an owner
        // that takes a message meanwhile sees this poster and wakes it. An
        // owner waiting for messages is woken first.
        if (record.full()) {
          wake_owner(record, true);
          record.room_made.wait(lock);
        }
        record.waiting_posters.fetch_sub(1);
        if (record.destroying.load()) return false;
      }
    }
    push(record, msg.hwnd, msg.message, msg.wParam, msg.lParam, 0);
    return true;
  }

  // Queues what the calling thread holds, in the order it was posted: a run
  // of posts to one window under one taking of its lock, and one look at
  // whether its owner must be woken. A window destroyed since drops what
  // was held for it, as its queue would have.
  void queue_held(HeldPosts& held) {
    const std::thread::id self = std::this_thread::get_id();
    std::size_t i = 0;
    while (i < held.count) {
      WindowRecord& record = *held.posts[i].record;
      {
        std::unique_lock<std::mutex> lock(record.mutex);
        for (; i < held.count && held.posts[i].record == &record; ++i)
          queue_post(record, lock, held.posts[i].msg, self);
        record.publish_posted();
      }
      wake_owner(record, false);
    }
    held.count = 0;
  }

  // After a push, with record.mutex released: the owner is woken only when
  // it waits. The count was raised before `waiting` is read, and GetMessage
  // sets `waiting` before it reads the counts (all sequentially consistent),
  // so one of the two sees the other.
  static void wake_owner(WindowRecord& record, bool at_once) {
    Waiter& w = *record.owner_waiter;
    if (!w.waiting.load()) return;
    if (!at_once && w.short_wait.load() && record.posted_count.load() < kWakeBatch) return;
    std::lock_guard<std::mutex> lock(w.mutex);
    w.message_arrived.notify_all();
  }

  // Owner thread: moves what was posted to the taken half, once that is
  // empty.
  static void refill(WindowRecord& record) {
    std::lock_guard<std::mutex> lock(record.mutex);
    const std::size_t n = record.posted.size();
    if (n == 0) return;
    record.taken.swap(record.posted);  // taken was empty: posted gets its room back
    record.taken_count.fetch_add(n);
    record.posted_count.store(0);
    record.taken_at_refill = n;
  }

  // Owner thread: drops what a destroyed window still had taken.
  static bool forget_if_destroyed(WindowRecord& record) {
    if (!record.destroying.load()) return false;
    record.taken_count.store(0);
    record.taken.release_storage();
    return true;
  }

  // Owner thread: the window of the oldest message for the criteria, its
  // taken half refilled; null when none waits.
  WindowRecord* oldest(HWND hwnd, OwnedWindows& owned) {
    if (hwnd != nullptr) {
      WindowRecord* record = find(hwnd);
      if (record == nullptr || record->owner != std::this_thread::get_id() || record->destroying.load()) return nullptr;
      if (record->taken.empty() && record->posted_count.load() > 0) refill(*record);
      return record->taken.empty() ? nullptr : record;
    }
    // A window whose taken half is empty is refilled from what was posted.
    // Once one was, the others are looked at again: a post to another window
    // that came before the one just found must not be passed over. The
    // oldest front of the last pass is the answer (a window changes only
    // when the pass reaches it).
    std::vector<WindowRecord*>& windows = owned.windows;
    WindowRecord* best = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
      bool refilled = false;
      best = nullptr;
      for (std::size_t i = 0; i < windows.size();) {
        WindowRecord& record = *windows[i];
        if (forget_if_destroyed(record)) {
          windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        if (record.taken.empty() && record.posted_count.load() > 0) {
          refill(record);
          refilled = true;
        }
        if (!record.taken.empty() && (best == nullptr || record.taken.front().sequence < best->taken.front().sequence))
          best = &record;
        ++i;
      }
      if (!refilled) break;
    }
    return best;
  }

  // Owner thread: takes the oldest message for the criteria.
  bool take(MSG* out, HWND hwnd, OwnedWindows& owned) {
    for (;;) {
      WindowRecord* record = oldest(hwnd, owned);
      if (record == nullptr) return false;
      const QueuedMessage m = record->taken.front();
      record->taken.pop_front();
      record->taken_count.fetch_sub(1);
      // Posters waiting for room are woken once half the limit is free, not
      // at every message taken: each wake-up costs both threads a switch.
      // They count themselves before they look at the queue again.
      if (record->waiting_posters.load() > 0 && record->queued() <= record->limit.load() / 2) {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->room_made.notify_all();
      }
      if (m.timer != 0 && !timer_taken(m)) continue;  // a killed timer's
      *out = m.msg;
      return true;
    }
  }

  // A WM_TIMER taken: its timer may send the next one. False when the timer
  // was killed since (the message is then dropped).
  bool timer_taken(const QueuedMessage& m) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& timer : timers) {
      if (timer.hwnd == m.msg.hwnd && timer.id == m.msg.wParam && timer.generation == m.timer) {
        timer.pending = false;
        return true;
      }
    }
    return false;
  }

  // Owner thread: whether anything waits for the criteria (without taking).
  bool anything_queued(HWND hwnd, const OwnedWindows& owned) {
    if (hwnd != nullptr) {
      WindowRecord* record = find(hwnd);
      return record != nullptr && record->owner == std::this_thread::get_id() && record->queued() > 0;
    }
    for (WindowRecord* record : owned.windows)
      if (record->queued() > 0) return true;
    return false;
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
          if (record != nullptr && !timer.pending && !record->destroying.load()) {
            {
              std::lock_guard<std::mutex> queue_lock(record->mutex);
              push(*record, timer.hwnd, WM_TIMER, timer.id, 0, timer.generation);
              record->publish_posted();
            }
            wake_owner(*record, false);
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

// Queues the posts the thread still holds from a batch, if it holds any.
void queue_held_posts(HeldPosts& held) {
  if (held.count > 0) registry().queue_held(held);
}

std::atomic<SleepHook> sleep_hook{nullptr};

}  // namespace

HWND CreateMessageWindow(WNDPROC proc, void* context) { return registry().add(nullptr, proc, context); }

namespace window_detail {
HWND create_for(CWnd* wnd) { return registry().add(wnd, nullptr, nullptr); }
CWnd* permanent_of(HWND hwnd) {
  WindowRecord* record = registry().find(hwnd);
  return record == nullptr ? nullptr : record->wnd.load();
}
void forget_wnd(HWND hwnd) {
  WindowRecord* record = registry().find(hwnd);
  if (record != nullptr) record->wnd.store(nullptr);
}
}  // namespace window_detail

BOOL IsWindow(HWND hwnd) {
  if (hwnd == nullptr) return FALSE;
  WindowRecord* record = registry().find(hwnd);
  return record != nullptr && !record->destroying.load() ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hwnd) {
  FlushPosts();
  Registry& r = registry();
  WindowRecord* record = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    record = r.find(hwnd);
    if (record == nullptr || record->destroying.load()) return FALSE;
    r.timers.remove_if([hwnd](const TimerRecord& t) { return t.hwnd == hwnd; });
    r.timers_changed.notify_all();
    std::lock_guard<std::mutex> queue_lock(record->mutex);
    record->destroying.store(true);
    record->posted.release_storage();
    record->posted_count.store(0);
    record->room_made.notify_all();
  }
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(r.mutex);
  r.slot(hwnd)->store(nullptr, std::memory_order_release);
  // The owner drops what it had taken; here at once when it is the caller.
  if (record->owner == std::this_thread::get_id()) {
    Registry::forget_if_destroyed(*record);
    auto& windows = thread_windows().owned.windows;
    windows.erase(std::remove(windows.begin(), windows.end(), record), windows.end());
  }
  return TRUE;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == nullptr) return FALSE;
  Registry& r = registry();
  WindowRecord* record = r.find(hwnd);
  if (record == nullptr) return FALSE;
  HeldPosts& held = thread_windows().held;
  if (held.depth > 0) {
    // Inside a batch: held, and queued with the others at its end.
    if (record->destroying.load()) return FALSE;
    if (held.count == kHeldPosts) r.queue_held(held);
    held.posts[held.count++] = HeldPost{record, MSG{hwnd, message, wParam, lParam}};
    return TRUE;
  }
  {
    std::unique_lock<std::mutex> lock(record->mutex);
    const bool queued = r.queue_post(*record, lock, MSG{hwnd, message, wParam, lParam}, std::this_thread::get_id());
    record->publish_posted();
    if (!queued) return FALSE;
  }
  Registry::wake_owner(*record, false);
  return TRUE;
}

void FlushPosts() { queue_held_posts(thread_windows().held); }

PostBatch::PostBatch() { ++thread_windows().held.depth; }

PostBatch::~PostBatch() {
  HeldPosts& held = thread_windows().held;
  if (--held.depth == 0) queue_held_posts(held);
}

BOOL SetQueueLimit(HWND hwnd, int limit) {
  WindowRecord* record = registry().find(hwnd);
  if (record == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(record->mutex);
  record->limit.store(limit > 0 ? static_cast<std::size_t>(limit) : 0);
  record->room_made.notify_all();
  return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  WindowRecord* record = registry().find(hwnd);
  if (record == nullptr) return FALSE;
  const bool was_enabled = record->enabled.exchange(enable != FALSE);
  return was_enabled ? FALSE : TRUE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  WindowRecord* record = registry().find(hwnd);
  return record != nullptr && record->enabled.load() ? TRUE : FALSE;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void*) {
  if (id == 0) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowRecord* record = r.find(hwnd);
  if (record == nullptr || record->destroying.load()) return 0;
  const std::chrono::milliseconds period(elapse == 0 ? 1 : elapse);
  for (auto& timer : r.timers) {
    if (timer.hwnd == hwnd && timer.id == id) {
      timer.elapse = period;
      timer.due = r.now() + period;
      r.ensure_timer_thread();
      return id;
    }
  }
  r.timers.push_back(TimerRecord{hwnd, id, period, r.now() + period, false, r.next_timer_generation++});
  r.ensure_timer_thread();
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto before = r.timers.size();
  r.timers.remove_if([&](const TimerRecord& t) { return t.hwnd == hwnd && t.id == id; });
  if (r.timers.size() == before) return FALSE;
  // Its queued WM_TIMER goes with it: here from the posted half, and from
  // the taken half when the owner kills it; a message left in the taken half
  // is dropped when it is taken.
  WindowRecord* record = r.find(hwnd);
  if (record != nullptr) {
    const auto is_its = [id](const QueuedMessage& m) { return m.timer != 0 && m.msg.wParam == id; };
    {
      std::lock_guard<std::mutex> queue_lock(record->mutex);
      record->posted_count.fetch_sub(record->posted.remove_if(is_its));
    }
    if (record->owner == std::this_thread::get_id()) record->taken_count.fetch_sub(record->taken.remove_if(is_its));
  }
  r.timers_changed.notify_all();
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  FlushPosts();
  WindowRecord* record = registry().find(hwnd);
  if (record == nullptr) return 0;
  CWnd* wnd = record->wnd.load();
  if (wnd != nullptr) return wnd->WindowProc(message, wParam, lParam);
  if (record->proc != nullptr) return record->proc(hwnd, message, wParam, lParam, record->context);
  return 0;
}

BOOL PeekMessage(MSG* msg, HWND hwnd) {
  ThreadWindows& mine = thread_windows();
  queue_held_posts(mine.held);
  if (msg == nullptr) return FALSE;
  return registry().take(msg, hwnd, mine.owned) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, DWORD timeout_ms) {
  ThreadWindows& mine = thread_windows();
  OwnedWindows& owned = mine.owned;
  queue_held_posts(mine.held);
  if (msg == nullptr) return FALSE;
  Registry& r = registry();
  if (r.take(msg, hwnd, owned)) return TRUE;
  const bool forever = timeout_ms == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  // A thread that owns no window has no waiter yet: one is made for it.
  if (owned.waiter == nullptr) {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.waiters.push_back(std::make_unique<Waiter>());
    owned.waiter = r.waiters.back().get();
  }
  Waiter& w = *owned.waiter;
  message_waiters.fetch_add(1);
  bool got = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(w.mutex);
      w.short_wait.store(!forever && timeout_ms <= kShortWaitMs);
      w.waiting.store(true);
      if (!r.anything_queued(hwnd, owned)) {
        if (forever)
          w.message_arrived.wait(lock);
        else
          w.message_arrived.wait_until(lock, deadline);
      }
      w.waiting.store(false);
    }
    if (r.take(msg, hwnd, owned)) {
      got = true;
      break;
    }
    if (!forever && Clock::now() >= deadline) break;
  }
  message_waiters.fetch_sub(1);
  return got ? TRUE : FALSE;
}

int ThreadsWaitingForMessages() { return message_waiters.load(); }

void WakeMessageWaiters() {
  FlushPosts();
  if (message_waiters.load() == 0) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& w : r.waiters) {
    if (!w->waiting.load()) continue;
    std::lock_guard<std::mutex> wait_lock(w->mutex);
    w->message_arrived.notify_all();
  }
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
  FlushPosts();
  WindowRecord* record = registry().find(hwnd);
  return record == nullptr ? 0 : static_cast<int>(record->queued());
}

void Sleep(DWORD milliseconds) {
  FlushPosts();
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
