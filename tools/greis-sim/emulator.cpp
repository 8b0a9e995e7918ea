/*
 * Plays a receiver on a serial-like link: command bytes go in, replies and timed records come out.
 * receive() gathers lines, handle_line() checks and answers them, and obey() changes the message
 * list, a setting or a pending line rate. advance() runs the clock in fixed ticks; each tick()
 * compares the list with the time, steps the simulated receiver and appends the records that are
 * due. The list, list_, is where the two paths meet. open_link() resets the state of a link and
 * belongs before its first bytes and ticks.
 */
#include "tools/greis-sim/emulator.h"

#include "tests/support/greis_writer.h"
#include "tools/greis-sim/records.h"
#include "tools/greis-sim/sim_time.h"
#include "tools/greis-sim/truth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace greis_sim {
namespace {

using greis_test::Body;
using greis_test::Checksum;
using greis_test::record;

// Indexed by Msg: message_of() casts the position found here to the enum, so both must keep the
// same order.
constexpr const char* kMsgNames[kMsgCount] = {"RT", "RD", "SI", "NN", "rc", "r1", "r2", "pc", "p1", "p2",
                                              "DC", "D1", "D2", "EC", "E2", "EL", "AZ", "PO", "TC", "ET",
                                              "EE", "JP", "MF", "PM", "UO", "IO", "GE", "NE", "GA", "NA"};
constexpr const char* kMsgPrefix = "/msg/jps";
constexpr std::int64_t kDefaultPeriodMs = 1000;
constexpr std::int64_t kMaxPeriodMs = 86400000;
constexpr std::size_t kMaxLine = 4096;
// Navigation and header messages without a period of their own go out at the
// receiver's own rates.
constexpr std::int64_t kEphemerisMs = 900000, kAlmanacMs = 3600000, kUtcIonoMs = 300000, kHeaderMs = 3600000;
constexpr unsigned long kLineRates[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
constexpr double kMaxElevationDeg = 90.0;
constexpr int kGpsPrnLimit = 32;

// Relies on the enum order: RT to EE belong to an epoch, and those after EE (JP to NA) are sent by
// append_navigation().
bool is_epoch_message(Msg m) { return static_cast<int>(m) <= static_cast<int>(Msg::EE); }

std::int64_t own_rate(Msg m) {
  switch (m) {
    case Msg::GE:
    case Msg::NE:
      return kEphemerisMs;
    case Msg::GA:
    case Msg::NA:
      return kAlmanacMs;
    case Msg::UO:
    case Msg::IO:
      return kUtcIonoMs;
    default:
      return kHeaderMs;
  }
}

}  // namespace

// A period in seconds as sent ("1.0", "0.05") in whole ticks; false when bad.
bool period_of(const std::string& text, std::int64_t& ms) {
  // "0.05" gives 50 ms. ms can be written even when the result is false, so callers must test the
  // result first.
  char* end = nullptr;
  const double s = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(s) || s <= 0.0) return false;
  ms = std::llround(s * 1000.0);
  // The last test refuses fractions of a millisecond: 1.0004 s rounds to 1000 ms but is 0.4 ms
  // away. The small tolerance absorbs binary rounding of values such as 0.05.
  return ms >= Emulator::kTickMs && ms <= kMaxPeriodMs && ms % Emulator::kTickMs == 0 &&
         std::fabs(static_cast<double>(ms) - s * 1000.0) < 1e-6;
}

