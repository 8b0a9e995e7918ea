// The window framework stand-in: queues owned by their window's thread,
// timers through the queue, dialogs from the resource chain, module start-up.
#include "platform/window/afx.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Recorder {
  std::vector<MSG> seen;
  std::thread::id thread;
};

LRESULT record_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, void* context) {
  auto* recorder = static_cast<Recorder*>(context);
  recorder->seen.push_back(MSG{hwnd, message, wParam, lParam});
  recorder->thread = std::this_thread::get_id();
  return 0;
}

TEST(WindowQueue, MessagesPostedFromAnotherThreadAreDispatchedOnTheOwnerThreadInOrder) {
  Recorder recorder;
  HWND hwnd = CreateMessageWindow(record_proc, &recorder);
  ASSERT_TRUE(IsWindow(hwnd));
  std::thread poster([hwnd] {
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(PostMessage(hwnd, WM_USER + 1, static_cast<WPARAM>(i), 0));
    // Another thread cannot empty the owner's queue.
    EXPECT_EQ(PumpMessages(hwnd), 0);
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, hwnd));
  });
  poster.join();
  EXPECT_EQ(QueuedMessageCount(hwnd), 5);
  EXPECT_TRUE(recorder.seen.empty());  // nothing is delivered before the owner pumps
  EXPECT_EQ(PumpMessages(hwnd), 5);
  ASSERT_EQ(recorder.seen.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(recorder.seen[static_cast<std::size_t>(i)].wParam, static_cast<WPARAM>(i));
  EXPECT_EQ(recorder.thread, std::this_thread::get_id());
  DestroyWindow(hwnd);
}

TEST(WindowQueue, OrderHoldsWhileTheQueueWrapsAroundAndGrows) {
  Recorder recorder;
  HWND hwnd = CreateMessageWindow(record_proc, &recorder);
  WPARAM next = 0;
  MSG msg;
  // Taking some and posting more moves the queue's start; the second burst
  // then outgrows the room it had.
  for (int i = 0; i < 50; ++i) PostMessage(hwnd, WM_USER, next++, 0);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(PeekMessage(&msg, hwnd)) << i;
  for (int i = 0; i < 300; ++i) PostMessage(hwnd, WM_USER, next++, 0);
  EXPECT_EQ(QueuedMessageCount(hwnd), 310);
  for (WPARAM expected = 40; expected < next; ++expected) {
    ASSERT_TRUE(PeekMessage(&msg, hwnd));
    ASSERT_EQ(msg.wParam, expected);
  }
  EXPECT_FALSE(PeekMessage(&msg, hwnd));
  DestroyWindow(hwnd);
}

// A thread that posts to a bounded queue: it posts count messages, then says
// it is done with whether every post succeeded.
struct BoundedPoster {
  BoundedPoster(HWND hwnd, int count)
      : thread([this, hwnd, count] {
          bool all = true;
          for (int i = 0; i < count; ++i) all = PostMessage(hwnd, WM_USER, static_cast<WPARAM>(i), 0) && all;
          all_posted = all;
          done = true;
        }) {}
  ~BoundedPoster() {
    if (thread.joinable()) thread.join();
  }
  std::atomic<bool> done{false};
  std::atomic<bool> all_posted{false};
  std::thread thread;
};

// Waits (up to a generous bound) until the queue holds n messages or the
// poster is done.
void wait_for_queue(HWND hwnd, int n, const BoundedPoster& poster) {
  greis_test::wait_until([&] { return QueuedMessageCount(hwnd) >= n || poster.done; });
}

TEST(WindowQueueLimit, APosterWaitsAtTheLimitUntilTheOwnerHasTakenMessages) {
  Recorder recorder;
  HWND hwnd = CreateMessageWindow(record_proc, &recorder);
  constexpr int kLimit = 8;
  ASSERT_TRUE(SetQueueLimit(hwnd, kLimit));
  BoundedPoster poster(hwnd, 3 * kLimit);
  wait_for_queue(hwnd, kLimit, poster);
  EXPECT_EQ(QueuedMessageCount(hwnd), kLimit);  // never more, at any post
  EXPECT_FALSE(poster.done);
  // The owner drains as it goes; the poster goes on and ends.
  int taken = 0;
  MSG msg;
  while (!(poster.done && QueuedMessageCount(hwnd) == 0)) {
    if (PeekMessage(&msg, hwnd)) {
      EXPECT_EQ(msg.wParam, static_cast<WPARAM>(taken));
      ++taken;
    }
    EXPECT_LE(QueuedMessageCount(hwnd), kLimit);
  }
  EXPECT_EQ(taken, 3 * kLimit);
  EXPECT_TRUE(poster.all_posted);
  DestroyWindow(hwnd);
}

