// Reports of the decoder and its kernel: Error_Handler, the numbered message
// texts (CST) and the one process-wide report sink every report reaches.
//
//   Error_Handler::Set(__FILE__, __LINE__).Print_Out(ST_ERROR, 47, CST(1309), sat, i);
//   handler.Set("DECODE\\DECODER", 412);  handler.Print_Out(ST_NOTICE, 0, CST(1314));
//
// Set records the source and line for the next Print_Out of the calling thread
// (so both forms above work and threads never mix their locations). Print_Out
// formats the text with vsnprintf into a bounded buffer and hands one
// ReportRecord to the sink. When the format is a pointer that CST returned,
// the record carries that message number.
#pragma once

#include "platform/kernel/Object.h"

#include <cstdarg>

#if defined(__GNUC__)
#define GREIS_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define GREIS_PRINTF_FORMAT(fmt_index, first_arg)
#endif

// One report, as the sink receives it. Fixed-size fields: making a record
// allocates nothing.
struct ReportRecord {
  static constexpr int kFileSize = 128;
  static constexpr int kTextSize = 1024;

  char file[kFileSize];  // source file as given to Set ("" when Set was not called)
  int line;              // line as given to Set (0 when Set was not called)
  Enum_Status status;
  bool has_code;         // false for the Print_Out form without a code
  Err_Code code;         // 0 when has_code is false
  int message;           // message number when the format came from CST, else -1
  char text[kTextSize];  // the formatted text (cut to kTextSize - 1 characters)
};

// Receiver of every report in the process. Called under the sink lock: calls
// never overlap, whatever thread reports, unless the sink says it takes
// calls from several threads at once (then it is called without the lock).
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void OnReport(const ReportRecord& record) = 0;
  // True: OnReport may run on several threads at the same time.
  virtual bool TakesConcurrentReports() const { return false; }
};

// Installs sink as the process-wide report sink and returns the previous one;
// once it returns, no other thread is still inside the previous sink.
// Null restores the default sink, which prints each report as one line to stderr.
ReportSink* SetReportSink(ReportSink* sink);
ReportSink* GetReportSink();
// The default sink (stderr), e.g. to forward to it from another sink.
ReportSink* DefaultReportSink();

// Text of message n of the kernel's message table. Unknown numbers give a
// text without conversions naming no number.
const char* CST(int n);
// The message number of a pointer returned by CST, or -1 for any other text.
int CST_Number(const char* format);
// Every message number the table holds, ascending; returns the count.
int CST_Numbers(const int** numbers);

class Error_Handler {
 public:
  Error_Handler() = default;

  // Records source file and line for the next Print_Out on this thread.
  static Error_Handler& Set(const char* file, int line);

  static void Print_Out(Enum_Status status, Err_Code code, const char* format, ...) GREIS_PRINTF_FORMAT(3, 4);
  // The form without a code.
  static void Print_Out(Enum_Status status, const char* format, ...) GREIS_PRINTF_FORMAT(2, 3);

  static void VPrint_Out(Enum_Status status, bool has_code, Err_Code code, const char* format, va_list args);

  // A text that takes no arguments, such as a message text of CST without
  // conversions: reported as it stands, never read as a format (a '%' in it
  // stays a '%'), with its message number when CST gave it.
  static void Print_Text(Enum_Status status, Err_Code code, const char* text);
};