namespace {

// Splits at commas outside braces.
std::vector<std::string> split_items(const std::string& text) {
  // "/msg/jps/{RT,RD}:1,/msg/jps/PO" gives two items, with the braces still in the first. Empty
  // text gives one empty item, not none.
  std::vector<std::string> out;
  int depth = 0;
  std::string cur;
  for (char c : text) {
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// "nan" fails the range comparisons, so it needs no test of its own. v is overwritten even when
// the result is false.
bool number_in(const std::string& text, double lo, double hi, double& v) {
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && v >= lo && v <= hi;
}

bool on_off(const std::string& v) { return v == "on" || v == "off"; }

std::string reply(const char* id, const std::string& body) { return record(id, body, Checksum::None); }

}  // namespace

// Compares exactly, including case, and leaves out untouched when the name is unknown.
bool message_of(const std::string& name, Msg& out) {
  for (int i = 0; i < kMsgCount; ++i)
    if (name == kMsgNames[i]) {
      out = static_cast<Msg>(i);
      return true;
    }
  return false;
}

// The order of the records is fixed here and not by the enum: EE goes out before ET although it
// comes later in Msg. put receives each record as a separate string, which lets tick() pass them
// through emit() one by one.
void for_each_epoch_record(const Epoch& ep, const MsgFlags& due, const std::function<void(std::string)>& put) {
  const auto on = [&](Msg m) { return due[static_cast<std::size_t>(m)]; };
  if (on(Msg::RT)) put(receiver_time("~~", ep.t_ms));
  if (on(Msg::RD)) put(receiver_date(ep.t_ms));
  if (on(Msg::SI)) put(satellite_index(ep));
  if (on(Msg::NN)) put(glonass_numbers(ep));
  // Position b selects the same slot in all three arrays, for instance r1, p1 and D1 for b = 1.
  // Codes, phases and Dopplers then go out as three separate groups.
  const Msg code[3] = {Msg::rc, Msg::r1, Msg::r2}, phase[3] = {Msg::pc, Msg::p1, Msg::p2};
  const Msg doppler[3] = {Msg::DC, Msg::D1, Msg::D2};
  for (int b = 0; b < 3; ++b)
    if (on(code[b])) put(code_record(ep, b));
  for (int b = 0; b < 3; ++b)
    if (on(phase[b])) put(phase_record(ep, b));
  for (int b = 0; b < 3; ++b)
    if (on(doppler[b])) put(doppler_record(ep, b));
  if (on(Msg::EC)) put(snr_record(ep, false));
  if (on(Msg::E2)) put(snr_record(ep, true));
  if (on(Msg::EL)) put(elevation_record(ep));
  if (on(Msg::AZ)) put(azimuth_record(ep));
  if (on(Msg::PO)) put(position_record(ep));
  if (on(Msg::TC)) put(tracking_record(ep));
  if (on(Msg::EE)) put(epoch_end());
  if (on(Msg::ET)) put(receiver_time("::", ep.t_ms));
}

namespace {

// Replaces the caller's interval and start time. The start is cut to a whole second (12345 becomes
// 12000) exactly as start_ms_ is, because tick() derives the step number from start_ms_.
ReceiverOptions ticking(ReceiverOptions rx, std::int64_t now_ms) {
  rx.interval_ms = Emulator::kTickMs;
  rx.start_ms = now_ms / 1000 * 1000;
  return rx;
}

}  // namespace

Emulator::Emulator(const EmulatorOptions& options, std::int64_t now_ms)
    : opt_(options),
      rx_(ticking(options.rx, now_ms)),
      start_ms_(now_ms / 1000 * 1000),
      last_tick_(now_ms / kTickMs * kTickMs),
      fault_rng_(options.fault_seed ^ 0x5EEDFA017ULL) {
  // One flag per satellite, in the order of rx_.satellites(); append_navigation() uses the same
  // index for both.
  had_eph_.assign(rx_.satellites().size(), false);
}

// Clears what belongs to one link: the unfinished line, the message list, the epoch flag and the
// ephemeris flags. The simulated receiver, the elevation mask and the locked-out satellites carry
// over. Moving last_tick_ to the present keeps the time without a link from being sent as a
// backlog.
void Emulator::open_link(std::int64_t now_ms) {
  line_.clear();
  list_ = {};
  epoch_on_link_ = false;
  link_opened_ms_ = now_ms;
  last_tick_ = now_ms / kTickMs * kTickMs;
  std::fill(had_eph_.begin(), had_eph_.end(), false);
  if (opt_.autostart) {
    for (int i = 0; i < kMsgCount; ++i) {
      const Msg m = static_cast<Msg>(i);
      // EE stays off at autostart and goes out only once a command enables it.
      if (m == Msg::EE) continue;
      Period& p = list_[static_cast<std::size_t>(i)];
      p.ms = is_epoch_message(m) ? kDefaultPeriodMs : own_rate(m);
      // The other messages are marked to go out at once, which append_navigation() delays until
      // the link has carried an epoch.
      p.send_now = !is_epoch_message(m);
    }
    list_[static_cast<std::size_t>(Msg::RD)].ms = 5 * kDefaultPeriodMs;
    list_[static_cast<std::size_t>(Msg::RD)].send_now = true;
    // The configured interval replaces the default of the epoch messages, except for the date. The
    // test for a nonzero period keeps EE off.
    if (opt_.epoch_interval_ms != 0)
      for (int i = 0; i < kMsgCount; ++i)
        if (is_epoch_message(static_cast<Msg>(i)) && static_cast<Msg>(i) != Msg::RD &&
            list_[static_cast<std::size_t>(i)].ms != 0)
          list_[static_cast<std::size_t>(i)].ms = opt_.epoch_interval_ms;
  }
}

// Hands a requested line rate over once: the request is cleared, and 0 means that none is pending.
unsigned long Emulator::take_rate_request() {
  const unsigned long r = rate_request_;
  rate_request_ = 0;
  return r;
}

// A command may arrive in pieces, as line_ keeps its start between calls. CR and LF both end a
// line; for the pair, the second finds line_ empty and is ignored.
void Emulator::receive(const char* data, std::size_t n, std::int64_t now_ms, std::string& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '\n' || c == '\r') {
      if (!line_.empty()) handle_line(line_, now_ms, out);
      // Characters beyond kMaxLine are dropped, so input without a line end cannot grow line_
      // further.
      line_.clear();
    } else if (line_.size() < kMaxLine) {
      line_ += c;
    }
  }
}

