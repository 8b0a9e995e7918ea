// greis-sim: writes the GREIS recording of a simulated static reference
// station, and optionally what it simulated (--truth), for replay tests;
// `greis-sim serve` plays the same station as a live receiver (serve.cpp).
#include "tools/greis-sim/cli.h"
#include "tools/greis-sim/emulator.h"
#include "tools/greis-sim/receiver.h"
#include "tools/greis-sim/records.h"
#include "tools/greis-sim/serve.h"
#include "tools/greis-sim/sim_time.h"
#include "tools/greis-sim/truth.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace greis_sim;

namespace {

// The help text comes in three parts: parse prints this head, then kReceiverUsage with the options
// that receiver_option takes, then kUsageTail. An option added to parse needs its line in one of
// the two parts here.
const char kUsageHead[] =
    "usage: greis-sim [OPTIONS]\n"
    "       greis-sim serve --tcp PORT | --pty LINK [OPTIONS]   (greis-sim serve --help)\n"
    "Writes the GREIS recording of a simulated static GPS/GLONASS station.\n"
    "\n"
    "  -o, --output FILE      recording (default: standard output, never a terminal)\n"
    "      --truth FILE       what was simulated, as JSON lines (one object per epoch)\n"
    "      --start TIME       first epoch, GPS time \"YYYY-MM-DD HH:MM:SS\" (default 2020-06-13 23:30:00)\n"
    "      --duration S       seconds of recording (default 3600)\n"
    "      --interval S       epoch interval in seconds, whole milliseconds (default 1)\n";
const char kUsageTail[] =
    "      --list full|compact  output list: compact leaves out Doppler, elevation, azimuth, position\n"
    "      --epoch-end ET|EE  end each epoch with \"::\" (ET, default) or \"||\" (EE)\n"
    "      --corrupt N        change one body byte of one record in each of N epochs\n"
    "      --drop N           leave out one record in each of N epochs\n"
    "      --fault-seed N     seed of the fault positions (default: the seed)\n"
    "      --eph-interval S   ephemerides of tracked satellites every S s (default 900)\n"
    "      --iono-interval S  UTC and ionosphere parameters every S s (default 300)\n"
    "      --alm-interval S   almanacs of every satellite every S s (default 3600)\n"
    "      --version\n"
    "  -h, --help\n";

// What the command line asks for, with the defaults in place before parse reads it. Times of
// epochs and periods are whole milliseconds; only duration stays in seconds until epoch_count
// converts it.
struct Options {
  ReceiverOptions rx;
  std::string output, truth;
  double duration = 3600.0;
  bool compact = false;
  bool bars = false;
  int corrupt = 0, drop = 0;
  std::uint64_t fault_seed = 0;
  // Set when --fault-seed is given; a marker of its own is needed because 0 is a seed the user may
  // choose.
  bool fault_seed_set = false;
  std::int64_t eph_ms = 900000, iono_ms = 300000, alm_ms = 3600000;
};

// Reads the options from left to right, so a repeated option overrides the earlier one. Errors end
// in fail; --help and --version exit as soon as they are met, before later arguments are checked.
Options parse(int argc, char** argv) {
  Options o;
  o.rx.start_ms = gps_ms(2020, 6, 13, 23, 30, 0.0);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      // Calling value() moves i on to the next argument, so a branch must call it just once per
      // option. Options that take no value must not call it, or they would swallow the option
      // after them.
      if (i + 1 >= argc) fail("missing value for " + a);
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsageHead, stdout);
      std::fputs(kReceiverUsage, stdout);
      std::fputs(kUsageTail, stdout);
      std::exit(0);
    } else if (a == "--version") {
      std::printf("%s\n", kVersion);
      // The body is empty because receiver_option does its work in the condition: when it knows
      // the name it takes the value and stores it in o.rx.
      std::exit(0);
    } else if (receiver_option(a, value, o.rx)) {
    } else if (a == "-o" || a == "--output") {
      o.output = value();
    } else if (a == "--truth") {
      o.truth = value();
    } else if (a == "--start") {
      const char* v = value();
      if (!parse_time(v, o.rx.start_ms)) fail(std::string("bad time for --start: ") + v);
    } else if (a == "--duration") {
      o.duration = number(a, value());
      if (o.duration <= 0.0 || o.duration > 400.0 * 86400.0) fail("--duration must lie in (0, 400 days]");
    } else if (a == "--interval") {
      const double s = number(a, value());
      o.rx.interval_ms = std::llround(s * 1000.0);
      // The rounded value must agree with what was typed: 0.05 gives exactly 50 ms and passes,
      // while 0.0625 is 62.5 ms and is refused, since all epoch times are integers of
      // milliseconds.
      if (o.rx.interval_ms < 50 || o.rx.interval_ms > 3600000 ||
          std::fabs(static_cast<double>(o.rx.interval_ms) - s * 1000.0) > 1e-6)
        fail("--interval must be whole milliseconds between 0.05 and 3600 s");
    } else if (a == "--list") {
      const std::string v = value();
      if (v != "full" && v != "compact") fail("bad --list: " + v);
      o.compact = v == "compact";
    } else if (a == "--epoch-end") {
      const std::string v = value();
      if (v != "ET" && v != "EE") fail("bad --epoch-end: " + v);
      o.bars = v == "EE";
    } else if (a == "--corrupt") {
      // The cap of 2^30 keeps the cast to int in range. It cannot turn an impossible request into
      // a possible one: 400 days at 50 ms make 691,200,000 epochs, fewer than the cap, so
      // check_faults still refuses it.
      o.corrupt = static_cast<int>(std::min<std::uint64_t>(whole(a, value()), 1u << 30));
    } else if (a == "--drop") {
      o.drop = static_cast<int>(std::min<std::uint64_t>(whole(a, value()), 1u << 30));
    } else if (a == "--fault-seed") {
      o.fault_seed = whole(a, value());
      o.fault_seed_set = true;
    } else if (a == "--eph-interval" || a == "--iono-interval" || a == "--alm-interval") {
      const double s = number(a, value());
      if (s < 1.0 || s > 86400.0) fail(a + " must lie in [1, 86400]");
      const std::int64_t ms = std::llround(s * 1000.0);
      (a == "--eph-interval" ? o.eph_ms : a == "--iono-interval" ? o.iono_ms : o.alm_ms) = ms;
    } else {
      fail("unknown option " + a + " (see --help)");
    }
  }
  // Done after the loop so that the result does not depend on the order in which the seed options
  // were given.
  if (!o.fault_seed_set) o.fault_seed = o.rx.seed;
  return o;
}

