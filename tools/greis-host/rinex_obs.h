// The RINEX 3.04 observation file of a run: mixed GPS + GLONASS, one record
// per epoch of the observation blocks, with the types some epoch carried.
//
// The blocks' signals become RINEX observation codes as follows (code in m,
// phase in cycles, Doppler in Hz positive for an approaching satellite: the
// blocks carry the receiver's sign, the opposite; signal-to-noise in dB-Hz):
//   GPS      C/A: C1C L1C D1C S1C   L1 P: C1W L1W D1W S1W   L2 P: C2W L2W D2W S2W
//   GLONASS  C/A: C1C L1C D1C S1C   L1 P: C1P L1P D1P S1P   L2 P: C2P L2P D2P S2P
// The phase gets the loss-of-lock digit 1 when bit 0 of the block's indicator
// is set; code, phase and Doppler get the signal-strength digit of the
// signal's SNR. A signal whose indicator is 255 (values missing or rejected)
// is left blank.
#pragma once

#include "tools/greis-host/output.h"
#include "tools/greis-host/rinex_file.h"
#include "tools/greis-host/rinex_format.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ARawObsBlock;

namespace greis_host {
namespace rinex {

// Systems and signals of the file, in the order of the header.
constexpr int kSystems = 2;  // 0 GPS "G", 1 GLONASS "R"
constexpr int kSignals = 3;  // C/A, L1 P, L2 P (the blocks' types 0, 1, 2)
constexpr int kKinds = 4;    // code, phase, Doppler, signal-to-noise
constexpr int kTypesPerSystem = kSignals * kKinds;
constexpr char kSystemLetter[kSystems] = {'G', 'R'};
extern const char* const kObsCodes[kSystems][kTypesPerSystem];

// Everything the observation header says, filled before it is written.
struct ObsHeader {
  std::string run_by, date;
  std::string marker_name, marker_number, observer, agency;
  std::string receiver_number, receiver_type, receiver_version;
  std::string antenna_number, antenna_type;
  double approx_position[3] = {0.0, 0.0, 0.0};
  double antenna_delta[3] = {0.0, 0.0, 0.0};  // H, E, N
  std::vector<std::string> types[kSystems];   // observation codes per system, in record order
  double interval = 0.0;                      // 0: not known
  double first = 0.0;                         // GPS seconds
  bool has_last = false;
  double last = 0.0;
  std::vector<std::pair<int, int>> glonass_slots;  // slot, frequency number
  bool has_leap = false;
  int leap = 0, leap_future = 0, leap_week = 0, leap_day = 0;
};
std::string format_obs_header(const ObsHeader& header);

// What the number of lines of an observation header depends on (every line
// is as long as any other).
struct ObsHeaderShape {
  bool marker_number = false, interval = false, last = false, leap = false;
  int types[kSystems] = {0, 0};  // observation types per system
  int phases = 0;                // of them phases, all systems
  int glonass_slots = 0;
};
ObsHeaderShape shape_of(const ObsHeader& header);
// The size of what format_obs_header writes for a header of this shape.
std::size_t obs_header_size(const ObsHeaderShape& shape);

class ObsWriter : public Output {
 public:
  ObsWriter(const Settings& settings, int station);
  ~ObsWriter() override;

  void block(int station, BlockKind kind, ADataBlock& block) override;
  void receiver(int station, const ReceiverInfo& info) override;
  void identified(int station, const ReceiverInfo& info) override { receiver(station, info); }
  void end(const RunSummary& summary) override;
  bool ok() const override { return error_.empty(); }
  std::string error() const override { return error_; }

  // Completes the file in progress (also what end() does).
  void close();
  // The names of the files completed so far.
  const std::vector<std::string>& files() const { return files_; }

 private:
  class ColumnFilter;
  // The columns of the satellite lines from some byte of the records on: the
  // types carried up to then, per system (each type only ever joins).
  struct Layout {
    std::uint64_t offset = 0;
    bool carried[kSystems][kTypesPerSystem] = {};
  };
  // Obs: the block's reader (obs_access.h).
  template <class Obs>
  void epoch(Obs& b);
  // Notes a new layout from the next record on when the epoch in progress
  // carried a type first.
  void track_layout();
  // Gives the records file room for the header as it would be now (its
  // size without formatting it).
  void track_header_size();
  ObsHeader header() const;
  bool start_file(double t);
  void fail(const std::string& error);

  Settings settings_;
  int station_;
  RinexFile file_;
  std::string line_;  // the satellite lines of the epoch in progress
  std::vector<std::string> files_;
  std::string error_;

  // The run.
  ReceiverInfo receiver_;
  bool has_position_ = false;
  double position_[3] = {0.0, 0.0, 0.0};
  int glonass_frequency_[100];  // by slot; kNoFrequency when not known
  bool has_leap_ = false;
  int leap_[4] = {0, 0, 0, 0};  // current, future, week, day

  // The file in progress.
  bool open_ = false;
  double period_start_ = 0.0;
  double first_ = 0.0, last_ = 0.0;
  double interval_ = 0.0;
  long long epochs_ = 0;
  bool carried_[kSystems][kTypesPerSystem] = {};
  std::vector<Layout> layouts_;  // the records' layouts, by offset; the last is carried_
  // The last layout as runs of adjacent fields of a full record (the
  // satellite first): where each starts and how long it is.
  struct Run {
    int from = 0, length = 0;
  };
  Run runs_[kSystems][kTypesPerSystem + 1] = {};
  int run_count_[kSystems] = {};
  bool glonass_seen_[100] = {};
  int glonass_slots_ = 0;  // slots seen whose frequency number is known
};

}  // namespace rinex
}  // namespace greis_host