TEST(WindowQueueLimit, LiftingTheLimitOrDestroyingTheWindowEndsTheWait) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "lifted");
    Recorder recorder;
    HWND hwnd = CreateMessageWindow(record_proc, &recorder);
    SetQueueLimit(hwnd, 2);
    BoundedPoster poster(hwnd, 3);
    wait_for_queue(hwnd, 2, poster);
    EXPECT_FALSE(poster.done);
    if (destroy)
      DestroyWindow(hwnd);
    else
      SetQueueLimit(hwnd, 0);
    poster.thread.join();
    EXPECT_EQ(poster.all_posted, !destroy);  // the post that waited fails with the window
    if (!destroy) {
      EXPECT_EQ(QueuedMessageCount(hwnd), 3);
      DestroyWindow(hwnd);
    }
  }
}

TEST(WindowQueueLimit, TheOwnersOwnPostsNeverWait) {
  Recorder recorder;
  HWND hwnd = CreateMessageWindow(record_proc, &recorder);
  SetQueueLimit(hwnd, 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(PostMessage(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(QueuedMessageCount(hwnd), 3);
  EXPECT_FALSE(SetQueueLimit(nullptr, 1));
  DestroyWindow(hwnd);
}

TEST(WindowQueue, PumpingAllWindowsOfTheThreadKeepsThePostingOrderAcrossWindows) {
  Recorder recorder;
  HWND a = CreateMessageWindow(record_proc, &recorder);
  HWND b = CreateMessageWindow(record_proc, &recorder);
  PostMessage(b, WM_USER, 1, 0);
  PostMessage(a, WM_USER, 2, 0);
  PostMessage(b, WM_USER, 3, 0);
  EXPECT_EQ(PumpMessages(nullptr), 3);
  ASSERT_EQ(recorder.seen.size(), 3u);
  EXPECT_EQ(recorder.seen[0].hwnd, b);
  EXPECT_EQ(recorder.seen[1].hwnd, a);
  EXPECT_EQ(recorder.seen[2].wParam, 3u);
  DestroyWindow(a);
  DestroyWindow(b);
}

// Messages taken one at a time while more arrive: each window's taken half
// and what was posted to it since are weighed against the other window's.
TEST(WindowQueue, TakingOneAtATimeWhilePostsArriveKeepsThePostingOrderAcrossWindows) {
  Recorder recorder;
  HWND a = CreateMessageWindow(record_proc, &recorder);
  HWND b = CreateMessageWindow(record_proc, &recorder);
  const auto take_one = [] {
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr));
    DispatchMessage(&msg);
  };
  PostMessage(b, WM_USER, 1, 0);
  PostMessage(a, WM_USER, 2, 0);
  PostMessage(b, WM_USER, 3, 0);
  take_one();  // 1; a holds 2 taken, b holds 3 taken
  PostMessage(a, WM_USER, 4, 0);
  PostMessage(b, WM_USER, 5, 0);
  take_one();  // 2
  PostMessage(b, WM_USER, 6, 0);
  take_one();  // 3; b's taken half is empty, 5 and 6 posted
  PostMessage(a, WM_USER, 7, 0);
  EXPECT_EQ(PumpMessages(nullptr), 4);
  std::vector<WPARAM> order;
  for (const MSG& m : recorder.seen) order.push_back(m.wParam);
  EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(recorder.seen[3].hwnd, a);
  EXPECT_EQ(recorder.seen[4].hwnd, b);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(WindowQueue, DestroyedWindowIsNoWindowAndRefusesPostsAndItsHandleIsNotReused) {
  Recorder recorder;
  HWND old_handle = CreateMessageWindow(record_proc, &recorder);
  EXPECT_TRUE(DestroyWindow(old_handle));
  EXPECT_FALSE(IsWindow(old_handle));
  EXPECT_FALSE(PostMessage(old_handle, WM_USER, 0, 0));
  EXPECT_FALSE(DestroyWindow(old_handle));
  HWND fresh = CreateMessageWindow(record_proc, &recorder);
  EXPECT_NE(fresh, old_handle);
  EXPECT_FALSE(IsWindow(nullptr));
  EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
  DestroyWindow(fresh);
}

TEST(WindowQueue, GetMessageWaitsForAPostFromAnotherThreadAndTimesOutWithoutOne) {
  Recorder recorder;
  HWND hwnd = CreateMessageWindow(record_proc, &recorder);
  MSG msg;
  EXPECT_FALSE(GetMessage(&msg, hwnd, 20));
  // The post comes once this thread waits in GetMessage.
  std::thread poster([hwnd] {
    EXPECT_TRUE(greis_test::wait_until([] { return ThreadsWaitingForMessages() > 0; }));
    PostMessage(hwnd, WM_USER + 7, 0, 0);
  });
  EXPECT_TRUE(GetMessage(&msg, hwnd, 30000));
  EXPECT_EQ(msg.message, WM_USER + 7);
  poster.join();
  DestroyWindow(hwnd);
}

// Several threads post to two bounded windows of one owner, which takes
// with short and long waits and without waiting, in turn: every message
// arrives once, each poster's in the order it posted them (whichever window
// they went to, in a batch or not), and no queue ever holds more than its
// limit.
TEST(WindowQueue, ManyPostersToBoundedWindowsLoseDuplicateAndReorderNothing) {
  constexpr int kPosters = 3;
  constexpr int kEach = 20000;
  constexpr int kLimit = 16;
  Recorder recorder;
  HWND windows[2] = {CreateMessageWindow(record_proc, &recorder), CreateMessageWindow(record_proc, &recorder)};
  for (HWND w : windows) ASSERT_TRUE(SetQueueLimit(w, kLimit));
  std::vector<std::thread> posters;
  std::atomic<int> refused{0};
  // Poster 0 posts one by one, the others in batches: short ones, and ones
  // longer than a thread holds at once.
  const int batch_lengths[kPosters] = {1, 7, 1000};
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      const int length = batch_lengths[p];
      for (int start = 0; start < kEach; start += length) {
        std::unique_ptr<PostBatch> batch(length > 1 ? new PostBatch : nullptr);
        for (int i = start; i < start + length && i < kEach; ++i) {
          const WPARAM value = static_cast<WPARAM>(p) * kEach + static_cast<WPARAM>(i);
          if (!PostMessage(windows[(i / 3 + p) % 2], WM_USER, value, 0)) refused.fetch_add(1);
        }
      }
    });
  }
  std::vector<int> next(kPosters, 0);
  int received = 0, out_of_order = 0, over_limit = 0;
  MSG msg;
  for (int round = 0; received < kPosters * kEach; ++round) {
    const int way = round % 3;
    const bool got =
        way == 0 ? PeekMessage(&msg, nullptr) != FALSE : GetMessage(&msg, nullptr, way == 1 ? 1 : 200) != FALSE;
    for (HWND w : windows) over_limit += QueuedMessageCount(w) > kLimit ? 1 : 0;
    if (!got) continue;
    const int p = static_cast<int>(msg.wParam / kEach);
    const int i = static_cast<int>(msg.wParam % kEach);
    ASSERT_LT(p, kPosters);
    if (i != next[static_cast<std::size_t>(p)]) ++out_of_order;
    next[static_cast<std::size_t>(p)] = i + 1;
    ++received;
  }
  for (auto& t : posters) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(over_limit, 0);
  for (int p = 0; p < kPosters; ++p) EXPECT_EQ(next[static_cast<std::size_t>(p)], kEach) << p;
  EXPECT_FALSE(PeekMessage(&msg, nullptr));  // nothing twice
  for (HWND w : windows) DestroyWindow(w);
}