// Rounds up, so that a last, partly filled interval still gets its epoch: 10 s at 3 s gives (10000
// + 2999) / 3000 = 4 epochs, at 0, 3, 6 and 9 s. A duration that rounds to 0 ms still gives one
// epoch.
std::int64_t epoch_count(const Options& o) {
  const std::int64_t duration_ms = std::llround(o.duration * 1000.0);
  return std::max<std::int64_t>(1, (duration_ms + o.rx.interval_ms - 1) / o.rx.interval_ms);
}

// Faults that cannot be placed in the recording are refused, not dropped
// silently: a test that asks for them would otherwise pass on nothing.
void check_faults(const Options& o, std::int64_t epochs) {
  if (o.corrupt > epochs)
    fail("--corrupt " + std::to_string(o.corrupt) + ": the recording has only " + std::to_string(epochs) + " epochs");
  if (o.drop > epochs)
    fail("--drop " + std::to_string(o.drop) + ": the recording has only " + std::to_string(epochs) + " epochs");
  // Event times count in seconds from the first epoch, and the last epoch lies one interval before
  // the end: 3600 epochs of 1 s end at 3599 s, so an event at 3599.5 s is refused.
  const double last = static_cast<double>((epochs - 1) * o.rx.interval_ms) / 1000.0;
  const auto after_end = [&](const char* what, double at) {
    char text[160];
    std::snprintf(text, sizeof text, "%s at %.3f s lies after the last epoch (%.3f s)", what, at, last);
    fail(text);
  };
  for (const SatEvent& e : o.rx.slips)
    if (e.at > last) after_end("--slip", e.at);
  for (const SatEvent& e : o.rx.dropouts)
    if (e.at > last) after_end("--dropout", e.at);
  for (const ClockJump& j : o.rx.jumps)
    if (j.at > last) after_end("--clock-jump", j.at);
}

