// A small GREIS record writer for test fixtures: each test builds the bytes it
// feeds next to the expectation it checks. Multi-byte values are written
// little-endian, byte by byte, whatever the host's byte order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace greis_test {

inline std::uint8_t rotl2(std::uint8_t c) { return static_cast<std::uint8_t>((c << 2) | (c >> 6)); }

// The GREIS checksum fold over a byte range (records and commands alike).
inline std::uint8_t checksum(const std::string& bytes) {
  std::uint8_t c = 0;
  for (const char b : bytes) c = static_cast<std::uint8_t>(rotl2(c) ^ static_cast<std::uint8_t>(b));
  return rotl2(c);
}

// Body builder: append little-endian fields in order.
class Body {
 public:
  Body& u8(unsigned v) {
    data_.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  Body& i8(int v) { return u8(static_cast<unsigned>(v) & 0xFF); }
  Body& u16(unsigned v) { return le(v, 2); }
  Body& i16(int v) { return le(static_cast<std::uint32_t>(v), 2); }
  Body& u32(std::uint32_t v) { return le(v, 4); }
  Body& i32(std::int32_t v) { return le(static_cast<std::uint32_t>(v), 4); }
  Body& f32(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return le(u, 4);
  }
  Body& f64(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) data_.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    return *this;
  }
  Body& text(const std::string& s) {
    data_ += s;
    return *this;
  }
  Body& zeros(std::size_t n) {
    data_.append(n, '\0');
    return *this;
  }
  const std::string& str() const { return data_; }
  operator const std::string&() const { return data_; }

 private:
  Body& le(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) data_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  std::string data_;
};

enum class Checksum { None, Byte, Hex };

inline std::string header(const char* id, unsigned length) {
  char h[8];
  std::snprintf(h, sizeof h, "%c%c%03X", id[0], id[1], length & 0xFFF);
  return h;
}

// The value of a hexadecimal digit (either case), -1 for any other character.
inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One record: a leading newline (records are recognised at line starts), the
// id, the three length digits, the body and its checksum. The length counts the
// checksum.
inline std::string record(const char* id, const std::string& body, Checksum kind = Checksum::Byte,
                          bool leading_newline = true) {
  const unsigned cs_size = kind == Checksum::None ? 0 : kind == Checksum::Byte ? 1 : 2;
  const unsigned length = static_cast<unsigned>(body.size()) + cs_size;
  std::string out = leading_newline ? "\n" : "";
  const std::string head = header(id, length);
  out += head;
  out += body;
  const std::uint8_t c = checksum(head + body);
  if (kind == Checksum::Byte) {
    out.push_back(static_cast<char>(c));
  } else if (kind == Checksum::Hex) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", c);
    out += hex;
  }
  return out;
}

// The receiver date record "RD" (year, month, day, time base 0 = GPS) as a
// receiver sends it, 6 bytes long. Given before a recording that carries no
// date, it dates the repair of the recording's 10-bit weeks and its times of
// day exactly as the receiver's own "RD" would.
inline std::string receiver_date_record(unsigned year, unsigned month, unsigned day) {
  return record("RD", Body().u16(year).u8(month).u8(day).u8(0));
}

// A record with a stated length that need not match its body (framing faults).
inline std::string raw_record(const char* id, const char* length_digits, const std::string& rest,
                              bool leading_newline = true) {
  std::string out = leading_newline ? "\n" : "";
  out += id[0];
  out += id[1];
  out += length_digits;
  out += rest;
  return out;
}

// A command line as the receiver sees it: a newline, the tag "%NNNN text%"
// (NNNN the command number modulo 10000 in four hexadecimal digits; a tag
// longer than 100 characters is cut to its first 50 and "%"), the text, "@",
// the checksum of tag, text and "@" in two lower-case hexadecimal digits and a
// newline.
inline std::string command_line(unsigned number, const std::string& text) {
  constexpr std::size_t kTagLimit = 100;
  constexpr std::size_t kCutTag = 50;
  constexpr unsigned kReplyIdModulus = 10000;
  char id[8];
  std::snprintf(id, sizeof id, "%04X", number % kReplyIdModulus);
  std::string tag = std::string("%") + id + " " + text + "%";
  if (tag.size() > kTagLimit) tag = tag.substr(0, kCutTag) + "%";
  char sum[4];
  std::snprintf(sum, sizeof sum, "%02x", checksum(tag + text + "@"));
  return "\n" + tag + text + "@" + sum + "\n";
}

// A request for the value of a receiver parameter: a newline,
// "%name%print,name", "@", the checksum in two lower-case hexadecimal digits
// and a newline.
inline std::string print_request(const std::string& name) {
  const std::string request = "%" + name + "%print," + name;
  char sum[4];
  std::snprintf(sum, sizeof sum, "%02x", checksum(request + "@"));
  return "\n" + request + "@" + sum + "\n";
}

}  // namespace greis_test