// Two threads post in turn, each to its own window, each waiting for the
// other's post before its next: the owner takes them in that order, across
// the two windows.
TEST(WindowQueue, PostsMadeOneAfterAnotherOnTwoThreadsArriveInThatOrder) {
  constexpr int kPosts = 20000;
  Recorder recorder;
  HWND windows[2] = {CreateMessageWindow(record_proc, &recorder), CreateMessageWindow(record_proc, &recorder)};
  std::atomic<int> turn{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < 2; ++p) {
    posters.emplace_back([&, p] {
      for (int k = p; k < kPosts; k += 2) {
        while (turn.load() != k) std::this_thread::yield();
        PostMessage(windows[p], WM_USER, static_cast<WPARAM>(k), 0);
        turn.store(k + 1);
      }
    });
  }
  int expected = 0, out_of_order = 0;
  MSG msg;
  while (expected < kPosts) {
    if (!GetMessage(&msg, nullptr, (expected % 2) != 0 ? 1 : 100)) continue;
    if (msg.wParam != static_cast<WPARAM>(expected) || msg.hwnd != windows[expected % 2]) ++out_of_order;
    ++expected;
  }
  for (auto& t : posters) t.join();
  EXPECT_EQ(out_of_order, 0);
  EXPECT_FALSE(PeekMessage(&msg, nullptr));
  for (HWND w : windows) DestroyWindow(w);
}