// A satellite event needs the satellite in view above the mask at its time.
void check_events_placeable(const Options& o, const Receiver& rx) {
  // Finds the satellite by system and number, works out its elevation at the event time and ends
  // in fail if it is not simulated or lies below the mask. The message names it as the user would,
  // with two digits, such as G05 or R12.
  const auto check = [&](const char* what, const SatEvent& e) {
    const Satellite* sat = nullptr;
    for (const Satellite& s : rx.satellites())
      if (s.system == e.system && s.prn == e.prn) sat = &s;
    const std::string name = std::string(what) + " " + (e.system == System::Gps ? "G" : "R") + (e.prn < 10 ? "0" : "") +
                             std::to_string(e.prn);
    if (sat == nullptr) fail(name + ": no such satellite is simulated");
    const std::int64_t at_ms = o.rx.start_ms + std::llround(e.at * 1000.0);
    // A probe of its own, so that the receiver's orbit stays at the start.
    Satellite probe = *sat;
    // Copying a Satellite copies only the pointer to its orbit, and asking an orbit for a later
    // state moves its stored nodes forward. Starting a new orbit from the same time gives the
    // probe nodes of its own. Satellites without an orbit are computed from their elements and
    // need nothing.
    if (probe.orbit) probe.start_orbit(probe.orbit->start());
    const double el = look(rx.station(), probe, seconds_since_elements(at_ms)).el;
    if (el < o.rx.mask_deg) {
      char text[200];
      std::snprintf(text, sizeof text, "%s at %.3f s: the satellite is at %.1f degrees, below the mask of %.1f",
                    name.c_str(), e.at, el, o.rx.mask_deg);
      fail(text);
    }
  };
  for (const SatEvent& e : o.rx.slips) check("--slip", e);
  for (const SatEvent& e : o.rx.dropouts) check("--dropout", e);
}

// The open files of one run. The recording falls back to standard output, and a null truth means
// that no truth is asked for, which the writer tests before it formats any truth line.
struct Outputs {
  std::FILE* recording = stdout;
  std::FILE* truth = nullptr;
};

// Opening a file for writing empties it, so this runs only after the options and events have
// passed their checks; a refused command then leaves an earlier recording as it was. The terminal
// test applies only when the recording goes to standard output.
Outputs open_outputs(const Options& o) {
  Outputs out;
  if (!o.output.empty() && o.output != "-") {
    out.recording = std::fopen(o.output.c_str(), "wb");
    if (!out.recording) fail("cannot open " + o.output + ": " + std::strerror(errno), kExitOutput);
  } else if (isatty(STDOUT_FILENO)) {
    fail("will not write a binary recording to a terminal (use -o FILE or a pipe)");
  }
  if (!o.truth.empty()) {
    out.truth = std::fopen(o.truth.c_str(), "w");
    if (!out.truth) fail("cannot open " + o.truth + ": " + std::strerror(errno), kExitOutput);
  }
  return out;
}

// A short count from fwrite ends the program with the output exit code. Data still in the buffer
// of the stream can fail later, which is why close_outputs checks again.
void write_or_fail(std::FILE* f, const std::string& bytes, const std::string& what) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    fail("cannot write " + what + ": " + std::strerror(errno), kExitOutput);
}

// The first truth line holds what a reader needs to interpret the rest: start time as text and in
// seconds, interval, number of epochs, seed, list and station coordinates in metres.
std::string truth_header(const Options& o, const Receiver& rx, std::int64_t epochs) {
  Json j;
  j.raw("{").key("kind").str("header").key("start").str(iso_time(o.rx.start_ms));
  j.key("start_t").num(static_cast<double>(o.rx.start_ms) / 1000.0);
  j.key("interval").num(static_cast<double>(o.rx.interval_ms) / 1000.0).key("epochs").integer(epochs);
  j.key("seed").integer(static_cast<long long>(o.rx.seed)).key("list").str(o.compact ? "compact" : "full");
  j.key("epoch_end").str(o.bars ? "||" : "::").key("station").nums(rx.station().xyz, 3);
  j.key("multipath").num(o.rx.multipath).key("code_noise").num(o.rx.code_noise);
  j.raw("}\n");
  return j.text();
}

// One record as it will be written. in_epoch separates the records of the epoch itself from the
// header, navigation and almanac records that follow it, since only damage to the former marks the
// epoch as touched.
struct Rec {
  std::string bytes;  // leading newline, then the id
  bool in_epoch;

