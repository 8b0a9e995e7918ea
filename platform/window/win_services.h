// User-interface and kernel services of the window framework stand-in:
// windows with one message queue each, posted messages, timers, Sleep.
//
// Threads: a window belongs to the thread that created it. PostMessage may be
// called from any thread; the queue is emptied only by the owner thread when
// it pumps (PumpMessages / GetMessage + DispatchMessage). Timers deliver
// WM_TIMER through the same queue, so timer handlers run on the owner thread.
// A post takes the window's own lock, which the owner takes once per batch
// of messages, and wakes the owner only when it waits in GetMessage. Posts
// made inside a PostBatch are held by their thread and queued together.
#pragma once

#include "platform/window/win_types.h"

#include <functional>

// A window that is not a CWnd: messages go to proc(hwnd, msg, wp, lp, context).
// Owned by the calling thread.
HWND CreateMessageWindow(WNDPROC proc, void* context);

BOOL IsWindow(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);

// Queues the message; false when hwnd is not a window (or is being destroyed),
// or when the window's queue is closed. Callable from any thread.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// While a PostBatch lives on a thread, that thread's posts are held and
// queued together, in the order they were made, when the outermost batch
// ends: a delivery of bytes that yields many messages takes each window's
// lock, and looks at its owner, once per batch instead of once per message.
// A window's limit still holds for every message, at the time it is queued.
// What is held is queued before the thread sends, takes or counts messages,
// destroys a window or sleeps, and once many are held: a batch must not
// span a wait for another thread (input, a pause), so that nothing the host
// waits for stays held.
class PostBatch {
 public:
  PostBatch();
  ~PostBatch();
  PostBatch(const PostBatch&) = delete;
  PostBatch& operator=(const PostBatch&) = delete;
};
// Queues what the calling thread holds now.
void FlushPosts();

BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);

// Starts (or restarts) timer id of the window: every elapse milliseconds a
// WM_TIMER (wParam = id) is queued, at most one pending per timer. Returns id
// (0 when hwnd is not a window or id is 0).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void* unused = nullptr);
// Stops the timer and drops its pending WM_TIMER; false when there was none.
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Delivers the message to the window's handler at once, on the calling thread.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Takes the next queued message of hwnd (or, with hwnd null, of any window the
// calling thread owns) without waiting. Only the owner thread takes messages.
BOOL PeekMessage(MSG* msg, HWND hwnd);
// Same, waiting up to timeout_ms (INFINITE: without limit) for one. A wait
// of 2 ms or less is ended early only once 512 messages wait for a window
// (or a poster waits for room), else at its end with what has come: such a
// short wait is a pump's pause between batches, and waking it at every post
// would cost more than the message.
BOOL GetMessage(MSG* msg, HWND hwnd, DWORD timeout_ms = INFINITE);
// Threads waiting in GetMessage now.
int ThreadsWaitingForMessages();
// Ends the waits of the threads in GetMessage now, short ones included, so
// that they look at their queues at once: for a thread that is about to
// wait itself for what the owners do with the messages it posted.
void WakeMessageWaiters();
LRESULT DispatchMessage(const MSG* msg);

// Dispatches every message now queued for hwnd (null: for all windows of the
// calling thread); returns how many. Nothing happens on another thread.
int PumpMessages(HWND hwnd = nullptr);
// Pumps until done() answers true or timeout_ms elapses (waiting for messages
// in between); returns done().
bool PumpMessagesUntil(HWND hwnd, const std::function<bool()>& done, DWORD timeout_ms);

// Number of messages waiting in the window's queue (0 when not a window).
int QueuedMessageCount(HWND hwnd);
// Bounds the window's queue: a thread other than the window's owner that posts
// while limit messages are queued waits until the owner has taken one (or the
// limit is changed, or the window destroyed, when the post fails). 0: no
// bound (the default). The owner's own posts and timers never wait; an owner
// that stops taking messages while others may still post lifts the limit
// first. False when hwnd is not a window.
BOOL SetQueueLimit(HWND hwnd, int limit);

// Milliseconds. Tests may install their own sleep (e.g. to count the waits of
// a start-up dialogue or make them instant); null restores the real one.
void Sleep(DWORD milliseconds);
using SleepHook = void (*)(DWORD milliseconds);
SleepHook SetSleepHook(SleepHook hook);

// Timer clock: timers run on a monotonic clock plus an offset. Tests advance
// the offset to make a long timer due without waiting for it.
void AdvanceTimerClock(DWORD milliseconds);