// A batch on another thread: its posts reach the owner when the batch ends,
// all of them, in the order they were made across two windows; a post to
// what is no window is refused at once, also inside a batch.
TEST(WindowQueue, ABatchsPostsArriveWhenItEndsInTheirOrder) {
  constexpr int kPosts = 300;  // more than a thread holds at once
  Recorder recorder;
  HWND windows[2] = {CreateMessageWindow(record_proc, &recorder), CreateMessageWindow(record_proc, &recorder)};
  std::atomic<bool> batch_ended{false};
  std::thread poster([&] {
    {
      const PostBatch batch;
      for (int i = 0; i < kPosts; ++i)
        EXPECT_TRUE(PostMessage(windows[(i / 5) % 2], WM_USER, static_cast<WPARAM>(i), 0));
      EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
      EXPECT_FALSE(PostMessage(reinterpret_cast<HWND>(0x3), WM_USER, 0, 0));
    }
    batch_ended = true;
  });
  // Once the batch has ended, everything is there without the poster doing
  // anything more.
  ASSERT_TRUE(greis_test::wait_until([&] { return batch_ended.load(); }));
  EXPECT_EQ(QueuedMessageCount(windows[0]) + QueuedMessageCount(windows[1]), kPosts);
  poster.join();
  EXPECT_EQ(PumpMessages(nullptr), kPosts);
  ASSERT_EQ(recorder.seen.size(), static_cast<std::size_t>(kPosts));
  for (int i = 0; i < kPosts; ++i) {
    const MSG& m = recorder.seen[static_cast<std::size_t>(i)];
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(i));
    EXPECT_EQ(m.hwnd, windows[(i / 5) % 2]) << i;
  }
  for (HWND w : windows) DestroyWindow(w);
}

// The queue as another thread sees it (a count on the holding thread would
// queue what it holds first).
int queued_seen_elsewhere(HWND hwnd) {
  int n = -1;
  std::thread([&] { n = QueuedMessageCount(hwnd); }).join();
  return n;
}