  std::string id() const { return bytes.substr(1, 2); }
};

// One fault that was placed, kept for the truth file. old_byte and new_byte are -1 for a dropped
// record, and truth_fault then leaves both keys out.
struct Fault {
  const char* type;
  std::int64_t epoch;
  std::string record;
  long long offset;
  bool in_epoch;
  int old_byte, new_byte;
};

std::string truth_fault(const Fault& f) {
  Json j;
  j.raw("{").key("kind").str("fault").key("type").str(f.type).key("epoch").integer(f.epoch);
  j.key("record").str(f.record).key("offset").integer(f.offset).key("in_epoch").boolean(f.in_epoch);
  if (f.old_byte >= 0) j.key("old").integer(f.old_byte).key("new").integer(f.new_byte);
  j.raw("}\n");
  return j.text();
}

// Draws epoch indices until enough different ones are found; the set swallows duplicates. Limiting
// the wanted number to the number of epochs lets the loop end, since no more different indices
// exist.
std::set<std::int64_t> pick_epochs(Random& rng, int count, std::int64_t epochs) {
  std::set<std::int64_t> chosen;
  const std::int64_t want = std::min<std::int64_t>(count, epochs);
  while (static_cast<std::int64_t>(chosen.size()) < want)
    chosen.insert(static_cast<std::int64_t>(rng.uniform() * static_cast<double>(epochs)));
  return chosen;
}

// True when a multiple of the period lies after the previous epoch and not after this one. With a
// period of 900000, going from 899000 to 900000 changes the quotient from 0 to 1, while 900000 to
// 901000 leaves it at 1. The records thus follow multiples of GPS time, not the start of the
// recording, and come at most once per epoch even if several periods have passed.
bool crosses(std::int64_t t_ms, std::int64_t prev_ms, std::int64_t period_ms, bool first) {
  return first || t_ms / period_ms != prev_ms / period_ms;
}

// Writes the recording epoch by epoch: the epoch's records, then the header,
// navigation and almanac records due after it, with the faults asked for.
class RecordingWriter {
 public:
  // The draws from fault_rng_ have a fixed order: epochs to corrupt, epochs to drop, then the
  // positions as the epochs pass. Changing that order moves every fault of a given seed. The seed
  // is mixed with a constant so that it differs from the receiver's seed, which is its default.
  RecordingWriter(const Options& o, Receiver& rx, const Outputs& out, std::int64_t epochs)
      : o_(o), rx_(rx), out_(out), epochs_(epochs), fault_rng_(o.fault_seed ^ 0x5EEDFA017ULL) {
    corrupt_at_ = pick_epochs(fault_rng_, o.corrupt, epochs);
    drop_at_ = pick_epochs(fault_rng_, o.drop, epochs);
    had_eph_.assign(rx.satellites().size(), false);
    // Date records as the receiver is told to send them: five times as
    // slowly as the epochs below 2 s, else every 10 s or at the epoch interval.
    rd_ms_ = std::min<std::int64_t>(5 * o.rx.interval_ms, std::max<std::int64_t>(10000, o.rx.interval_ms));
    epoch_list_.fill(false);
    for (Msg m :
         {Msg::RT, Msg::SI, Msg::NN, Msg::rc, Msg::r1, Msg::r2, Msg::pc, Msg::p1, Msg::p2, Msg::EC, Msg::E2, Msg::TC})
      epoch_list_[static_cast<std::size_t>(m)] = true;
    if (!o.compact)
      for (Msg m : {Msg::DC, Msg::D1, Msg::D2, Msg::EL, Msg::AZ, Msg::PO})
        epoch_list_[static_cast<std::size_t>(m)] = true;
    // Just one end mark is switched on, so each epoch closes with either ET or EE.
    epoch_list_[static_cast<std::size_t>(o.bars ? Msg::EE : Msg::ET)] = true;
  }

