#include "platform/kernel/Error_Handler.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// The kernel's message table. Each text's conversions match, in type and
// order, the arguments its callers pass (given after each entry).
struct Message {
  int number;
  const char* text;
};

const Message kMessages[] = {
    {160, "GLONASS ephemeris"},                                                 // (none)
    {161, "GLONASS almanac"},                                                   // (none)
    {164, "Orbit slot %d out of range in %s"},                                  // int slot, text
    {166, "Frequency channel %d of orbit slot %d out of range in %s"},          // int, int, text
    {215, "Invalid record framing state %d"},                                   // int state
    {216, "%s: searching the receiver's serial rate"},                          // name
    {228, "%s: receiver answers at %u baud"},                                   // name, unsigned speed
    {239, "No epoch time yet, %s dropped"},                                     // text
    {264, "GPS-UTC offset not known yet, %s taken with offset 0"},              // text
    {267, "GLONASS ephemeris reference time moved to the following day"},       // (none)
    {268, "GLONASS ephemeris reference time moved to the previous day"},        // (none)
    {273, "Leap second: GPS-UTC offset changes from %u s to %u s"},             // unsigned, unsigned
    {367, "Serial rate %u not supported by %s, using %u"},                      // unsigned, name, unsigned
    {415, "Serial rate %lu not supported by %s, staying at %lu"},               // ulong, name, ulong
    {470, "Almanac PRN %d out of range 1..32, almanac of PRN %d dropped"},      // int, int
    {471, "Almanac week %lu before week 900, almanac of week %lu dropped"},     // ulong, ulong
    {1309, "Code value out of range for satellite %d (slot %d), set to 0"},     // int sat, int slot
    {1310, "Phase value out of range for satellite %d (slot %d), set to 0"},    // int sat, int slot
    {1311, "Doppler value out of range for satellite %d (slot %d), set to 0"},  // int sat, int slot
    {1314, "Decoder now serves a rover (moving) receiver"},                     // (none)
    {1315, "Decoder now serves a static receiver"},                             // (none)
    {2000, "Trying serial rate %d: %lu baud"},                                  // int index, ulong rate
    {2001, "Serial rate set to %u baud"},                                       // unsigned speed
    {2002, "%s: no answer from the receiver at %u baud"},                       // name, unsigned speed
    {2003, "\"%s\": %u data sets of %u bytes and %u bytes make %u bytes, but the length is %u"},
    // text, unsigned n, unsigned set size, unsigned base size, unsigned expected, unsigned length
    {2004, "\"%s\": at most %u bytes expected, but the length is %u"},  // text, unsigned, unsigned
    {2005, "%s: invalid length character '%c' (%d, 0x%02X)"},           // name, int c, int c, int c
    {2006, "Checksum error: computed %02X, received %02X in \"%s\""},   // int, int, text
    {2007, "\"%s\" record could not be decoded"},                       // text
    {2008, "%02d.%02d.%04d %02d:%02d:%06.3f: epoch incomplete, missing: %s"},
    // int day, int month, int year, int hour, int minute, double seconds, text
    {2009, "\"%s\": not every GLONASS satellite has an orbit slot, GLONASS dropped"},  // text
    {2010, "\"%s\": no valid receiver time yet, record dropped"},                      // text
    {2011, "%02d.%02d.%04d %02d:%02d:%06.3f: receiver reports no position solution"},
    // int day, int month, int year, int hour, int minute, double seconds
    {2012, "Time of day %.3f s out of range in \"%s\""},                 // double, text
    {2013, "%s of orbit slot %d: satellite unhealthy, dropped"},         // text, int slot
    {2014, "%s of orbit slot %d: ephemeris not valid, dropped"},         // text, int slot
    {2015, "%s of orbit slot %d: satellite marked unusable, dropped"},   // text, int slot
    {2016, "\"%s\": length %u exceeds the receive buffer of %d bytes"},  // text, unsigned, int
    {2017, "Time of day went back from %.3f s to %.3f s in \"%s\": next day assumed"},
    // double, double, text
    {2018, "Year %d out of range in \"%s\""},                     // int, text
    {2019, "Month %d out of range in \"%s\""},                    // int, text
    {2020, "Day %d out of range in \"%s\""},                      // int, text
    {2021, "GPS week %lu before week 900 in \"%s\""},             // ulong week, text
    {2022, "Receiver rejected command %04lX%s"},                  // ulong counter, text (" (word)" or "")
    {2023, "%s: %s = %s"},                                        // text, text, text
    {2024, "%s: reply without identifier at \"%s\": %s"},         // text, text, text
    {2027, "%s: receiver answers"},                               // name
    {2028, "%s: no answer from the receiver"},                    // name
    {2188, "%u data sets, but %u satellites listed, in \"%s\""},  // unsigned, unsigned, text
};