// What a thread holds is queued before it takes, sends or counts messages,
// or sleeps, so that it never waits on what it holds itself; a window
// destroyed meanwhile drops what was held for it, the other window keeps
// its messages.
TEST(WindowQueue, HeldPostsAreQueuedBeforeTheirThreadTakesSendsCountsOrSleeps) {
  Recorder recorder;
  HWND hwnd = CreateMessageWindow(record_proc, &recorder);
  MSG msg;
  {
    const PostBatch batch;
    PostMessage(hwnd, WM_USER, 1, 0);
    EXPECT_EQ(queued_seen_elsewhere(hwnd), 0);  // held
    EXPECT_TRUE(PeekMessage(&msg, hwnd));
    EXPECT_EQ(msg.wParam, 1u);
    PostMessage(hwnd, WM_USER, 2, 0);
    EXPECT_TRUE(GetMessage(&msg, hwnd, 0));
    EXPECT_EQ(msg.wParam, 2u);
    PostMessage(hwnd, WM_USER, 3, 0);
    EXPECT_EQ(QueuedMessageCount(hwnd), 1);
    PostMessage(hwnd, WM_USER, 4, 0);
    SendMessage(hwnd, WM_USER, 5, 0);  // handled at once; 4 is queued first
    EXPECT_EQ(queued_seen_elsewhere(hwnd), 2);
    PostMessage(hwnd, WM_USER, 6, 0);
    Sleep(0);
    EXPECT_EQ(queued_seen_elsewhere(hwnd), 3);
  }
  EXPECT_EQ(PumpMessages(hwnd), 3);
  ASSERT_EQ(recorder.seen.size(), 4u);
  const WPARAM order[] = {5, 3, 4, 6};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(recorder.seen[i].wParam, order[i]) << i;
  recorder.seen.clear();

  Recorder gone_recorder;  // sees only its WM_DESTROY
  HWND gone = CreateMessageWindow(record_proc, &gone_recorder);
  std::atomic<bool> held{false}, destroyed{false};
  std::thread poster([&] {
    const PostBatch batch;
    PostMessage(gone, WM_USER, 16, 0);
    PostMessage(hwnd, WM_USER, 17, 0);
    held = true;
    EXPECT_TRUE(greis_test::wait_until([&] { return destroyed.load(); }));
    EXPECT_FALSE(PostMessage(gone, WM_USER, 18, 0));
  });
  ASSERT_TRUE(greis_test::wait_until([&] { return held.load(); }));
  DestroyWindow(gone);
  destroyed = true;
  poster.join();
  EXPECT_EQ(PumpMessages(nullptr), 1);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].wParam, 17u);
  ASSERT_EQ(gone_recorder.seen.size(), 1u);
  EXPECT_EQ(gone_recorder.seen[0].message, static_cast<UINT>(WM_DESTROY));
  DestroyWindow(hwnd);
}

TEST(WindowTimer, WmTimerArrivesThroughTheQueueOnceEvenWhenSeveralPeriodsPass) {
  Recorder recorder;
  HWND hwnd = CreateMessageWindow(record_proc, &recorder);
  EXPECT_EQ(SetTimer(hwnd, 42, 35000), 42u);
  AdvanceTimerClock(35000 * 3 + 10);
  ASSERT_TRUE(PumpMessagesUntil(
      hwnd, [&] { return !recorder.seen.empty(); }, 5000));
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].message, WM_TIMER);
  EXPECT_EQ(recorder.seen[0].wParam, 42u);
  EXPECT_EQ(recorder.thread, std::this_thread::get_id());
  // Periodic: a further period brings another one.
  AdvanceTimerClock(35010);
  ASSERT_TRUE(PumpMessagesUntil(
      hwnd, [&] { return recorder.seen.size() == 2; }, 5000));
  EXPECT_TRUE(KillTimer(hwnd, 42));
  EXPECT_FALSE(KillTimer(hwnd, 42));
  DestroyWindow(hwnd);
}

TEST(WindowTimer, KillTimerDropsAQueuedTimerMessageAndTimerIdZeroOrNoWindowIsRefused) {
  Recorder recorder;
  HWND hwnd = CreateMessageWindow(record_proc, &recorder);
  SetTimer(hwnd, 7, 1000);
  AdvanceTimerClock(1010);
  ASSERT_TRUE(greis_test::wait_until([&] { return QueuedMessageCount(hwnd) > 0; }));
  ASSERT_EQ(QueuedMessageCount(hwnd), 1);
  EXPECT_TRUE(KillTimer(hwnd, 7));
  EXPECT_EQ(QueuedMessageCount(hwnd), 0);
  EXPECT_EQ(SetTimer(hwnd, 0, 10), 0u);
  DestroyWindow(hwnd);
  EXPECT_EQ(SetTimer(hwnd, 7, 10), 0u);
}

// The dialog resources of a test module.
const DialogControl kControls[] = {{1, "DEFPUSHBUTTON", "OK", 129, 7, 50, 14}};
const DialogTemplate kDialogs[] = {{4711, "TEST", 186, 95, "MS Sans Serif", 8, WS_POPUP | WS_CAPTION, kControls, 1}};
const ModuleResources kResources = {"test module", kDialogs, 1};

class TimerDialog : public CDialog {
 public:
  TimerDialog() : CDialog(4711, nullptr) {}
  void OnTimer(UINT_PTR id) override { timer_ids.push_back(id); }
  std::vector<UINT_PTR> timer_ids;
};

