#include "tools/greis-host/host_env.h"

#include "platform/window/win_services.h"

#include <cstring>

namespace greis_host {

HostApp::Count& HostApp::entry(const char* name) {
  if (name == nullptr) name = "";
  for (Count& c : counts_)
    if (c.name == name) return c;
  counts_.push_back(Count{name, 0, 0});
  return counts_.back();
}

void HostApp::ObjectCreated(int, const char* class_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++entry(class_name).created;
}

void HostApp::ObjectDestroyed(int, const char* class_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++entry(class_name).destroyed;
}

std::vector<HostApp::Count> HostApp::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

int HostInterMan::RegisterObject(int id, QzUnknown* object) {
  if (id == ID_JAVAD_COMPACT_FACTORY) factory_ = static_cast<QzDecoderFactory*>(object);
  return 0;
}

int HostInterMan::UnregisterObject(int id, QzUnknown* object) {
  if (id == ID_JAVAD_COMPACT_FACTORY && static_cast<QzUnknown*>(factory_) == object) factory_ = nullptr;
  return 0;
}

void ForwardingSink::OnReport(const ReportRecord& record) {
  if (window_ != nullptr) {
    auto* copy = new PostedReport(record);
    HWND to = router_ != nullptr ? router_(router_context_) : nullptr;
    if (PostMessage(to != nullptr ? to : window_, WM_HOST_REPORT, 0, reinterpret_cast<LPARAM>(copy))) return;
    delete copy;
  }
  if (fallback_ != nullptr) fallback_(record, context_);
}

}  // namespace greis_host
