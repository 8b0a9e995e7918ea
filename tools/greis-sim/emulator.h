// The receiver emulator behind `greis-sim serve`: the simulated station as a
// live receiver. It reads GREIS command lines, answers them as the receiver
// does ("RE" with the command's identifier, "ER" to what it cannot obey),
// keeps the output list that "em" and "dm" set, and writes the listed
// records in real time. It knows nothing of the link: the caller hands it the
// bytes that arrive and the present time, and sends what it produces.
#pragma once

#include "tools/greis-sim/receiver.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace greis_sim {

// The messages of the output list, in the order the records of one epoch go
// out; navigation and header messages follow the epoch.
enum class Msg : int {
  RT,
  RD,
  SI,
  NN,
  rc,
  r1,
  r2,
  pc,
  p1,
  p2,
  DC,
  D1,
  D2,
  EC,
  E2,
  EL,
  AZ,
  PO,
  TC,
  ET,
  EE,
  JP,
  MF,
  PM,
  UO,
  IO,
  GE,
  NE,
  GA,
  NA
};
constexpr int kMsgCount = static_cast<int>(Msg::NA) + 1;
// The message of a GREIS message name ("rc", "GE"); false for an unknown name.
bool message_of(const std::string& name, Msg& out);

// A period in seconds ("1.0", "0.05") as whole output ticks of ms; false
// when it is not a positive multiple of the tick up to a day.
bool period_of(const std::string& text, std::int64_t& ms);

// The records of one epoch for the messages due, in the receiver's order,
// each handed to put. `due` holds one flag per message (the epoch messages
// RT to EE are looked at).
using MsgFlags = std::array<bool, kMsgCount>;
void for_each_epoch_record(const Epoch& ep, const MsgFlags& due, const std::function<void(std::string)>& put);

struct EmulatorOptions {
  ReceiverOptions rx;                          // station, constellations, clock, tracking events
  std::string model = "Legacy E (simulated)";  // the model reply
  std::string serial = "SIM00001";
  std::string board = "SIMB-1";
  std::string main_version = "1.0 sim";
  bool silent = false;        // never answer print requests
  double corrupt_rate = 0.0;  // probability per record of one changed byte
  std::uint64_t fault_seed = 1;
  bool autostart = false;  // each link starts with the full output list at 1 Hz
  // When set, every epoch message (but the date) goes out at this period,
  // whatever the lists ask: the module writes its interval with one decimal,
  // so a 20 Hz output is set here.
  std::int64_t epoch_interval_ms = 0;
};

class Emulator {
 public:
  // The output tick: the finest period the emulator serves (20 Hz).
  static constexpr std::int64_t kTickMs = 50;

  Emulator(const EmulatorOptions& options, std::int64_t now_ms);

  // A new link: output off (or the full list with autostart), partial input dropped.
  void open_link(std::int64_t now_ms);
  // Bytes from the host; the replies are appended to out.
  void receive(const char* data, std::size_t n, std::int64_t now_ms, std::string& out);
  // The records of every tick from the last call up to now, appended to out.
  void advance(std::int64_t now_ms, std::string& out);
  // The time of the next tick after now (ms, GPS time).
  static std::int64_t next_tick(std::int64_t now_ms) { return (now_ms / kTickMs + 1) * kTickMs; }
  // A line rate the host asked for ("set,cur/term/rate,N"), 0 when none; cleared by reading.
  unsigned long take_rate_request();
  // Where the epochs sent are written as truth lines (null: nowhere).
  void set_truth(std::FILE* truth) { truth_ = truth; }
  // The last command line received (for tests and logs).
  const std::string& last_command() const { return last_command_; }

 private:
  struct Period {
    std::int64_t ms = 0;  // 0: off
    bool explicit_period = false;
    bool send_now = false;  // navigation and header messages: once at enabling
  };

  void handle_line(const std::string& line, std::int64_t now_ms, std::string& out);
  bool obey(const std::string& command, std::int64_t now_ms, std::string& reply_value, bool& silent_reply);
  bool set_list(const std::string& args, bool enable);
  bool set_parameter(const std::string& name, const std::string& value);
  bool print_value(const std::string& name, std::int64_t now_ms, std::string& value) const;
  void tick(std::int64_t t_ms, std::string& out);
  void append_navigation(std::int64_t t_ms, std::string& out);
  void emit(std::string record, std::string& out);
  void note_command(const std::string& text, const std::string& id, bool obeyed);
  void write_truth(const std::string& line);

  EmulatorOptions opt_;
  Receiver rx_;
  std::int64_t start_ms_;       // the receiver's epoch 0
  std::int64_t last_tick_ = 0;  // last tick handled
  std::int64_t link_opened_ms_ = 0;
  std::array<Period, kMsgCount> list_{};
  std::string line_;  // partial input line
  std::string last_command_;
  unsigned long rate_request_ = 0;
  double elevation_mask_ = 0.0;  // "/par/raw/elm"
  std::set<int> locked_out_;     // GPS PRNs switched off
  std::vector<bool> had_eph_;
  Random fault_rng_;
  std::FILE* truth_ = nullptr;
  std::int64_t epochs_sent_ = 0;
  bool epoch_on_link_ = false;  // an epoch time has gone out on this link
};

}  // namespace greis_sim
