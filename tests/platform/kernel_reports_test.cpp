// Reports: the record every report hands to the sink, and the message table.
#include "platform/kernel/Error_Handler.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using greis_test::ReportCapture;

TEST(Reports, RecordCarriesSourceLineStatusCodeAndText) {
  ReportCapture reports;
  Error_Handler::Set("DECODE\\JAVAD_Base", 869).Print_Out(ST_ERROR, 37, "GetNBytes(..,%d) failed in %s", 2, "JAVAD");
  ASSERT_EQ(reports.size(), 1u);
  const ReportRecord r = reports[0];
  EXPECT_STREQ(r.file, "DECODE\\JAVAD_Base");
  EXPECT_EQ(r.line, 869);
  EXPECT_EQ(r.status, ST_ERROR);
  EXPECT_TRUE(r.has_code);
  EXPECT_EQ(r.code, 37);
  EXPECT_EQ(r.message, -1);  // a literal text, not from the table
  EXPECT_STREQ(r.text, "GetNBytes(..,2) failed in JAVAD");
}

TEST(Reports, FormWithoutCodeHasNoCode) {
  ReportCapture reports;
  Error_Handler handler;
  handler.Set("DECODE\\JAVAD_Base", 999);
  handler.Print_Out(ST_ERROR, "Receiving \"%s\"-Record twice for this epoch, epoch not valid!", "L1P-Code");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].has_code);
  EXPECT_EQ(reports[0].code, 0);
  EXPECT_EQ(reports[0].line, 999);
  EXPECT_STREQ(reports[0].text, "Receiving \"L1P-Code\"-Record twice for this epoch, epoch not valid!");
}

TEST(Reports, MessageNumberIsKnownFromTheTablePointer) {
  ReportCapture reports;
  Error_Handler::Set("DECODE\\DECODER", 1).Print_Text(ST_NOTICE, 0, CST(1314));
  // The same text copied elsewhere is not the table's pointer.
  char copy[256];
  std::strncpy(copy, CST(1314), sizeof copy - 1);
  copy[sizeof copy - 1] = '\0';
  Error_Handler::Set("DECODE\\DECODER", 2).Print_Out(ST_NOTICE, 0, "%s", copy);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].message, 1314);
  EXPECT_EQ(reports[1].message, -1);
  EXPECT_STREQ(reports[0].text, reports[1].text);
}

// A text without arguments is reported as it stands: a '%' in it is no
// conversion (read as a format it would read arguments that are not there).
TEST(Reports, TextWithoutArgumentsIsNeverReadAsAFormat) {
  ReportCapture reports;
  Error_Handler::Set("DECODE\\DECODER", 3).Print_Text(ST_WARNING, 48, "100% of %s and %d, %n");
  Error_Handler::Print_Text(ST_INFO, 0, nullptr);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_STREQ(reports[0].text, "100% of %s and %d, %n");
  EXPECT_EQ(reports[0].message, -1);
  EXPECT_EQ(reports[0].line, 3);
  EXPECT_TRUE(reports[0].has_code);
  EXPECT_EQ(reports[0].code, 48);
  EXPECT_STREQ(reports[1].text, "");
  EXPECT_EQ(reports[1].line, 0);
}

TEST(Reports, LocationIsUsedOnceAndThenForgotten) {
  ReportCapture reports;
  Error_Handler::Set("A", 5).Print_Out(ST_INFO, 0, "one");
  Error_Handler::Print_Out(ST_INFO, 0, "two");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_STREQ(reports[1].file, "");
  EXPECT_EQ(reports[1].line, 0);
}

TEST(Reports, LongTextIsCutNotOverrun) {
  ReportCapture reports;
  const std::string big(5000, 'x');
  Error_Handler::Set("A", 1).Print_Out(ST_INFO, 0, "%s", big.c_str());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(std::strlen(reports[0].text), static_cast<std::size_t>(ReportRecord::kTextSize - 1));
  const std::string long_file(400, 'f');
  Error_Handler::Set(long_file.c_str(), 1).Print_Out(ST_INFO, 0, "x");
  EXPECT_EQ(std::strlen(reports[1].file), static_cast<std::size_t>(ReportRecord::kFileSize - 1));
}

TEST(Reports, NullFormatGivesEmptyText) {
  ReportCapture reports;
  Error_Handler::Set("A", 1).Print_Out(ST_INFO, 0, static_cast<const char*>(nullptr));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_STREQ(reports[0].text, "");
}

