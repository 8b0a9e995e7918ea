// The GREIS checksum: an 8-bit rotate-left-by-2-and-xor fold over a byte
// sequence, with a final rotation (records and command lines alike).
//
// The fold is linear: its value is the XOR over the bytes of each byte rotated
// left by 2 * k mod 8, where k counts the bytes from that byte to the end, itself
// included. Since the rotation repeats every four bytes, the bytes can be
// gathered four lanes at a time (one lane per position modulo 4) with wide XORs
// and rotated only once per lane at the end, instead of one dependent step per
// byte. Both functions below give the same value as the plain byte-by-byte fold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace greis {

// Checksum of one contiguous byte range.
std::uint8_t greis_checksum(const std::uint8_t* data, std::size_t size);

// Checksum of a record: the five header characters (the two id characters and
// the length in three upper-case hexadecimal digits, as "%c%c%03X" writes them)
// followed by the body bytes that precede the checksum. The header is never
// materialised as text.
std::uint8_t greis_record_checksum(char id0, char id1, unsigned length, const std::uint8_t* body,
                                   std::size_t body_size);

// The plain byte-by-byte fold, kept as the reference for tests and benchmarks.
std::uint8_t greis_checksum_bytewise(const std::uint8_t* data, std::size_t size);

}  // namespace greis
