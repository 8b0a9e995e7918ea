/*
 * Formats printf-style text on the stack and appends it through bytes(), cut at 1023 characters; a
 * formatting error adds nothing.
 */
#include "tools/greis-host/out_buffer.h"

#include <cstdarg>

namespace greis_host {

OutBuffer& OutBuffer::printf(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n > 0) bytes(buf, n < static_cast<int>(sizeof buf) ? static_cast<std::size_t>(n) : sizeof buf - 1);
  return *this;
}

}  // namespace greis_host
