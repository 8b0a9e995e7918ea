// Captures the reports of a test: each class here installs itself as the
// report sink for its lifetime and restores the previous sink afterwards.
//
// - ReportCapture keeps the kernel's records as they are (fixed-size texts),
//   for the tests of the record itself:
//
//     ReportCapture reports;
//     ... run the code under test ...
//     ASSERT_EQ(reports.size(), 1u);
//     EXPECT_EQ(reports[0].message, 2006);
//
// - ReportLog keeps each report with its texts as strings, for the decoder
//   tests that compare whole reports:
//
//     ReportLog log;
//     ... run the code under test ...
//     ASSERT_EQ(log.reports.size(), 1u) << log.dump();
//     EXPECT_EQ(log.reports[0].line, 1031);
//
// - ReportSilence drops every report (the fuzz target, which looks at none).
#pragma once

#include "platform/kernel/Error_Handler.h"

#include <cstddef>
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

 private:
  ReportSink* previous_;
  mutable std::mutex mutex_;
  std::vector<ReportRecord> records_;
};

// A report with its texts as strings.
struct Report {
  std::string file;
  int line;
  int status;
  bool has_code;
  int code;
  int message;  // CST number, -1 for a literal text
  std::string text;
};

class ReportLog : public ReportSink {
 public:
  ReportLog() : previous_(SetReportSink(this)) {}
  ~ReportLog() override { SetReportSink(previous_); }
  ReportLog(const ReportLog&) = delete;
  ReportLog& operator=(const ReportLog&) = delete;

  void OnReport(const ReportRecord& r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports.push_back(Report{r.file, r.line, static_cast<int>(r.status), r.has_code, r.code, r.message, r.text});
  }

  // A copy taken under the lock, for tests in which another thread may still
  // report.
  std::vector<Report> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports.clear();
  }

  // Reports with this message number (CST) or, for message -1, this line.
  int count_message(int message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Report& r : reports) n += r.message == message ? 1 : 0;
    return n;
  }
  int count_line(int line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Report& r : reports) n += r.line == line ? 1 : 0;
    return n;
  }
  const Report* first_message(int message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Report& r : reports)
      if (r.message == message) return &r;
    return nullptr;
  }
  const Report* first_line(int line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Report& r : reports)
      if (r.line == line) return &r;
    return nullptr;
  }
  // One line per report, for failure messages.
  std::string dump() const {
    std::string s;
    for (const Report& r : all()) {
      s += r.file + ":" + std::to_string(r.line) + " st" + std::to_string(r.status) + " code" +
           (r.has_code ? std::to_string(r.code) : std::string("-")) + " msg" + std::to_string(r.message) + " " +
           r.text + "\n";
    }
    return s;
  }

  // Every report so far, in order; read it directly only while no other
  // thread reports.
  std::vector<Report> reports;

 private:
  mutable std::mutex mutex_;
  ReportSink* previous_;
};

class ReportSilence : public ReportSink {
 public:
  ReportSilence() : previous_(SetReportSink(this)) {}
  ~ReportSilence() override { SetReportSink(previous_); }
  ReportSilence(const ReportSilence&) = delete;
  ReportSilence& operator=(const ReportSilence&) = delete;

  void OnReport(const ReportRecord&) override {}

 private:
  ReportSink* previous_;
};

}  // namespace greis_test