TEST(Dialog, ModelessCreateNeedsItsTemplateInTheResourceChain) {
  TimerDialog dialog;
  EXPECT_FALSE(dialog.Create(4711, nullptr));  // not chained yet
  AFX_EXTENSION_MODULE module;
  ASSERT_TRUE(AfxInitExtensionModule(module, &kResources));
  new CDynLinkLibrary(module);
  ASSERT_NE(AfxFindDialogTemplate(4711), nullptr);
  EXPECT_STREQ(AfxFindDialogTemplate(4711)->caption, "TEST");
  ASSERT_TRUE(dialog.Create(4711, nullptr));
  EXPECT_FALSE(dialog.Create(4711, nullptr));  // already exists
  EXPECT_EQ(CWnd::FromHandlePermanent(dialog.m_hWnd), &dialog);
  EXPECT_EQ(dialog.GetTemplate(), AfxFindDialogTemplate(4711));

  dialog.BeginModalState();
  EXPECT_FALSE(dialog.IsWindowEnabled());
  dialog.EndModalState();
  EXPECT_TRUE(dialog.IsWindowEnabled());

  dialog.SetTimer(9, 50);
  AdvanceTimerClock(60);
  ASSERT_TRUE(PumpMessagesUntil(
      dialog.m_hWnd, [&] { return !dialog.timer_ids.empty(); }, 5000));
  EXPECT_EQ(dialog.timer_ids[0], 9u);
  dialog.KillTimer(9);

  HWND hwnd = dialog.m_hWnd;
  EXPECT_TRUE(dialog.DestroyWindow());
  EXPECT_FALSE(IsWindow(hwnd));
  AfxTermExtensionModule(module);
  EXPECT_EQ(AfxFindDialogTemplate(4711), nullptr);
  EXPECT_FALSE(dialog.Create(4711, nullptr));
}

TEST(Dialog, WindowOfADestroyedDialogObjectIsGone) {
  HWND hwnd = nullptr;
  {
    AFX_EXTENSION_MODULE module;
    AfxInitExtensionModule(module, &kResources);
    new CDynLinkLibrary(module);
    TimerDialog dialog;
    ASSERT_TRUE(dialog.Create(4711));
    hwnd = dialog.m_hWnd;
    dialog.PostMessage(WM_TIMER, 3, 0);
    AfxTermExtensionModule(module);
  }
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(PumpMessages(nullptr), 0);
}

TEST(ExtensionModule, InitWithoutInstanceFails) {
  AFX_EXTENSION_MODULE module;
  EXPECT_FALSE(AfxInitExtensionModule(module, nullptr));
  EXPECT_FALSE(module.bInitialized);
}

struct EntryLog {
  static std::vector<std::string> calls;
};
std::vector<std::string> EntryLog::calls;

BOOL raw_ok(HINSTANCE, DWORD reason, void*) {
  EntryLog::calls.push_back("raw " + std::to_string(reason));
  return TRUE;
}
BOOL raw_fails(HINSTANCE, DWORD, void*) {
  EntryLog::calls.push_back("raw fails");
  return FALSE;
}
BOOL entry(HINSTANCE, DWORD reason, void*) {
  EntryLog::calls.push_back("entry " + std::to_string(reason));
  return TRUE;
}

TEST(ExtensionModule, EntryBindingRunsRawEntryThenAttachAndDetachAtTheEnd) {
  EntryLog::calls.clear();
  {
    ModuleEntryBinding binding(&kResources, raw_ok, entry);
    EXPECT_TRUE(binding.attached());
  }
  EXPECT_EQ(EntryLog::calls, (std::vector<std::string>{"raw 1", "entry 1", "entry 0"}));
  EntryLog::calls.clear();
  {
    ModuleEntryBinding binding(&kResources, raw_fails, entry);
    EXPECT_FALSE(binding.attached());
  }
  EXPECT_EQ(EntryLog::calls, (std::vector<std::string>{"raw fails"}));
}

TEST(Semaphore, CountsBetweenZeroAndItsMaximum) {
  CSemaphore semaphore(1, 1);
  EXPECT_TRUE(semaphore.Lock(0));
  EXPECT_FALSE(semaphore.Lock(10));
  EXPECT_TRUE(semaphore.Unlock());
  EXPECT_FALSE(semaphore.Unlock());
  EXPECT_EQ(semaphore.Count(), 1);
}

