// Command-line pieces shared by greis-sim's two modes (writing a recording,
// serving as a receiver): values, lists, satellite events, the options of
// the simulated receiver, and the one-line failure.
#pragma once

#include "tools/greis-sim/receiver.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace greis_sim {

constexpr const char* kVersion = "greis-sim 1.1";

// Exit codes: 2 for a bad command line, 3 for input or links that cannot be
// used, 4 for output that cannot be written.
constexpr int kExitUsage = 2;
constexpr int kExitLink = 3;
constexpr int kExitOutput = 4;

[[noreturn]] void fail(const std::string& message, int code = kExitUsage);

double number(const std::string& opt, const char* text);
std::uint64_t whole(const std::string& opt, const char* text);
std::vector<int> number_list(const std::string& opt, const std::string& text, int lo, int hi);
SatEvent sat_event(const std::string& opt, const std::string& text);

// The usage lines of the receiver options below.
extern const char kReceiverUsage[];

// Takes option a (its value from value()) into rx when it is a receiver
// option; false when it is not one.
bool receiver_option(const std::string& a, const std::function<const char*()>& value, ReceiverOptions& rx);

}  // namespace greis_sim
