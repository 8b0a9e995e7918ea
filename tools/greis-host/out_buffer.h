// Buffered standard output with the small JSON vocabulary the host prints.
// Doubles are written in their shortest form that reads back to the same
// double; texts are escaped so that every line is valid JSON whatever bytes a
// report carries (bytes above 127 are written as \u00XX).
#pragma once

#include "tools/greis-host/shortest_double.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace greis_host {

// Writers into a stretch of the buffer taken with OutBuffer::reserve: each
// writes at p and answers the end of what it wrote. A number takes at most
// kNumberRoom bytes (the ones after its end are scratch).
constexpr std::size_t kNumberRoom = kShortestRoom;

template <std::size_t N>
inline char* put_text(char* p, const char (&s)[N]) {
  std::memcpy(p, s, N - 1);
  return p + (N - 1);
}

// ,"key": for a key that follows others in its object.
template <std::size_t N>
inline char* put_key(char* p, const char (&k)[N]) {
  static_assert(N < 60, "keys are short");
  p[0] = ',';
  p[1] = '"';
  std::memcpy(p + 2, k, N - 1);
  p[N + 1] = '"';
  p[N + 2] = ':';
  return p + N + 3;
}

namespace out_detail {

// The text of each number below 1000: its digits, then their count.
constexpr int kSmallNumbers = 1000;
struct SmallNumber {
  char bytes[4];
};
struct SmallNumbers {
  SmallNumber n[kSmallNumbers];
};
constexpr SmallNumbers small_numbers() {
  SmallNumbers t{};
  for (int v = 0; v < kSmallNumbers; ++v) {
    const int count = v >= 100 ? 3 : v >= 10 ? 2 : 1;
    int rest = v;
    for (int i = count - 1; i >= 0; --i) {
      t.n[v].bytes[i] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    t.n[v].bytes[3] = static_cast<char>(count);
  }
  return t;
}
constexpr SmallNumbers kSmall = small_numbers();
// The three digits of each number below 1000, leading zeros included (the
// fourth byte is scratch).
constexpr SmallNumbers three_digits() {
  SmallNumbers t{};
  for (int v = 0; v < kSmallNumbers; ++v) {
    t.n[v].bytes[0] = static_cast<char>('0' + v / 100);
    t.n[v].bytes[1] = static_cast<char>('0' + v / 10 % 10);
    t.n[v].bytes[2] = static_cast<char>('0' + v % 10);
  }
  return t;
}
constexpr SmallNumbers kThreeDigits = three_digits();

}  // namespace out_detail

inline char* put_integer(char* p, long long v) {
  // Most integers of an epoch (flags, channels, loss of lock, angles,
  // signal-to-noise) have up to three digits: their text is looked up (the
  // byte after the digits is scratch). Up to six digits (weeks, seconds of
  // a day, report lines and numbers) and the negative ones (an azimuth of
  // -1) are two lookups.
  constexpr long long kTwoLookups = 1000000;
  if (v > -kTwoLookups && v < kTwoLookups) {
    *p = '-';
    p += v < 0 ? 1 : 0;
    const long long magnitude = v < 0 ? -v : v;
    const long long high = magnitude / out_detail::kSmallNumbers;
    if (high == 0) {
      const out_detail::SmallNumber& text = out_detail::kSmall.n[magnitude];
      std::memcpy(p, text.bytes, sizeof text.bytes);
      return p + text.bytes[3];
    }
    const out_detail::SmallNumber& first = out_detail::kSmall.n[high];
    std::memcpy(p, first.bytes, sizeof first.bytes);
    p += first.bytes[3];
    std::memcpy(p, out_detail::kThreeDigits.n[magnitude % out_detail::kSmallNumbers].bytes, sizeof first.bytes);
    return p + 3;
  }
  return std::to_chars(p, p + kNumberRoom, v).ptr;
}

inline char* put_number(char* p, double v) {
  // Signals a receiver did not track read as 0: a good share of an epoch.
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if (bits == 0) {
    *p = '0';
    return p + 1;
  }
  // Whole numbers up to 10^15 (counts, angles, signal-to-noise, most epoch
  // seconds) are written as integers. Those from 1 to 2^50 are told by their
  // bits: no 1 below the binary point.
  constexpr long long kLargestInteger = 1000000000000000;  // 10^15
  constexpr int kExponentBias = 1023, kFractionBits = 52, kIntegerBits = 50;
  const int exponent = static_cast<int>((bits >> kFractionBits) & 0x7FF) - kExponentBias;
  if (exponent >= 0 && exponent < kIntegerBits) {
    const std::uint64_t m = (bits & ((std::uint64_t{1} << kFractionBits) - 1)) | std::uint64_t{1} << kFractionBits;
    const int below_point = kFractionBits - exponent;
    if ((m & ((std::uint64_t{1} << below_point) - 1)) == 0 && (m >> below_point) <= kLargestInteger) {
      *p = '-';
      return put_integer(p + (bits >> 63), static_cast<long long>(m >> below_point));
    }
  }
  // Most measurements (ranges, phases, Doppler) take the quick exact path.
  if (char* end = shortest_fixed(p, v)) return end;
  if (v != v || v - v != 0.0) return put_text(p, "null");  // NaN or infinity: JSON has no such number
  if (v >= -1e15 && v <= 1e15 && v == static_cast<double>(static_cast<long long>(v)) && (v != 0.0 || !std::signbit(v)))
    return put_integer(p, static_cast<long long>(v));
  return std::to_chars(p, p + kNumberRoom, v).ptr;
}

// put_number of a value that is whole as a rule (an angle in whole degrees):
// the whole ones of up to six digits written at once, the others by
// put_number (which such a call site would take as a call, long for what it
// has inline).
inline char* put_mostly_whole(char* p, double v) {
  constexpr double kSixDigits = 1e6;
  if (v > -kSixDigits && v < kSixDigits) {
    const auto whole = static_cast<long long>(v);
    // -0 is left to put_number: it writes its sign.
    if (static_cast<double>(whole) == v && (whole != 0 || !std::signbit(v))) return put_integer(p, whole);
  }
  return put_number(p, v);
}

// printf's "%.Nf" of v (N = decimals, 0 .. 6), exactly: the double's own
// value rounded to N decimals, halfway cases to even, the sign of a negative
// value (or of -0) kept also where it rounds to 0. Answers nullptr for what
// is left to printf (|v| of 10^12 and above, NaN, infinities). Writes at
// most kNumberRoom bytes.
constexpr int kMostFixedDecimals = 6;
inline char* put_fixed(char* p, double v, int decimals) {
  constexpr double kLargest = 1e12;  // times 10^6 still below 2^63
  if (!(std::fabs(v) < kLargest) || decimals < 0 || decimals > kMostFixedDecimals) return nullptr;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if (bits >> 63) *p++ = '-';
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (biased != 0 ? std::uint64_t{1} << 52 : 0);
  const int e = (biased != 0 ? biased : 1) - 1075;  // |v| = m * 2^e
  const std::uint64_t scale = shortest_detail::kPow10[decimals];
  std::uint64_t q;  // |v| * 10^decimals, rounded
  if (e >= 0) {
    return nullptr;  // not below 10^12 < 2^52
  } else if (e <= -120) {
    q = 0;  // far below half a unit of the last decimal
  } else {
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(m) * scale;
    const int shift = -e;
    const Wide whole = product >> shift;
    const Wide rest = product - (whole << shift);
    const Wide half = static_cast<Wide>(1) << (shift - 1);
    q = static_cast<std::uint64_t>(whole);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  }
  p = std::to_chars(p, p + 20, q / scale).ptr;
  if (decimals == 0) return p;
  *p++ = '.';
  std::uint64_t fraction = q % scale;
  for (int i = decimals - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return p + decimals;
}

// text of n bytes right-aligned in width (printf's "%*s").
inline char* put_right(char* p, const char* text, std::size_t n, std::size_t width) {
  for (std::size_t i = n; i < width; ++i) *p++ = ' ';
  std::memcpy(p, text, n);
  return p + n;
}

namespace out_detail {

// A byte that JSON text needs escaped, written as its escape: \" \\ \n \r \t,
// or \u00XX for the other control bytes and those above 126.
inline char* put_escape(char* p, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  p[0] = '\\';
  switch (c) {
    case '"':
    case '\\':
      p[1] = static_cast<char>(c);
      return p + 2;
    case '\n':
      p[1] = 'n';
      return p + 2;
    case '\r':
      p[1] = 'r';
      return p + 2;
    case '\t':
      p[1] = 't';
      return p + 2;
    default:
      std::memcpy(p + 1, "u00", 3);
      p[4] = hex[c >> 4];
      p[5] = hex[c & 15];
      return p + 6;
  }
}
inline bool plain_text(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace out_detail

// The n bytes of text as they stand in a JSON text (without the quotes);
// needs room for 6 bytes a byte (the ones after the end are scratch).
// Sixteen bytes are tested at once: texts (the reports' messages) are
// mostly plain, with an escape here and there.
inline char* put_escaped(char* p, const unsigned char* text, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i below_space = _mm_set1_epi8(0x1F), delete_byte = _mm_set1_epi8(0x7F);
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  while (i + 16 <= n) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    // Plain: above 0x1F and below 0x7F as signed bytes (those above 127 are
    // negative), neither quote nor backslash.
    const __m128i plain =
        _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                         _mm_and_si128(_mm_cmpgt_epi8(bytes, below_space), _mm_cmplt_epi8(bytes, delete_byte)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);  // the plain ones before the first escape stay
    const unsigned escapes = ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFFu;
    if (escapes == 0) {
      p += 16;
      i += 16;
      continue;
    }
    const auto k = static_cast<std::size_t>(__builtin_ctz(escapes));
    p = out_detail::put_escape(p + k, text[i + k]);
    i += k + 1;
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = text[i];
    if (out_detail::plain_text(c))
      *p++ = static_cast<char>(c);
    else
      p = out_detail::put_escape(p, c);
  }
  return p;
}

class OutBuffer {
 public:
  // flush_at: bytes gathered before a line end writes them (1: every line).
  explicit OutBuffer(std::FILE* file, std::size_t flush_at = 1 << 16)
      : file_(file), flush_at_(flush_at < kCapacity / 2 ? flush_at : kCapacity / 2), data_(new char[kCapacity]) {}
  ~OutBuffer() {
    flush();
    delete[] data_;
  }
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  // Writes what is buffered; false once a write failed (e.g. a closed pipe).
  bool flush() {
    if (used_ > 0) last_ = data_[used_ - 1];
    if (used_ > 0 && ok_) {
      ok_ = std::fwrite(data_, 1, used_, file_) == used_ && std::fflush(file_) == 0;
      if (!ok_) error_ = errno;
    }
    used_ = 0;
    return ok_;
  }
  bool ok() const { return ok_; }
  // Why the first write failed ("No space left on device"), once it did.
  const char* error() const { return std::strerror(error_); }
  // Ends a line; writes out when enough has gathered.
  void end_line() {
    ch('\n');
    if (used_ >= flush_at_) flush();
  }

  OutBuffer& bytes(const char* s, std::size_t n) {
    if (n > kCapacity - used_) {
      flush();
      if (n > kCapacity) {  // longer than the buffer: straight through
        if (ok_) ok_ = std::fwrite(s, 1, n, file_) == n;
        if (!ok_ && error_ == 0) error_ = errno;
        return *this;
      }
    }
    std::memcpy(data_ + used_, s, n);
    used_ += n;
    return *this;
  }
  OutBuffer& raw(const char* s) { return bytes(s, std::strlen(s)); }
  OutBuffer& raw(const std::string& s) { return bytes(s.data(), s.size()); }
  OutBuffer& ch(char c) {
    if (used_ == kCapacity) flush();
    data_[used_++] = c;
    return *this;
  }

  OutBuffer& num(double v) {
    room(kNumberRoom);
    used_ = static_cast<std::size_t>(put_number(data_ + used_, v) - data_);
    return *this;
  }
  OutBuffer& integer(long long v) {
    room(kNumberRoom);
    used_ = static_cast<std::size_t>(put_integer(data_ + used_, v) - data_);
    return *this;
  }
  // printf's "%W.Nf" (width W, N decimals; see put_fixed).
  OutBuffer& fixed(double v, int decimals, int width = 0) {
    char text[kNumberRoom];
    const char* end = put_fixed(text, v, decimals);
    if (end == nullptr) return printf("%*.*f", width, decimals, v);  // long or not finite: rare
    const auto n = static_cast<std::size_t>(end - text);
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    room(n + w);
    used_ = static_cast<std::size_t>(put_right(data_ + used_, text, n, w) - data_);
    return *this;
  }
  // printf's "%Wd".
  OutBuffer& integer(long long v, int width) {
    char text[24];
    const auto n = static_cast<std::size_t>(std::to_chars(text, text + sizeof text, v).ptr - text);
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    room(n + w);
    used_ = static_cast<std::size_t>(put_right(data_ + used_, text, n, w) - data_);
    return *this;
  }
  OutBuffer& boolean(bool v) { return v ? bytes("true", 4) : bytes("false", 5); }
  OutBuffer& str(const char* s) {
    const auto* text = reinterpret_cast<const unsigned char*>(s ? s : "");
    std::size_t left = std::strlen(reinterpret_cast<const char*>(text));
    ch('"');
    // A piece at a time into room for its every byte escaped.
    while (left > 0) {
      const std::size_t piece = left < kTextPiece ? left : kTextPiece;
      room(kEscapedRoom * piece);
      used_ = static_cast<std::size_t>(put_escaped(data_ + used_, text, piece) - data_);
      text += piece;
      left -= piece;
    }
    return ch('"');
  }

  // "key": with a separating comma unless it opens an object.
  template <std::size_t N>
  OutBuffer& key(const char (&k)[N]) {
    static_assert(N < 60, "keys are short");
    room(N + 4);
    if ((used_ > 0 ? data_[used_ - 1] : last_) != '{') data_[used_++] = ',';
    data_[used_++] = '"';
    std::memcpy(data_ + used_, k, N - 1);
    used_ += N - 1;
    data_[used_++] = '"';
    data_[used_++] = ':';
    return *this;
  }
  template <typename T>
  OutBuffer& nums(const T* v, int n) {
    ch('[');
    for (int i = 0; i < n; ++i) {
      if (i) ch(',');
      num(static_cast<double>(v[i]));
    }
    return ch(']');
  }

  // The fast path of a whole object: at least n bytes of room at the
  // answer, written with the put_ functions below, then commit(end).
  char* reserve(std::size_t n) {
    room(n);
    return data_ + used_;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - data_); }

  // printf-style text (readable output only; not on the fast path).
  OutBuffer& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  static constexpr std::size_t kCapacity = 1 << 20;
  // Texts go in pieces of this many bytes, each into room for six bytes a
  // byte (and the 16 put_escaped writes beyond).
  static constexpr std::size_t kTextPiece = 1024;
  static constexpr std::size_t kEscapedRoom = 6;
  void room(std::size_t n) {
    if (kCapacity - used_ < n) flush();
  }

  std::FILE* file_;
  std::size_t flush_at_;
  char* data_;
  std::size_t used_ = 0;
  char last_ = '\n';  // the byte before the buffer, once it was written out
  bool ok_ = true;
  int error_ = 0;  // errno of the failed write
};

// The "key": value fields of an object after its first, written with one
// check for room per field (not one per key and one per value) into room
// taken from the buffer; what is written is the buffer's once the Fields
// end. Nothing else may write to the buffer meanwhile. Keys are written as
// they are; texts here are letters and digits (nothing to escape).
class Fields {
 public:
  explicit Fields(OutBuffer& out) : out_(out) { take(); }
  ~Fields() { out_.commit(p_); }
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  template <std::size_t N>
  Fields& num(const char (&k)[N], double v) {
    p_ = put_number(put_key(room(), k), v);
    return *this;
  }
  template <std::size_t N>
  Fields& integer(const char (&k)[N], long long v) {
    p_ = put_integer(put_key(room(), k), v);
    return *this;
  }
  template <std::size_t N>
  Fields& boolean(const char (&k)[N], bool v) {
    p_ = v ? put_text(put_key(room(), k), "true") : put_text(put_key(room(), k), "false");
    return *this;
  }
  template <std::size_t N>
  Fields& null(const char (&k)[N]) {
    p_ = put_text(put_key(room(), k), "null");
    return *this;
  }
  // A text of at most kCodeRoom letters and digits.
  template <std::size_t N>
  Fields& code(const char (&k)[N], const char* text) {
    char* p = put_key(room(), k);
    *p++ = '"';
    for (std::size_t i = 0; i < kCodeRoom && text[i] != '\0'; ++i) *p++ = text[i];
    *p++ = '"';
    p_ = p;
    return *this;
  }
  // "key":[v0,v1,...]
  template <std::size_t N, typename T>
  Fields& nums(const char (&k)[N], const T* v, int n) {
    char* p = put_key(room(), k);
    *p++ = '[';
    for (int i = 0; i < n; ++i) {
      if (i) *p++ = ',';
      p = put_number(room_at(p), static_cast<double>(v[i]));
    }
    *p++ = ']';
    p_ = p;
    return *this;
  }

 private:
  static constexpr std::size_t kCodeRoom = 8;
  // A key, its value and what surrounds them.
  static constexpr std::size_t kFieldRoom = 64 + kNumberRoom + 16;
  // Taken from the buffer at once: the fields of most objects.
  static constexpr std::size_t kRun = 4096;
  char* room() { return p_ = room_at(p_); }
  char* room_at(char* p) {
    if (static_cast<std::size_t>(end_ - p) >= kFieldRoom) return p;
    out_.commit(p);
    take();
    return p_;
  }
  void take() {
    p_ = out_.reserve(kRun);
    end_ = p_ + kRun;
  }
  OutBuffer& out_;
  char* p_;
  char* end_;
};

}  // namespace greis_host
