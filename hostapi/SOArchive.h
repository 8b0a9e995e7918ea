// SOArchive: the byte archive blocks serialise themselves into and out of.
// Values are written little-endian, byte by byte, whatever the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

class SOArchive {
 public:
  // A storing archive collects bytes; a loading archive reads the given bytes.
  SOArchive() : storing_(true) {}
  SOArchive(const unsigned char* data, std::size_t size) : storing_(false), bytes_(data, data + size) {}

  bool IsStoring() const { return storing_; }
  bool IsLoading() const { return !storing_; }

  void Write(const void* data, std::size_t size);
  // False (destination untouched) when fewer than size bytes are left.
  bool Read(void* data, std::size_t size);

  template <class T>
  void Put(T value) {
    static_assert(std::is_arithmetic<T>::value, "arithmetic values only");
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    unsigned char le[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) le[i] = raw[to_le(i, sizeof(T))];
    Write(le, sizeof(T));
  }
  template <class T>
  bool Get(T& value) {
    static_assert(std::is_arithmetic<T>::value, "arithmetic values only");
    unsigned char le[sizeof(T)];
    if (!Read(le, sizeof(T))) return false;
    unsigned char raw[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) raw[to_le(i, sizeof(T))] = le[i];
    std::memcpy(&value, raw, sizeof(T));
    return true;
  }

  const std::vector<unsigned char>& bytes() const { return bytes_; }
  std::size_t position() const { return position_; }

 private:
  static std::size_t to_le(std::size_t i, std::size_t n);
  bool storing_;
  std::vector<unsigned char> bytes_;
  std::size_t position_ = 0;
};
