// Captures the reports of a test: installs a report sink for its lifetime
// and restores the previous sink afterwards.
//
//   ReportCapture reports;
//   ... run the code under test ...
//   ASSERT_EQ(reports.size(), 1u);
//   EXPECT_EQ(reports[0].message, 2006);
#pragma once

#include "platform/kernel/Error_Handler.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace greis_test {

class ReportCapture : public ReportSink {
 public:
  ReportCapture() : previous_(SetReportSink(this)) {}
  ~ReportCapture() override { SetReportSink(previous_); }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  void OnReport(const ReportRecord& record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
  }
  bool empty() const { return size() == 0; }
  // A copy of record i (records may arrive from other threads meanwhile).
  ReportRecord operator[](std::size_t i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.at(i);
  }
  std::vector<ReportRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // Reports carrying message number n.
  std::size_t count_message(int n) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t k = 0;
    for (const auto& r : records_) k += r.message == n ? 1 : 0;
    return k;
  }
  // Reports whose text contains the given text.
  std::size_t count_text(const char* text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t k = 0;
    for (const auto& r : records_) k += std::strstr(r.text, text) ? 1 : 0;
    return k;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }
  // One line per report, for failure messages.
  std::string dump() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& r : records_) {
      out += r.file;
      out += ':' + std::to_string(r.line) + " status " + std::to_string(static_cast<int>(r.status));
      out += r.has_code ? " code " + std::to_string(r.code) : std::string(" no code");
      out += " msg " + std::to_string(r.message) + ": " + r.text + '\n';
    }
    return out;
  }

 private:
  ReportSink* previous_;
  mutable std::mutex mutex_;
  std::vector<ReportRecord> records_;
};

}  // namespace greis_test