constexpr int kMessageCount = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);
const char kUnknownMessage[] = "Unknown kernel message";

int message_numbers[kMessageCount];
std::once_flag numbers_once;

struct PendingLocation {
  char file[ReportRecord::kFileSize];
  int line;
  bool set;
};
// In the static thread-local block (the library has one there anyway, for
// the window functions): one load per access instead of a call of the
// dynamic loader, four times per report.
thread_local PendingLocation pending __attribute__((tls_model("initial-exec"))) = {{0}, 0, false};
thread_local Error_Handler thread_handler __attribute__((tls_model("initial-exec")));

const char* status_name(Enum_Status s) {
  switch (s) {
    case ST_INFO:
      return "INFO";
    case ST_NOTICE:
      return "NOTICE";
    case ST_WARNING:
      return "WARNING";
    case ST_ERROR:
      return "ERROR";
    case ST_CRITICAL:
      return "CRITICAL";
  }
  return "STATUS?";
}

class StderrSink : public ReportSink {
 public:
  void OnReport(const ReportRecord& r) override {
    char code[24] = "";
    if (r.has_code) std::snprintf(code, sizeof code, " [%d]", r.code);
    char number[24] = "";
    if (r.message >= 0) std::snprintf(number, sizeof number, " #%d", r.message);
    std::fprintf(stderr, "%s(%d): %s%s%s: %s\n", r.file, r.line, status_name(r.status), code, number, r.text);
  }
};

StderrSink default_sink;
std::atomic<ReportSink*> current_sink{&default_sink};
std::recursive_mutex sink_mutex;
// Reports being handed to a sink, on all threads and on this one, counted
// by the phase they started in: a new sink starts a new phase, and
// SetReportSink returns once the reports of the phase before are done
// (reports that keep coming meanwhile go to the new sink and do not hold it
// up).
std::atomic<int> phase{0};
std::atomic<int> delivering[2] = {{0}, {0}};
thread_local int delivering_here[2] __attribute__((tls_model("initial-exec"))) = {0, 0};

}  // namespace

ReportSink* SetReportSink(ReportSink* sink) {
  std::lock_guard<std::recursive_mutex> lock(sink_mutex);
  ReportSink* previous = current_sink.exchange(sink ? sink : &default_sink);
  const int before = phase.fetch_xor(1);
  while (delivering[before].load() > delivering_here[before]) std::this_thread::yield();
  return previous;
}

ReportSink* GetReportSink() { return current_sink.load(); }

ReportSink* DefaultReportSink() { return &default_sink; }

const char* CST(int n) {
  for (const Message& m : kMessages)
    if (m.number == n) return m.text;
  return kUnknownMessage;
}

// The lowest and highest address of the table's texts: most formats that are
// not from the table (a module's own texts) lie outside and need no search.
struct TextRange {
  const char* low;
  const char* high;
};
TextRange text_range() {
  TextRange r{kMessages[0].text, kMessages[0].text};
  for (const Message& m : kMessages) {
    if (std::less<const char*>()(m.text, r.low)) r.low = m.text;
    if (std::less<const char*>()(r.high, m.text)) r.high = m.text;
  }
  return r;
}

int CST_Number(const char* format) {
  static const TextRange range = text_range();
  if (!format || std::less<const char*>()(format, range.low) || std::less<const char*>()(range.high, format)) return -1;
  for (const Message& m : kMessages)
    if (m.text == format) return m.number;
  return -1;
}

int CST_Numbers(const int** numbers) {
  std::call_once(numbers_once, [] {
    for (int i = 0; i < kMessageCount; ++i) message_numbers[i] = kMessages[i].number;
  });
  if (numbers) *numbers = message_numbers;
  return kMessageCount;
}

Error_Handler& Error_Handler::Set(const char* file, int line) {
  if (file) {
    std::strncpy(pending.file, file, sizeof pending.file - 1);
    pending.file[sizeof pending.file - 1] = '\0';
  } else {
    pending.file[0] = '\0';
  }
  pending.line = line;
  pending.set = true;
  return thread_handler;
}

void Error_Handler::Print_Out(Enum_Status status, Err_Code code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrint_Out(status, true, code, format, args);
  va_end(args);
}