TEST(Reports, SinkIsRestoredAndNullMeansDefault) {
  ReportSink* before = GetReportSink();
  {
    ReportCapture outer;
    {
      ReportCapture inner;
      Error_Handler::Print_Out(ST_INFO, 0, "inner");
      EXPECT_EQ(inner.size(), 1u);
    }
    Error_Handler::Print_Out(ST_INFO, 0, "outer");
    EXPECT_EQ(outer.size(), 1u);
    EXPECT_STREQ(outer[0].text, "outer");
  }
  EXPECT_EQ(GetReportSink(), before);
  ReportSink* prev = SetReportSink(nullptr);
  EXPECT_EQ(GetReportSink(), DefaultReportSink());
  SetReportSink(prev);
}

// Each thread's Set belongs to its own Print_Out; records never mix.
TEST(Reports, ThreadsKeepTheirOwnLocation) {
  ReportCapture reports;
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string file = "thread" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) Error_Handler::Set(file.c_str(), t * 1000 + i).Print_Out(ST_INFO, t, "%d", i);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const auto& r : reports.records()) {
    const int t = r.code;
    EXPECT_EQ(std::string(r.file), "thread" + std::to_string(t));
    EXPECT_EQ(std::to_string(r.line - t * 1000), std::string(r.text));
  }
}

// The text of a report is what snprintf makes of the same format and
// arguments, for the plain conversions and for those with flags, widths and
// other types, also where the text is cut at the record's size.
TEST(Reports, TextIsWhatPrintfMakesOfIt) {
  ReportCapture reports;
  const std::string long_text(ReportRecord::kTextSize + 10, 'y');
  char expected[ReportRecord::kTextSize];
  struct Case {
    std::string text;
    std::string want;
  };
  std::vector<Case> cases;
  auto add = [&](const std::string& want) { cases.push_back({reports[reports.size() - 1].text, want}); };
#define CASE(...)                                                       \
  Error_Handler::Set("A", __LINE__).Print_Out(ST_INFO, 0, __VA_ARGS__); \
  std::snprintf(expected, sizeof expected, __VA_ARGS__);                \
  add(expected)
  CASE("MessageFormat => 'JP'     <=> '%c%c'", 'J', 'P');
  CASE("%d %i %u %ld %lu %s %%", -2147483647 - 1, 42, 4294967295u, -9000000000L, 18000000000UL, "text");
  CASE("%5d|%-3u|%02X|%.3f|%x|%lld|%c", 7, 8u, 255, 1.5, 0xabcu, -5LL, 'z');
  CASE("%s and %d", long_text.c_str(), 5);
  CASE("%d%s", 12345, long_text.c_str());
#undef CASE
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].text, cases[i].want) << i;
}

// A sink that takes reports from several threads at once is called without
// the lock; once SetReportSink has replaced it, no thread is still inside it
// and every report went to one sink or the other, none twice.
TEST(Reports, ReplacingAConcurrentSinkWaitsForTheThreadsInsideIt) {
  class Concurrent : public ReportSink {
   public:
    void OnReport(const ReportRecord&) override {
      inside.fetch_add(1);
      if (closed.load()) late.fetch_add(1);
      std::this_thread::yield();
      calls.fetch_add(1);
      inside.fetch_sub(1);
    }
    bool TakesConcurrentReports() const override { return true; }
    std::atomic<int> inside{0}, calls{0}, late{0};
    std::atomic<bool> closed{false};
  };
  ReportCapture after;  // restored last: what comes after the swap lands here
  Concurrent first;
  ReportSink* previous = SetReportSink(&first);
  constexpr int kThreads = 4, kEach = 500;
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&started] {
      started.fetch_add(1);
      for (int i = 0; i < kEach; ++i) Error_Handler::Set("T", i).Print_Out(ST_INFO, 0, "%d", i);
    });
  }
  while (started.load() < kThreads || first.calls.load() < kThreads) std::this_thread::yield();
  SetReportSink(previous);
  first.closed.store(true);
  const int inside_after_swap = first.inside.load();
  for (auto& th : threads) th.join();
  EXPECT_EQ(inside_after_swap, 0);
  EXPECT_EQ(first.late.load(), 0);
  EXPECT_EQ(static_cast<std::size_t>(first.calls.load()) + after.size(), static_cast<std::size_t>(kThreads * kEach));
}

