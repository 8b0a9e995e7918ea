/*
 * Counts block creations and destructions by class name, remembers the registered decoder factory,
 * and carries reports to a window queue. Counting is lock-free once a name is known by its
 * pointer. A report is copied for posting, and goes to the fallback on the reporting thread if it
 * cannot be posted.
 */
#include "tools/greis-host/host_env.h"

#include "platform/window/win_services.h"

#include <cstring>

namespace greis_host {

HostApp::Entry* HostApp::entry(const char* name) {
  if (name == nullptr) name = "";
  // Pairs with the release store below: entries under this count have their key and name fully
  // written.
  const int count = count_.load(std::memory_order_acquire);
  // The text is still compared (one pass, without measuring it first): a
  // pointer seen before may hold another name by now.
  for (int i = 0; i < count; ++i)
    if (entries_[i].key == name && std::strcmp(entries_[i].name.c_str(), name) == 0) return &entries_[i];
  // Another thread may have added the name since the scan, so it is searched again by text alone.
  // This also finds a known name that arrives under a different pointer.
  std::lock_guard<std::mutex> lock(mutex_);
  const int now = count_.load(std::memory_order_relaxed);
  for (int i = 0; i < now; ++i)
    if (entries_[i].name == name) return &entries_[i];
  if (now == kMaxNames) return &overflow_;
  entries_[now].key = name;
  entries_[now].name = name;
  count_.store(now + 1, std::memory_order_release);
  return &entries_[now];
}

void HostApp::ObjectCreated(int, const char* class_name) {
  entry(class_name)->created.fetch_add(1, std::memory_order_relaxed);
}

void HostApp::ObjectDestroyed(int, const char* class_name) {
  entry(class_name)->destroyed.fetch_add(1, std::memory_order_relaxed);
}

std::vector<HostApp::Count> HostApp::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Count> out;
  const int count = count_.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i)
    out.push_back(Count{entries_[i].name, entries_[i].created.load(), entries_[i].destroyed.load()});
  if (overflow_.created.load() != 0 || overflow_.destroyed.load() != 0)
    out.push_back(Count{"(other)", overflow_.created.load(), overflow_.destroyed.load()});
  return out;
}

int HostInterMan::RegisterObject(int id, QzUnknown* object) {
  if (id == ID_JAVAD_COMPACT_FACTORY) factory_ = static_cast<QzDecoderFactory*>(object);
  return 0;
}

int HostInterMan::UnregisterObject(int id, QzUnknown* object) {
  // Only the factory currently held is cleared; unregistering an earlier one leaves its successor
  // in place.
  if (id == ID_JAVAD_COMPACT_FACTORY && static_cast<QzUnknown*>(factory_) == object) factory_ = nullptr;
  return 0;
}

PostedReport::PostedReport(const ReportRecord& record) {
  // Stops at the terminator or one short of the array, leaving room for the final zero.
  const std::size_t file_length = strnlen(record.file, sizeof file - 1);
  std::memcpy(file, record.file, file_length);
  file[file_length] = '\0';
  line = record.line;
  status = record.status;
  has_code = record.has_code;
  code = record.code;
  message = record.message;
  const std::size_t text_length = strnlen(record.text, sizeof text - 1);
  std::memcpy(text, record.text, text_length);
  text[text_length] = '\0';
}

void ForwardingSink::OnReport(const ReportRecord& record) {
  const HWND window = window_.load();
  if (window != nullptr) {
    auto* copy = new PostedReport(record);
    // A null route falls back to the sink's own window; after detach() the router is not asked at
    // all.
    HWND to = router_ != nullptr ? router_(router_context_) : nullptr;
    // Once posted, the copy belongs to the receiver of the message; on failure it is still owned
    // here and deleted.
    if (PostMessage(to != nullptr ? to : window, WM_HOST_REPORT, 0, reinterpret_cast<LPARAM>(copy))) return;
    delete copy;
  }
  if (fallback_ != nullptr) {
    std::lock_guard<std::mutex> lock(fallback_mutex_);
    fallback_(record, context_);
  }
}

}  // namespace greis_host