// A command line: an optional identifier between two "%", the command, and an
// optional "@" with two hexadecimal checksum digits over all before them.
void Emulator::handle_line(const std::string& line, std::int64_t now_ms, std::string& out) {
  // Set to the whole line first so that a refused line is recorded too; once the checksum has
  // passed, the bare command replaces it.
  last_command_ = line;
  std::string id, command = line;
  if (!line.empty() && line[0] == '%') {
    const std::size_t close = line.find('%', 1);
    if (close == std::string::npos) {
      out += reply("ER", "%%unknown command");
      note_command(line, "", false);
      return;
    }
    id = line.substr(1, close - 1);
    command = line.substr(close + 1);
  }
  const std::size_t at = command.rfind('@');
  // Only an "@" with exactly two characters after it starts a checksum; otherwise it remains part
  // of the command.
  if (at != std::string::npos && at + 3 == command.size()) {
    const int hi = greis_test::hex_value(static_cast<unsigned char>(command[at + 1]));
    const int lo = greis_test::hex_value(static_cast<unsigned char>(command[at + 2]));
    // Counted on the whole line, so the identifier is covered too: of the 8 characters in
    // "%7%dm@hh", the first 6 enter the sum.
    const std::size_t covered = line.size() - 2;  // up to and including the "@"
    if (hi < 0 || lo < 0 || greis_test::checksum(line.substr(0, covered)) != hi * 16 + lo) {
      out += reply("ER", "%" + id + "%checksum");
      note_command(line, id, false);
      return;
    }
    command.resize(at);
  }
  last_command_ = command;
  std::string value;
  bool silent = false;
  const bool obeyed = obey(command, now_ms, value, silent);
  note_command(command, id, obeyed);
  // Errors are answered even without an identifier. Success is answered only when there is an
  // identifier or a value: "%7%dm" gets "%7%" back, a plain "dm" nothing.
  if (!obeyed) {
    out += reply("ER", "%" + id + "%" + value);
    return;
  }
  if (silent) return;
  if (!id.empty())
    out += reply("RE", "%" + id + "%" + value);
  else if (!value.empty())
    out += reply("RE", value);
}