// The conversions of a printf format, each reduced to the size class of the
// argument it consumes: i (int-sized: d, i, u, x, X, o, c), l (long-sized),
// f (double), s (text). "%%" consumes nothing.
std::string conversions(const char* format) {
  std::string out;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0123456789.", *p)) ++p;
    bool is_long = false;
    while (*p == 'l' || *p == 'h') {
      is_long = is_long || *p == 'l';
      ++p;
    }
    if (!*p) {
      out += '?';
      break;
    }
    char cls = '?';
    if (std::strchr("diuxXoc", *p))
      cls = is_long ? 'l' : 'i';
    else if (std::strchr("fFeEgG", *p))
      cls = 'f';
    else if (*p == 's')
      cls = 's';
    out += cls;
  }
  return out;
}

// Every message number the decoder uses, with the arguments its callers pass
// in that order (size classes as above). 2022 takes the counter and a text
// that names the command (" (word)", or empty when the reply has no word).
struct MessageCase {
  int number;
  const char* args;
};
const MessageCase kMessageCases[] = {
    {160, ""},    {161, ""},         {164, "is"},   {166, "iis"},     {215, "i"},       {216, "s"},     {228, "si"},
    {239, "s"},   {264, "s"},        {267, ""},     {268, ""},        {273, "ii"},      {367, "isi"},   {415, "lsl"},
    {470, "ii"},  {471, "ll"},       {1309, "ii"},  {1310, "ii"},     {1311, "ii"},     {1314, ""},     {1315, ""},
    {2000, "il"}, {2001, "i"},       {2002, "si"},  {2003, "siiiii"}, {2004, "sii"},    {2005, "siii"}, {2006, "iis"},
    {2007, "s"},  {2008, "iiiiifs"}, {2009, "s"},   {2010, "s"},      {2011, "iiiiif"}, {2012, "fs"},   {2013, "si"},
    {2014, "si"}, {2015, "si"},      {2016, "sii"}, {2017, "ffs"},    {2018, "is"},     {2019, "is"},   {2020, "is"},
    {2021, "ls"}, {2022, "ls"},      {2023, "sss"}, {2024, "sss"},    {2027, "s"},      {2028, "s"},    {2188, "iis"},
};

TEST(MessageTable, ConversionsMatchTheArgumentsOfEveryMessage) {
  const char* unknown = CST(-12345);
  for (const auto& c : kMessageCases) {
    const char* text = CST(c.number);
    ASSERT_NE(text, nullptr) << c.number;
    EXPECT_NE(text, unknown) << "no text for message " << c.number;
    EXPECT_GT(std::strlen(text), 0u) << c.number;
    EXPECT_EQ(conversions(text), c.args) << "message " << c.number << ": " << text;
    EXPECT_EQ(CST_Number(text), c.number);
  }
}

TEST(MessageTable, TextsAreDistinctAndUnknownNumbersAreSafe) {
  const int* numbers = nullptr;
  const int n = CST_Numbers(&numbers);
  EXPECT_EQ(n, static_cast<int>(sizeof kMessageCases / sizeof kMessageCases[0]));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) EXPECT_STRNE(CST(numbers[i]), CST(numbers[j])) << numbers[i] << " " << numbers[j];
  // An unknown number gives a text without conversions, so any arguments are harmless.
  EXPECT_EQ(conversions(CST(9999)), "");
  EXPECT_EQ(CST_Number(CST(9999)), -1);
}

TEST(MessageTable, ReportedWithItsArguments) {
  ReportCapture reports;
  Error_Handler::Set("DECODE\\JAVAD_Base", 1247)
      .Print_Out(ST_ERROR, 47, CST(2008), 7, 3, 2021, 12, 5, 9.25, "End Time, Week/Sec");
  Error_Handler::Set("DECODE\\JAVAD_Base", 2996).Print_Out(ST_ERROR, 83, CST(2022), 0x1Ful, " (dm)");
  Error_Handler::Set("DECODE\\JAVAD_Base", 3006).Print_Out(ST_ERROR, 83, CST(2022), 0x1Ful, "");
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].message, 2008);
  EXPECT_STREQ(reports[0].text, "07.03.2021 12:05:09.250: epoch incomplete, missing: End Time, Week/Sec");
  EXPECT_STREQ(reports[1].text, "Receiver rejected command 001F (dm)");
  EXPECT_STREQ(reports[2].text, "Receiver rejected command 001F");
}

}  // namespace
