// The one reader of record bodies: every handler reads its fields through it.
//
// Fields are read by offset and type, little-endian whatever the machine's
// byte order, byte by byte (never by casting the buffer onto a struct);
// floats and doubles by copying their bits. Nothing beyond the body is ever
// read: the bytes of a field that lie beyond its end read as zero (a field
// wholly beyond it reads as 0), as if the body were followed by zeros. The
// framing accepts records without data sets that are shorter than their base
// part, and their missing fields read as zero this way.
#pragma once

#include <cstdint>
#include <cstring>

namespace greis {

class BodyReader {
 public:
  BodyReader(const std::uint8_t* data, std::uint32_t size) : data_(data), size_(size) {}

  std::uint32_t size() const { return size_; }
  // Whether the first `bytes` bytes all lie within the body.
  bool holds(std::uint32_t bytes) const { return size_ >= bytes; }

  // The `bytes` bytes from `at` on as a body of their own (a data set); the
  // part beyond this body is left out.
  BodyReader part(std::uint32_t at, std::uint32_t bytes) const {
    if (at >= size_) return BodyReader(data_, 0);
    const std::uint32_t rest = size_ - at;
    return BodyReader(data_ + at, bytes < rest ? bytes : rest);
  }

  std::uint8_t u1(std::uint32_t at) const { return static_cast<std::uint8_t>(field<1>(at)); }
  std::int8_t i1(std::uint32_t at) const { return static_cast<std::int8_t>(u1(at)); }
  std::uint16_t u2(std::uint32_t at) const { return static_cast<std::uint16_t>(field<2>(at)); }
  std::int16_t i2(std::uint32_t at) const { return static_cast<std::int16_t>(u2(at)); }
  std::uint32_t u4(std::uint32_t at) const { return static_cast<std::uint32_t>(field<4>(at)); }
  std::int32_t i4(std::uint32_t at) const { return static_cast<std::int32_t>(u4(at)); }
  std::uint64_t u8(std::uint32_t at) const { return field<8>(at); }
  float f4(std::uint32_t at) const { return float_of_bits(u4(at)); }
  double f8(std::uint32_t at) const { return double_of_bits(u8(at)); }

  static float float_of_bits(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }
  static double double_of_bits(std::uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
  }

 private:
  template <unsigned Size>
  friend class DataSets;

  template <unsigned N>
  std::uint64_t field(std::uint32_t at) const {
    // In 64 bits: the sum cannot wrap, so one comparison is the whole check.
    if (std::uint64_t{at} + N <= size_) return whole<N>(data_ + at);
    std::uint64_t v = 0;
    for (unsigned i = N; i-- > 0;) {
      const std::uint64_t k = std::uint64_t{at} + i;
      v = v << 8 | (k < size_ ? data_[k] : 0u);
    }
    return v;
  }

  // A field that lies wholly within the body, written out so that the
  // compiler makes one load of it.
  template <unsigned N>
  static std::uint64_t whole(const std::uint8_t* p) {
    static_assert(N == 1 || N == 2 || N == 4 || N == 8, "fields of 1, 2, 4 or 8 bytes");
    if constexpr (N == 1) {
      return p[0];
    } else if constexpr (N == 2) {
      return static_cast<std::uint64_t>(p[0] | p[1] << 8);
    } else if constexpr (N == 4) {
      return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 | std::uint64_t{p[3]} << 24;
    } else {
      return whole<4>(p) | whole<4>(p + 4) << 32;
    }
  }

  const std::uint8_t* data_;
  std::uint32_t size_;
};

// The data sets of a body, Size bytes each, as a measurement record's loop
// over its satellites reads them: the count asked for is cut once to the sets
// that lie wholly within the body, and a field of set i < count() is then read
// without a check of its own (its place within the set is checked when it is
// compiled). The same values as the body reader's at Size * i + At.
template <unsigned Size>
class DataSets {
 public:
  static_assert(Size > 0, "data sets of at least one byte");
  DataSets(const BodyReader& body, std::uint32_t wanted)
      : data_(body.data_), count_(wanted < body.size_ / Size ? wanted : body.size_ / Size) {}
  std::uint32_t count() const { return count_; }

  template <unsigned At = 0>
  std::uint8_t u1(std::uint32_t i) const {
    return static_cast<std::uint8_t>(field<1, At>(i));
  }
  template <unsigned At = 0>
  std::int8_t i1(std::uint32_t i) const {
    return static_cast<std::int8_t>(u1<At>(i));
  }
  template <unsigned At = 0>
  std::uint16_t u2(std::uint32_t i) const {
    return static_cast<std::uint16_t>(field<2, At>(i));
  }
  template <unsigned At = 0>
  std::int16_t i2(std::uint32_t i) const {
    return static_cast<std::int16_t>(u2<At>(i));
  }
  template <unsigned At = 0>
  std::uint32_t u4(std::uint32_t i) const {
    return static_cast<std::uint32_t>(field<4, At>(i));
  }
  template <unsigned At = 0>
  std::int32_t i4(std::uint32_t i) const {
    return static_cast<std::int32_t>(u4<At>(i));
  }
  template <unsigned At = 0>
  std::uint64_t u8(std::uint32_t i) const {
    return field<8, At>(i);
  }
  template <unsigned At = 0>
  float f4(std::uint32_t i) const {
    return BodyReader::float_of_bits(u4<At>(i));
  }

 private:
  template <unsigned N, unsigned At>
  std::uint64_t field(std::uint32_t i) const {
    static_assert(At + N <= Size, "a field within its data set");
    return BodyReader::whole<N>(data_ + std::size_t{Size} * i + At);
  }

  const std::uint8_t* data_;
  std::uint32_t count_;
};

}  // namespace greis
