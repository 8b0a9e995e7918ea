// CString.
#include "platform/window/cstring.h"

#include <cstdio>
#include <vector>

// Cuts, searches and formats a byte text, checking int positions before they are cast to size_t,
// where a negative one would turn huge.
CString CString::Left(int n) const {
  if (n <= 0) return CString();
  return CString(text_.substr(0, static_cast<std::size_t>(n)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int n) const {
  if (first < 0) first = 0;
  // substr throws for a start past the end, and clips a count that runs over: Mid(3, 10) of
  // "abcde" gives "de".
  if (n <= 0 || first >= GetLength()) return CString();
  return CString(text_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(n)));
}

int CString::Find(const char* sub, int start) const {
  if (sub == nullptr || start < 0 || start > GetLength()) return -1;
  const std::size_t at = text_.find(sub, static_cast<std::size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(char c, int start) const {
  if (start < 0 || start > GetLength()) return -1;
  const std::size_t at = text_.find(c, static_cast<std::size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::FormatV(const char* format, va_list args) {
  if (format == nullptr) {
    text_.clear();
    return;
  }
  va_list measure;
  // Measuring uses up a va_list, so it gets a copy and args stays fresh for the second pass.
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed <= 0) {
    text_.clear();
    return;
  }
  // text_ is replaced only after the output is complete, so an argument may point into this
  // object's own text.
  std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  text_.assign(buffer.data(), static_cast<std::size_t>(needed));
}
