// What greis-host offers the module as its host: the application object with
// the block instance accounting, the host object with its interface manager
// (where the factory registers), the host target whose window receives the
// blocks, and the forwarding of the module's reports into that window's queue
// so that they reach the output in the order they happened.
#pragma once

#include "hostapi/ADataBlock.h"
#include "hostapi/host_interface.h"
#include "hostapi/host_target.h"
#include "platform/kernel/Error_Handler.h"
#include "platform/kernel/storage_cache.h"
#include "platform/window/app.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace greis_host {

// Window message carrying a copy of a report (lParam: PostedReport*).
constexpr UINT WM_HOST_REPORT = WM_APP + 0x201;

class HostApp : public CWinApp, public ARefCountMan {
 public:
  HostApp() : CWinApp("greis-host") {}
  void ObjectCreated(int, const char* class_name) override;
  void ObjectDestroyed(int, const char* class_name) override;

  struct Count {
    std::string name;
    long long created = 0;
    long long destroyed = 0;
  };
  // In the order the names were first seen.
  std::vector<Count> counts() const;

 private:
  // Every block's creation and destruction comes here: the counts are found
  // by the name's pointer (the module passes the same one for every object
  // of a class) without a lock, and only a name not seen before takes it.
  static constexpr int kMaxNames = 64;
  static constexpr std::size_t kCacheLine = 64;
  struct Entry {
    const char* key = nullptr;  // the pointer first seen with this name
    std::string name;
    // Blocks are made on the decoding thread and ended on the host's: each
    // count has a cache line of its own, so that the two threads do not take
    // one line from each other (and from the names read here) at every block.
    alignas(kCacheLine) std::atomic<long long> created{0};
    alignas(kCacheLine) std::atomic<long long> destroyed{0};
  };
  Entry* entry(const char* name);
  mutable std::mutex mutex_;
  std::atomic<int> count_{0};  // entries_[0, count_) are complete
  Entry entries_[kMaxNames];
  Entry overflow_;  // every further name, counted together
};

class HostInterMan : public QzInterMan {
 public:
  void* GetInterface(int) override { return nullptr; }
  int Release() override { return 0; }
  int RegisterObject(int id, QzUnknown* object) override;
  int UnregisterObject(int id, QzUnknown* object) override;
  QzDecoderFactory* factory() const { return factory_; }

 private:
  QzDecoderFactory* factory_ = nullptr;
};

class HostObject : public QzUnknown {
 public:
  void* GetInterface(int id) override { return id == ID_INTERFACE_MANAGER ? &manager_ : nullptr; }
  int Release() override { return 0; }
  HostInterMan& manager() { return manager_; }

 private:
  HostInterMan manager_;
};

class HostTarget : public QzHostTarget {
 public:
  explicit HostTarget(HWND window) : window_(window) {}
  const char* GetTargetName() override { return "greis-host"; }
  HWND GetWindow() override { return window_; }

 private:
  HWND window_;
};

// A report on its way to the host window: copied on the reporting thread,
// ended by the window's procedure; its storage is recycled.
struct PostedReport : ReportRecord, RecycledStorage<PostedReport> {
  // Copies what the record holds, not the unused rest of its texts.
  explicit PostedReport(const ReportRecord& record);
};

// Installed as the process-wide report sink: every report is copied and
// posted to the host window; when that is not possible (no window, or it is
// gone) the fallback handles it at once. Several stations' decoders report
// at the same time: the posting needs no lock, the fallback takes one.
class ForwardingSink : public ReportSink {
 public:
  using Fallback = void (*)(const ReportRecord& record, void* context);
  // Picks the window of the station a report belongs to (several stations
  // in one run); null: the sink's own window.
  using Router = HWND (*)(void* context);
  ForwardingSink(HWND window, Fallback fallback, void* context)
      : window_(window), fallback_(fallback), context_(context) {}
  void OnReport(const ReportRecord& record) override;
  bool TakesConcurrentReports() const override { return true; }
  void set_router(Router router, void* context) {
    router_ = router;
    router_context_ = context;
  }
  void detach() { window_.store(nullptr); }

 private:
  std::atomic<HWND> window_;
  std::mutex fallback_mutex_;
  Router router_ = nullptr;
  void* router_context_ = nullptr;
  Fallback fallback_;
  void* context_;
};

}  // namespace greis_host