void Error_Handler::Print_Out(Enum_Status status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrint_Out(status, false, 0, format, args);
  va_end(args);
}

namespace {

// A record with the location set for this report (then forgotten), its
// status, code and message number; the text is the caller's to fill.
ReportRecord start_record(Enum_Status status, bool has_code, Err_Code code, const char* format) {
  ReportRecord r;
  if (pending.set) {
    std::memcpy(r.file, pending.file, sizeof r.file);
    r.line = pending.line;
  } else {
    r.file[0] = '\0';
    r.line = 0;
  }
  pending.set = false;
  r.status = status;
  r.has_code = has_code;
  r.code = has_code ? code : 0;
  r.message = CST_Number(format);
  return r;
}

void deliver(const ReportRecord& r) {
  // Counted before the sink is read (all sequentially consistent): a
  // SetReportSink that finds this phase's count 0 swapped the sink before
  // this report reads it. A sink that wants the lock is called under it,
  // uncounted: SetReportSink holds the lock while it waits.
  const int now = phase.load();
  delivering[now].fetch_add(1);
  ++delivering_here[now];
  ReportSink* sink = current_sink.load();
  const bool concurrent = sink->TakesConcurrentReports();
  if (concurrent) sink->OnReport(r);
  --delivering_here[now];
  delivering[now].fetch_sub(1);
  if (!concurrent) {
    std::lock_guard<std::recursive_mutex> lock(sink_mutex);
    current_sink.load()->OnReport(r);
  }
}

// The conversions the short formatter writes itself: c, d, i, u, s, each
// with an optional l, and %%, without flags, width or precision. Every other
// format goes to vsnprintf, with the same text as the result.
bool short_format(const char* format) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    if (*p == 'l') ++p;
    if (*p != 'c' && *p != 'd' && *p != 'i' && *p != 'u' && *p != 's') return false;
    if (*p == 'c' && p[-1] == 'l') return false;  // a wide character
    if (*p == 's' && p[-1] == 'l') return false;  // a wide text
  }
  return true;
}

// Writes format with its arguments into out (size bytes, always ended with
// '\0'), cut where vsnprintf would cut it; only for short_format's formats.
void write_short(char* out, std::size_t size, const char* format, va_list args) {
  std::size_t n = 0;
  const std::size_t last = size - 1;
  auto put = [&](const char* text, std::size_t length) {
    const std::size_t room = last - n;
    const std::size_t k = length < room ? length : room;
    std::memcpy(out + n, text, k);
    n += k;
  };
  for (const char* p = format; *p != '\0' && n < last; ++p) {
    if (*p != '%') {
      const char* end = std::strchr(p, '%');
      const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
      put(p, length);
      p += length - 1;
      continue;
    }
    ++p;
    bool is_long = false;
    if (*p == 'l') {
      is_long = true;
      ++p;
    }
    char number[24];
    std::to_chars_result written{number, std::errc()};
    switch (*p) {
      case '%':
        put("%", 1);
        break;
      case 'c': {
        const char c = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
        put(&c, 1);
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        put(text, std::strlen(text));
        break;
      }
      case 'u':
        written = is_long ? std::to_chars(number, number + sizeof number, va_arg(args, unsigned long))
                          : std::to_chars(number, number + sizeof number, va_arg(args, unsigned));
        put(number, static_cast<std::size_t>(written.ptr - number));
        break;
      default:  // d, i
        written = is_long ? std::to_chars(number, number + sizeof number, va_arg(args, long))
                          : std::to_chars(number, number + sizeof number, va_arg(args, int));
        put(number, static_cast<std::size_t>(written.ptr - number));
        break;
    }
  }
  out[n] = '\0';
}

}  // namespace

void Error_Handler::VPrint_Out(Enum_Status status, bool has_code, Err_Code code, const char* format, va_list args) {
  ReportRecord r = start_record(status, has_code, code, format);
  if (format && short_format(format)) {
    write_short(r.text, sizeof r.text, format, args);
  } else if (format) {
    const int n = std::vsnprintf(r.text, sizeof r.text, format, args);
    if (n < 0) r.text[0] = '\0';
  } else {
    r.text[0] = '\0';
  }
  deliver(r);
}

void Error_Handler::Print_Text(Enum_Status status, Err_Code code, const char* text) {
  ReportRecord r = start_record(status, true, code, text);
  const std::size_t length = text != nullptr ? strnlen(text, sizeof r.text - 1) : 0;
  if (length > 0) std::memcpy(r.text, text, length);
  r.text[length] = '\0';
  deliver(r);
}