  // Steps the receiver through the epochs in order. Each group is built complete in memory, then
  // damaged, then written, so a fault can be placed anywhere in it before a byte has gone out.
  void run() {
    write_lead();
    for (std::int64_t k = 0; k < epochs_; ++k) {
      const Epoch& ep = rx_.step(k);
      build_group(ep, k == 0);
      // Faults change only the bytes in group_. The Epoch stays as simulated, so the truth line
      // tells what was meant and carries the touched flag beside it.
      const bool touched = apply_faults(k);
      for (const Rec& r : group_) {
        write_or_fail(out_.recording, r.bytes, "recording");
        // offset_ moves on only after the faults are placed; until then it is the start of the
        // group, which offset_of relies on.
        offset_ += static_cast<long long>(r.bytes.size());
      }
      if (out_.truth) {
        write_or_fail(out_.truth, truth_epoch(ep, k, touched) + events_.epoch(ep, k), o_.truth);
        code_errors_.add(ep, k);
      }
    }
    // Fault lines come last in the truth file, after the closing event lines and the summary of
    // code errors, because they are gathered in faults_ during the run.
    if (out_.truth) {
      write_or_fail(out_.truth, events_.finish() + code_errors_.summary(), o_.truth);
      for (const Fault& f : faults_) write_or_fail(out_.truth, truth_fault(f), o_.truth);
    }
  }

 private:
  // The recording opens with the header records and the date, as a logger
  // that starts a file writes them.
  void write_lead() {
    const std::string lead = file_id() + message_format() + parameters() + receiver_date(o_.rx.start_ms);
    write_or_fail(out_.recording, lead, "recording");
    // The lead counts too, so that offsets are measured from the first byte of the recording.
    offset_ += static_cast<long long>(lead.size());
  }

  void add(std::string bytes, bool in_epoch) { group_.push_back(Rec{std::move(bytes), in_epoch}); }

  // Fills group_ with the records of one epoch in the order they are written. At the first epoch
  // everything periodic is due except the header records, which write_lead has just written.
  void build_group(const Epoch& ep, bool first) {
    const std::int64_t t = ep.t_ms;
    group_.clear();
    MsgFlags due = epoch_list_;
    // The date is the only epoch message whose flag changes from epoch to epoch; the others keep
    // the choice made in the constructor.
    due[static_cast<std::size_t>(Msg::RD)] = crosses(t, prev_ms_, rd_ms_, first);
    for_each_epoch_record(ep, due, [&](std::string r) { add(std::move(r), true); });
    if (!first && crosses(t, prev_ms_, 3600000, false)) {
      add(file_id(), false);
      add(message_format(), false);
      add(parameters(), false);
    }
    if (crosses(t, prev_ms_, o_.iono_ms, first)) {
      add(utc_parameters(t), false);
      add(iono_parameters(t), false);
    }
    add_ephemerides(t, crosses(t, prev_ms_, o_.eph_ms, first));
    if (crosses(t, prev_ms_, o_.alm_ms, first)) {
      for (const Satellite& s : rx_.satellites())
        if (s.system == System::Gps) add(gps_almanac(s, t), false);
      for (const Satellite& s : rx_.satellites())
        if (s.system == System::Glonass) add(glonass_almanac(s, t), false);
    }
    // Must come last: every crosses call above compares this epoch with the one before it.
    prev_ms_ = t;
  }

  // Ephemerides of the tracked satellites when due, and of a satellite as
  // soon as it is tracked again after leaving the sky.
  void add_ephemerides(std::int64_t t, bool due) {
    // The indices in tracked refer to rx_.satellites(), and had_eph_ has one flag for each of its
    // entries. The first pass takes the GPS satellites and the second the GLONASS ones, so the two
    // kinds are not mixed in the recording.
    const std::vector<int> tracked = rx_.tracked();
    for (int pass = 0; pass < 2; ++pass)
      for (int idx : tracked) {
        const Satellite& s = rx_.satellites()[static_cast<std::size_t>(idx)];
        if ((s.system == System::Gps) != (pass == 0)) continue;
        if (!due && had_eph_[static_cast<std::size_t>(idx)]) continue;
        had_eph_[static_cast<std::size_t>(idx)] = true;
        add(pass == 0 ? gps_ephemeris(s, t) : glonass_ephemeris(s, t), false);
      }
    // A satellite no longer tracked loses its flag. When it comes back, the test above lets its
    // ephemeris out at once, even between two regular times.
    for (std::size_t i = 0; i < had_eph_.size(); ++i)
      if (std::find(tracked.begin(), tracked.end(), static_cast<int>(i)) == tracked.end()) had_eph_[i] = false;
  }

