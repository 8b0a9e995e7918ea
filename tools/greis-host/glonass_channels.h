// The frequency channel of each GLONASS slot, as the host learns it from the
// GLONASS ephemerides the module delivers (the observations carry the slot
// only).
#pragma once

#include <array>
#include <cstddef>

namespace greis_host {

class GlonassChannels {
 public:
  static constexpr int kUnknown = 1000;
  static constexpr int kFirstNumber = 38;  // satellite number of slot 1
  static constexpr int kSlots = 27;

  void set(int slot, int channel) {
    if (slot >= 1 && slot <= kSlots) channel_[static_cast<std::size_t>(slot)] = channel;
  }
  // The channel of a satellite number (slot + 37), or kUnknown.
  int of(int number) const {
    const int slot = number - kFirstNumber + 1;
    return slot >= 1 && slot <= kSlots ? channel_[static_cast<std::size_t>(slot)] : kUnknown;
  }

 private:
  static constexpr std::array<int, kSlots + 1> unknown_all() {
    std::array<int, kSlots + 1> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = kUnknown;
    return a;
  }
  std::array<int, kSlots + 1> channel_ = unknown_all();
};

}  // namespace greis_host