// The reply field tells whether the command was obeyed, not whether anything was sent: a silenced
// print is noted as "RE" as well.
void Emulator::note_command(const std::string& text, const std::string& id, bool obeyed) {
  if (truth_ == nullptr) return;
  Json j;
  j.raw("{").key("kind").str("command").key("text").str(text).key("id").str(id);
  j.key("reply").str(obeyed ? "RE" : "ER").raw("}\n");
  write_truth(j.text());
}

void Emulator::write_truth(const std::string& line) {
  if (truth_ != nullptr &&
      (std::fwrite(line.data(), 1, line.size(), truth_) != line.size() || std::fflush(truth_) != 0))
    truth_ = nullptr;  // a full disk ends the truth, not the service
}

// Carries out one command; false (with the reason in value) when it cannot.
bool Emulator::obey(const std::string& command, std::int64_t now_ms, std::string& value, bool& silent) {
  const std::size_t comma = command.find(',');
  const std::string verb = command.substr(0, comma);
  const std::string args = comma == std::string::npos ? "" : command.substr(comma + 1);
  if (verb == "print") {
    // Tested before the name is looked up, so in silent mode an unknown parameter gets no error
    // either.
    if (opt_.silent) {
      silent = true;
      return true;
    }
    if (print_value(args, now_ms, value)) return true;
    value = "unknown parameter";
    return false;
  }
  if (verb == "dm" || verb == "em") {
    // dm[,[port][,list]], em,[port],list: the port is always this one.
    const std::size_t second = args.find(',');
    const std::string list = second == std::string::npos ? "" : args.substr(second + 1);
    if (set_list(list, verb == "em")) return true;
    value = "bad message list";
    return false;
  }
  if (verb == "set") {
    const std::size_t c = args.find(',');
    // Split at the first comma only, since a value such as "{x,y,z}" has commas of its own.
    if (c != std::string::npos && set_parameter(args.substr(0, c), args.substr(c + 1))) return true;
    value = "bad parameter";
    return false;
  }
  value = "unknown command";
  return false;
}