  // Position of a record of the present group in the recording, from the sizes of the records
  // before it; valid as long as offset_ is still the start of the group.
  long long offset_of(std::size_t index) const {
    long long at = offset_;
    for (std::size_t i = 0; i < index; ++i) at += static_cast<long long>(group_[i].bytes.size());
    return at;
  }

  // One changed body byte, or one record left out; true when a record of
  // the epoch itself was hit.
  bool apply_faults(std::int64_t k) {
    bool touched = false;
    // An index past the end stands for no corrupted record, so the comparison for the dropped
    // record below needs no second flag.
    std::size_t corrupted = group_.size();
    if (corrupt_at_.count(k)) {
      corrupted = static_cast<std::size_t>(fault_rng_.below(static_cast<int>(group_.size())));
      Rec& r = group_[corrupted];
      // The first six bytes are left alone: the newline, two characters of id and three of length.
      // Damage there would change how the stream is split into records, not just the content of
      // one.
      const std::size_t pos = 6 + static_cast<std::size_t>(fault_rng_.below(static_cast<int>(r.bytes.size() - 6)));
      const int old_byte = static_cast<unsigned char>(r.bytes[pos]);
      // The mask is between 1 and 255 and never 0, so the byte is sure to change: 0x41 with mask
      // 0x01 becomes 0x40.
      const int new_byte = old_byte ^ (1 + fault_rng_.below(255));
      r.bytes[pos] = static_cast<char>(new_byte);
      faults_.push_back(Fault{"corrupt", k, r.id(), offset_of(corrupted) + static_cast<long long>(pos), r.in_epoch,
                              old_byte, new_byte});
      touched = touched || r.in_epoch;
    }
    if (drop_at_.count(k) && group_.size() > 1) {
      std::size_t victim = static_cast<std::size_t>(fault_rng_.below(static_cast<int>(group_.size()) - 1));
      // Steps over the corrupted record so that one epoch can show both faults. With ten records
      // and index 4 corrupted, the draw is 0 to 8: 3 stays 3, 4 becomes 5 and 8 becomes 9.
      if (victim >= corrupted) ++victim;
      // The fault is noted before the erase, while victim still points at the record and its id
      // can be read.
      faults_.push_back(Fault{"drop", k, group_[victim].id(), offset_of(victim), group_[victim].in_epoch, -1, -1});
      touched = touched || group_[victim].in_epoch;
      group_.erase(group_.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    return touched;
  }

  // Options, receiver and outputs are held by reference and must outlive the writer.
  const Options& o_;
  Receiver& rx_;
  const Outputs& out_;
  std::int64_t epochs_;
  Random fault_rng_;
  std::set<std::int64_t> corrupt_at_, drop_at_;
  // Period of the date records in ms: 5000 for epochs of 1 s, 10000 for 5 s and 30000 for 30 s.
  std::int64_t rd_ms_ = 0;
  MsgFlags epoch_list_{};
  std::vector<Rec> group_;
  std::vector<Fault> faults_;
  std::vector<bool> had_eph_;
  // Time of the previous epoch; its 0 before the first epoch is never compared, because first
  // decides there.
  std::int64_t prev_ms_ = 0;
  long long offset_ = 0;
  EventLog events_;
  CodeErrorStats code_errors_;
};

// Buffered data may reach the disk only here, so a full disk can show up as a failed flush or
// close. Standard output is flushed but not closed.
void close_outputs(const Options& o, const Outputs& out) {
  if (out.truth && std::fclose(out.truth) != 0) fail("cannot write " + o.truth, kExitOutput);
  if (std::fflush(out.recording) != 0 || (out.recording != stdout && std::fclose(out.recording) != 0))
    fail("cannot write the recording", kExitOutput);
}

// The order matters: faults are checked against the epoch count, events against a receiver built
// from the options, and only then are the files opened.
int write_recording(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const std::int64_t epochs = epoch_count(o);
  check_faults(o, epochs);
  Receiver rx(o.rx);
  check_events_placeable(o, rx);
  const Outputs out = open_outputs(o);
  if (out.truth) write_or_fail(out.truth, truth_header(o, rx, epochs), o.truth);
  RecordingWriter(o, rx, out, epochs).run();
  close_outputs(o, out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // serve gets the arguments from its own name on, so that the word serve takes the place of the
  // program name and its options start at index 1.
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) return serve(argc - 1, argv + 1);
  return write_recording(argc, argv);
}
