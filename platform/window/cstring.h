// CString: the framework's text value (a byte string, zero-terminated).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Wraps a std::string so that callers can pass and receive plain C strings: constructors convert
// implicitly, and GetString or the conversion operator hands the bytes back. A null pointer counts
// as empty text in the constructors, assignments and operators. Lengths are in bytes, and the text
// may hold zero bytes, at which a C-string reader stops.
class CString {
 public:
  CString() = default;
  CString(const char* text) : text_(text ? text : "") {}  // NOLINT: implicit like the framework's
  // Reads exactly length bytes without looking for a terminator, so text must have that many; a
  // negative length gives empty text.
  CString(const char* text, int length)
      : text_(text ? std::string(text, length < 0 ? 0 : static_cast<std::size_t>(length)) : std::string()) {}
  CString(const std::string& text) : text_(text) {}  // NOLINT
  CString(char c, int repeat = 1) : text_(repeat > 0 ? static_cast<std::size_t>(repeat) : 0, c) {}

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  // The pointer goes stale once the text changes or the object ends.
  const char* GetString() const { return text_.c_str(); }
  operator const char*() const { return text_.c_str(); }  // NOLINT

  CString Left(int n) const;
  CString Mid(int first) const;
  CString Mid(int first, int n) const;
  int Find(const char* sub, int start = 0) const;
  int Find(char c, int start = 0) const;

  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);

  CString& operator=(const char* text) {
    text_ = text ? text : "";
    return *this;
  }
  CString& operator+=(const CString& other) {
    text_ += other.text_;
    return *this;
  }
  CString& operator+=(const char* text) {
    if (text) text_ += text;
    return *this;
  }
  CString& operator+=(char c) {
    text_ += c;
    return *this;
  }

  friend CString operator+(const CString& a, const CString& b) { return CString(a.text_ + b.text_); }
  friend CString operator+(const CString& a, const char* b) { return CString(a.text_ + (b ? b : "")); }
  friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.text_); }
  friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
  friend bool operator==(const CString& a, const char* b) { return a.text_ == (b ? b : ""); }
  // Swapped so that the overload with the null check does the work.
  friend bool operator==(const char* a, const CString& b) { return b == a; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
  // Byte order without case folding: "B" sorts before "a".
  friend bool operator<(const CString& a, const CString& b) { return a.text_ < b.text_; }

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};