TEST(Semaphore, ExcludesConcurrentHolders) {
  CSemaphore semaphore(1, 1);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        semaphore.Lock();
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        inside.fetch_sub(1);
        semaphore.Unlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
}

// Lock calls that find no count sleep; giving the count back must wake one
// of them each time, whether it waits without limit or with a timeout.
TEST(Semaphore, SleepingLocksAreWokenWhenTheCountComesBack) {
  CSemaphore semaphore(1, 1);
  ASSERT_TRUE(semaphore.Lock(0));
  std::atomic<int> taken{0};
  std::thread unlimited([&] {
    if (semaphore.Lock()) {
      ++taken;
      semaphore.Unlock();
    }
  });
  std::thread limited([&] {
    if (semaphore.Lock(10000)) {
      ++taken;
      semaphore.Unlock();
    }
  });
  ASSERT_TRUE(greis_test::wait_until([&] { return semaphore.Sleepers() == 2; }))
      << semaphore.Sleepers() << " asleep, " << taken.load() << " taken";
  EXPECT_EQ(taken.load(), 0);
  EXPECT_TRUE(semaphore.Unlock());
  unlimited.join();
  limited.join();
  EXPECT_EQ(taken.load(), 2);
  EXPECT_EQ(semaphore.Count(), 1);
}

// Each holder keeps the count until every other thread that still wants it
// sleeps in Lock.
TEST(Semaphore, ExcludesHoldersThatKeepItLongEnoughForOthersToSleep) {
  constexpr int kThreads = 3;
  constexpr int kRounds = 40;
  CSemaphore semaphore(1, 1);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> rounds{0};
  std::atomic<int> unfinished{kThreads};  // threads before their last Unlock
  std::atomic<bool> timed_out{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(semaphore.Lock());
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        if (!greis_test::wait_until([&] { return semaphore.Sleepers() >= unfinished.load() - 1; })) timed_out = true;
        inside.fetch_sub(1);
        ++rounds;
        semaphore.Unlock();
      }
      --unfinished;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(timed_out.load()) << "a holder waited in vain for the others to sleep";
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(rounds.load(), kThreads * kRounds);
  EXPECT_EQ(semaphore.Count(), 1);
}

TEST(CStringValue, TextOperations) {
  CString s("Regency 3.1");
  EXPECT_EQ(s.GetLength(), 11);
  EXPECT_EQ(s.Left(7), "Regency");
  EXPECT_EQ(s.Left(40), "Regency 3.1");
  EXPECT_EQ(s.Left(-1), "");
  EXPECT_EQ(s.Mid(8), "3.1");
  EXPECT_EQ(s.Mid(20), "");
  EXPECT_EQ(s.Find("3."), 8);
  EXPECT_EQ(s.Find('x'), -1);
  CString f;
  f.Format("%s %d %.1f", "a", 7, 2.5);
  EXPECT_EQ(f, "a 7 2.5");
  CString n(static_cast<const char*>(nullptr));
  EXPECT_TRUE(n.IsEmpty());
  EXPECT_STREQ(static_cast<const char*>(CString("Javad ") + "X"), "Javad X");
}

std::atomic<DWORD> slept_total{0};
void counting_sleep(DWORD ms) { slept_total += ms; }

TEST(SleepService, AnInstalledHookReplacesTheRealSleep) {
  slept_total = 0;
  SleepHook previous = SetSleepHook(counting_sleep);
  Sleep(100000);
  Sleep(5);
  EXPECT_EQ(slept_total.load(), 100005u);
  SetSleepHook(previous);
}

class CountingApp : public CWinApp {
 public:
  CountingApp() : CWinApp("test") {}
};

TEST(ModuleState, TheApplicationObjectIsCurrentWhileItLives) {
  CWinApp* before = AfxGetApp();
  {
    CountingApp app;
    EXPECT_EQ(AfxGetModuleState()->m_pCurrentWinApp, &app);
    EXPECT_EQ(AfxGetApp(), &app);
  }
  EXPECT_EQ(AfxGetApp(), nullptr);
  (void)before;
}

}  // namespace