// Changes are made in a copy that replaces list_ after the last item has parsed, so one bad name
// or period leaves the running list as it was.
bool Emulator::set_list(const std::string& list, bool enable) {
  std::array<Period, kMsgCount> next = list_;
  if (!enable && (list.empty() || list == kMsgPrefix || list == std::string(kMsgPrefix) + "/")) {
    list_ = {};
    return true;
  }
  if (list.empty()) return false;
  const std::string prefix = std::string(kMsgPrefix) + "/";
  for (const std::string& item : split_items(list)) {
    if (item.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = item.substr(prefix.size());
    std::vector<std::string> names;
    std::int64_t group_ms = 0;
    if (!rest.empty() && rest[0] == '{') {
      const std::size_t close = rest.find('}');
      if (close == std::string::npos) return false;
      names = split_items(rest.substr(1, close - 1));
      // What follows the brace must be empty or a period for the group, as in "{RT,PO:0.5}:1".
      const std::string tail = rest.substr(close + 1);
      if (!tail.empty() && (tail[0] != ':' || !period_of(tail.substr(1), group_ms))) return false;
    } else {
      names.push_back(rest);
    }
    for (const std::string& entry : names) {
      const std::size_t colon = entry.find(':');
      Msg m;
      if (!message_of(entry.substr(0, colon), m)) return false;
      std::int64_t own_ms = 0;
      if (colon != std::string::npos && !period_of(entry.substr(colon + 1), own_ms)) return false;
      Period& p = next[static_cast<std::size_t>(m)];
      // When disabling, a period is still checked for its form but has no further effect.
      if (!enable) {
        p = Period{};
        continue;
      }
      if (is_epoch_message(m)) {
        p.send_now = m == Msg::RD;
        // The message's own period wins over the group's, and that over the default:
        // "{RT,PO:0.5}:1" gives RT 1000 ms and PO 500 ms. A configured epoch interval then
        // overrides all three, except for the date.
        p.ms = own_ms ? own_ms : group_ms ? group_ms : kDefaultPeriodMs;
        if (opt_.epoch_interval_ms != 0 && m != Msg::RD) p.ms = opt_.epoch_interval_ms;
      } else {
        // A period given to the message itself counts; the list's does not.
        p.ms = own_ms ? own_ms : own_rate(m);
        p.send_now = true;
      }
      p.explicit_period = own_ms != 0;
    }
  }
  list_ = next;
  return true;
}

bool Emulator::set_parameter(const std::string& name, const std::string& value) {
  double v = 0.0;
  // All four masks are checked for 0 to 90 degrees, but only the raw one changes what tick()
  // reports.
  if (name == "/par/raw/elm" || name == "/par/pos/elm" || name == "/par/out/elm/cur/term" ||
      name == "/par/out/elm/cur/log") {
    if (!number_in(value, 0.0, kMaxElevationDeg, v)) return false;
    if (name == "/par/raw/elm") elevation_mask_ = v;
    return true;
  }
  if (name == "/par/raw/clp/loops" || name == "/par/raw/clp/static" || name == "/par/pos/clk/fixpos")
    return on_off(value);
  if (name == "/par/ref/pos/xyz") {
    double x, y, z;
    char extra;
    // The position is checked for its form and not stored; print_value() goes on reporting that of
    // the simulated station. Text after the closing brace makes a fourth conversion and is
    // refused.
    return std::sscanf(value.c_str(), "{%lf,%lf,%lf}%c", &x, &y, &z, &extra) == 3;
  }
  const std::string lock = "/par/lock/gps/sat/";
  if (name.compare(0, lock.size(), lock) == 0) {
    // The number comes from the end of the name: "/par/lock/gps/sat/5". The floor test refuses
    // fractions such as 5.5.
    if (!number_in(name.substr(lock.size()), 1.0, kGpsPrnLimit, v) || v != std::floor(v) || !on_off(value))
      return false;
    // "on" locks the satellite out: it is no longer reported.
    if (value == "on")
      locked_out_.insert(static_cast<int>(v));
    else
      locked_out_.erase(static_cast<int>(v));
    return true;
  }
  if (name == "cur/term/rate" || name == "/cur/term/rate" || name == "/par/cur/term/rate") {
    if (!number_in(value, 0.0, 1e7, v)) return false;
    for (unsigned long r : kLineRates)
      if (static_cast<double>(r) == v) {
        // Only noted here; the rate is passed on by take_rate_request(). A rate outside the table
        // counts as a bad parameter.
        rate_request_ = r;
        return true;
      }
    return false;
  }
  return false;
}

bool Emulator::print_value(const std::string& name, std::int64_t now_ms, std::string& value) const {
  if (name == "/par/rcvid") {
    value = opt_.serial;
  } else if (name == "/par/rcv/model") {
    value = opt_.model;
  } else if (name == "/par/rcv/ver/board") {
    value = opt_.board;
  } else if (name == "/par/rcv/ver/main") {
    value = opt_.main_version;
  } else if (name == "/par/rcv/ver/boot" || name == "/par/rcv/ver/hw" || name == "/par/rcv/ver/modem") {
    value = "sim";
  } else if (name == "/par/rcv/uptime") {
    // Whole seconds since start_ms_, which a new link does not reset.
    value = std::to_string((now_ms - start_ms_) / 1000);
  } else if (name == "/par/ref/pos/xyz") {
    char buf[96];
    const double* x = rx_.station().xyz;
    std::snprintf(buf, sizeof buf, "{%.4f,%.4f,%.4f}", x[0], x[1], x[2]);
    value = buf;
  } else if (name == "/par/raw/elm") {
    // The cast drops the fraction: a mask of 7.5 is reported as 7, while tick() goes on using 7.5.
    value = std::to_string(static_cast<int>(elevation_mask_));
  } else {
    return false;
  }
  return true;
}

void Emulator::advance(std::int64_t now_ms, std::string& out) {
  const std::int64_t last_due = now_ms / kTickMs * kTickMs;
  // After a stall, carry on from the present rather than catching up.
  constexpr std::int64_t kMaxCatchUpMs = 2000;
  // With last_tick_ at 10000 and last_due at 15000, it moves to 13000 and only the last 2 s are
  // sent. A clock that went back runs no tick at all.
  if (last_due - last_tick_ > kMaxCatchUpMs) last_tick_ = last_due - kMaxCatchUpMs;
  while (last_tick_ < last_due) {
    last_tick_ += kTickMs;
    tick(last_tick_, out);
  }
}

// Damages at most one byte of a record, for testing decoders. Bytes 0 to 5 are spared, which keeps
// the identifier and length readable. The XOR mask starts at 1 because 0 would leave the byte
// unchanged.
void Emulator::emit(std::string rec, std::string& out) {
  if (opt_.corrupt_rate > 0.0 && rec.size() > 6 && fault_rng_.uniform() < opt_.corrupt_rate) {
    const std::size_t pos = 6 + static_cast<std::size_t>(fault_rng_.below(static_cast<int>(rec.size() - 6)));
    rec[pos] = static_cast<char>(rec[pos] ^ (1 + fault_rng_.below(255)));
  }
  out += rec;
}

// Works in two stages: first find out what is due at t_ms, then build the epoch and send it.
// Periods are matched to the time itself and not to the moment of the command, so 1000 ms falls on
// whole seconds.
void Emulator::tick(std::int64_t t_ms, std::string& out) {
  MsgFlags due{};
  bool epoch = false, any = false;
  for (int i = 0; i < kMsgCount; ++i) {
    const Period& p = list_[static_cast<std::size_t>(i)];
    if (p.ms == 0) continue;
    // The date's send_now is left out because the date waits for RT and must not start an epoch
    // alone.
    const bool now = (p.send_now && static_cast<Msg>(i) != Msg::RD) || t_ms % p.ms == 0;
    due[static_cast<std::size_t>(i)] = now;
    any = any || now;
    epoch = epoch || (now && is_epoch_message(static_cast<Msg>(i)));
  }
  // The date also goes out with the first epoch after it was switched on, so
  // that a decoder need not wait a whole date period for its first epoch.
  Period& date = list_[static_cast<std::size_t>(Msg::RD)];
  const bool date_first = date.send_now && due[static_cast<std::size_t>(Msg::RT)];
  if (date_first) date.send_now = false;
  if (!any) return;
  // Counted from the start time and not from earlier calls, because ticks with nothing due return
  // before this step.
  const std::int64_t k = (t_ms - start_ms_) / kTickMs;
  Epoch ep = rx_.step(k);
  // The elevation mask and locked-out satellites apply to what is reported.
  ep.sats.erase(std::remove_if(ep.sats.begin(), ep.sats.end(),
                               [&](const SatEpoch& s) {
                                 return s.el < elevation_mask_ ||
                                        (s.sat->system == System::Gps && locked_out_.count(s.sat->prn) != 0);
                               }),
                ep.sats.end());
  // Closes the gaps left by the removal: if the middle one of three satellites is dropped, the
  // others become 0 and 1.
  for (std::size_t i = 0; i < ep.sats.size(); ++i) ep.sats[i].list_index = static_cast<int>(i);
  if (epoch) {
    // Just before the first epoch after it was switched on, so that a decoder
    // can read that epoch's time.
    if (date_first) emit(receiver_date(t_ms), out);
    for_each_epoch_record(ep, due, [&](std::string r) { emit(std::move(r), out); });
    // The truth describes the epoch after filtering, as reported, and before emit() may have
    // damaged its records.
    if (truth_ != nullptr) write_truth(truth_epoch(ep, epochs_sent_, false));
    ++epochs_sent_;
    // Set before append_navigation() runs, so that waiting navigation data follow in the same
    // tick. An epoch without RT does not count.
    epoch_on_link_ = epoch_on_link_ || due[static_cast<std::size_t>(Msg::RT)];
  }
  append_navigation(t_ms, out);
}

void Emulator::append_navigation(std::int64_t t_ms, std::string& out) {
  // Navigation data asked for before the link has carried an epoch wait for
  // the first one: a decoder needs its time to take them.
  const bool hold = !epoch_on_link_;
  // Asking has a side effect: it clears send_now, so each message may be asked about only once per
  // tick. A request on hold returns before that and stays pending.
  const auto due = [&](Msg m) {
    Period& p = list_[static_cast<std::size_t>(m)];
    if (p.ms == 0) return false;
    if (p.send_now && hold) return false;
    const bool now = p.send_now || t_ms % p.ms == 0;
    p.send_now = false;
    return now;
  };
  if (due(Msg::JP)) emit(file_id(), out);
  if (due(Msg::MF)) emit(message_format(), out);
  if (due(Msg::PM)) emit(parameters(), out);
  if (due(Msg::UO)) emit(utc_parameters(t_ms), out);
  if (due(Msg::IO)) emit(iono_parameters(t_ms), out);
  // Asked once ahead of the loop: inside it, the first satellite would use up send_now and the
  // rest would get nothing.
  const bool ge = due(Msg::GE), ne = due(Msg::NE);
  const bool ge_on = list_[static_cast<std::size_t>(Msg::GE)].ms != 0;
  const bool ne_on = list_[static_cast<std::size_t>(Msg::NE)].ms != 0;
  // Taken from the receiver itself, so the mask and lock-outs applied in tick() do not shorten
  // this list.
  const std::vector<int> tracked = rx_.tracked();
  // The first pass sends the GPS ephemerides, the second the GLONASS ones.
  for (int pass = 0; pass < 2; ++pass)
    for (int idx : tracked) {
      const Satellite& s = rx_.satellites()[static_cast<std::size_t>(idx)];
      const bool gps = s.system == System::Gps;
      if (gps != (pass == 0)) continue;
      const bool wanted = gps ? ge_on : ne_on;
      const bool now = gps ? ge : ne;
      // A satellite gets its ephemeris when the message is due, and also between periods if it has
      // had none since tracking began.
      if (!wanted || hold || (!now && had_eph_[static_cast<std::size_t>(idx)])) continue;
      had_eph_[static_cast<std::size_t>(idx)] = true;
      emit(gps ? gps_ephemeris(s, t_ms) : glonass_ephemeris(s, t_ms), out);
    }
  // Forgets satellites no longer tracked, so that one which returns gets its ephemeris again
  // without waiting for the period.
  for (std::size_t i = 0; i < had_eph_.size(); ++i)
    if (std::find(tracked.begin(), tracked.end(), static_cast<int>(i)) == tracked.end()) had_eph_[i] = false;
  // Almanacs cover the whole constellation simulated, tracked or not, unlike the ephemerides.
  if (due(Msg::GA))
    for (const Satellite& s : rx_.satellites())
      if (s.system == System::Gps) emit(gps_almanac(s, t_ms), out);
  if (due(Msg::NA))
    for (const Satellite& s : rx_.satellites())
      if (s.system == System::Glonass) emit(glonass_almanac(s, t_ms), out);
}

}  // namespace greis_sim
