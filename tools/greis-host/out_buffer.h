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

inline char* put_integer(char* p, long long v) {
  // Most integers of an epoch (flags, channels, loss of lock, angles,
  // signal-to-noise) have up to three digits.
  if (v >= 0 && v < 1000) {
    const int n = static_cast<int>(v);
    if (n >= 100) *p++ = static_cast<char>('0' + n / 100);
    if (n >= 10) *p++ = static_cast<char>('0' + n / 10 % 10);
    *p++ = static_cast<char>('0' + n % 10);
    return p;
  }
  return std::to_chars(p, p + kNumberRoom, v).ptr;
}

inline char* put_number(char* p, double v) {
  // Most measurements (ranges, phases, Doppler) take the quick exact path.
  if (char* end = shortest_fixed(p, v)) return end;
  if (v != v || v - v != 0.0) return put_text(p, "null");  // NaN or infinity: JSON has no such number
  // Whole numbers (counts, signal-to-noise, most epoch seconds) the quick way.
  if (v >= -1e15 && v <= 1e15 && v == static_cast<double>(static_cast<long long>(v)) && (v != 0.0 || !std::signbit(v)))
    return put_integer(p, static_cast<long long>(v));
  return std::to_chars(p, p + kNumberRoom, v).ptr;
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
  OutBuffer& boolean(bool v) { return v ? bytes("true", 4) : bytes("false", 5); }
  OutBuffer& str(const char* s) {
    static const char hex[] = "0123456789abcdef";
    ch('"');
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : ""); *p; ++p) {
      const unsigned char c = *p;
      room(6);
      if (c == '"' || c == '\\') {
        data_[used_++] = '\\';
        data_[used_++] = static_cast<char>(c);
      } else if (c == '\n') {
        bytes("\\n", 2);
      } else if (c == '\r') {
        bytes("\\r", 2);
      } else if (c == '\t') {
        bytes("\\t", 2);
      } else if (c < 0x20 || c >= 0x7F) {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        bytes(esc, 6);
      } else {
        data_[used_++] = static_cast<char>(c);
      }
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

}  // namespace greis_host
