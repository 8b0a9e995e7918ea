// The simulated receiver: which satellites it tracks on which channel, its
// clock, tracking events (slips, one-epoch dropouts), and the measurements of
// one epoch as the GREIS records carry them, together with the values a
// decoder should derive from those records.
#pragma once

#include "tools/greis-sim/orbit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace greis_sim {

// Deterministic generator (xoshiro256**, seeded through splitmix64): the same
// seed gives the same recording.
class Random {
 public:
  explicit Random(std::uint64_t seed);
  std::uint64_t next();
  double uniform();   // [0, 1)
  double gaussian();  // mean 0, deviation 1
  int below(int n) { return static_cast<int>(uniform() * n); }

 private:
  std::uint64_t s_[4];
};

struct SatEvent {
  System system;
  int prn;                // PRN or orbit slot
  double at;              // seconds after the start
  double duration = 0.0;  // dropouts: a gap in tracking of this length (0: one epoch of missing values)
};

struct ClockJump {
  double at;  // seconds after the start
  int ms;     // signed step in milliseconds
};

struct ReceiverOptions {
  std::int64_t start_ms = 0;
  std::int64_t interval_ms = 1000;
  std::uint64_t seed = 1;
  double lat = 52.3806, lon = 13.0648, height = 144.0;
  double mask_deg = 5.0;
  bool gps = true, glonass = true;
  std::vector<int> gps_prns;       // empty: all built-in
  std::vector<int> glonass_slots;  // empty: all built-in
  int channels = 24;
  double clock_drift = 3.0e-7;     // s/s
  bool clock_offset_set = false;   // else the offset at the start is drawn from the seed
  double clock_offset = 0.0;       // s
  double clock_limit = 5.0e-4;     // the receiver steps its clock by 1 ms beyond this offset
  std::vector<ClockJump> jumps;    // forced steps
  double slip_rate = 0.5;          // per satellite and hour
  std::vector<SatEvent> slips;     // forced slips
  double dropout_rate = 0.05;      // per satellite and hour
  std::vector<SatEvent> dropouts;  // forced dropouts and gaps
  double code_noise = 0.25;        // C/A code noise at the zenith, m (L1 P and L2 P 1.6 times)
  double multipath = 0.0;          // RMS of the code multipath error, m (phases unaffected)
};

// One satellite of one epoch.
struct SatEpoch {
  const Satellite* sat = nullptr;
  int list_index = 0;  // position in the satellite list ("SI")
  // Record values.
  std::int32_t code_raw[3] = {};        // "rc", "r1", "r2": units 1e-11 s, offset 0.075 s
  std::uint32_t phase_raw[3] = {};      // "pc", "p1", "p2": units 1/1024 cycle, modulo 2^32
  std::int32_t doppler_raw[3] = {};     // "DC", "D1", "D2": units 1e-4 Hz
  std::uint8_t snr_ca = 0, snr_l2 = 0;  // "EC", "E2"
  std::int8_t el_raw = 0;               // "EL": degrees
  std::uint8_t az_raw = 0;              // "AZ": units of 2 degrees
  std::uint16_t tracking = 0;           // "TC": seconds in lock
  // What a decoder should make of them.
  double code[3] = {};        // m
  double phase[3] = {};       // cycles, the full simulated phase (a decoder has it modulo 2^22)
  double doppler[3] = {};     // Hz, positive when the satellite approaches
  int lli[3] = {};            // 1 = loss of lock at this epoch, 255 = values missing
  bool slip = false;          // a slip happens at this epoch
  bool acquired = false;      // first epoch of a tracking arc
  bool dropout = false;       // every value missing at this epoch
  double el = 0.0, az = 0.0;  // exact geometry, degrees
  double multipath[3] = {};   // code multipath error per band, m
  double code_error[3] = {};  // multipath and noise per band, m (what a multipath measure sees)
};

struct Epoch {
  std::int64_t t_ms = 0;    // GPS ms since the GPS origin
  double clock_bias = 0.0;  // s
  int ms_jump = 0;          // clock step at this epoch
  // A decoder compares this epoch's C/A ranges with the last epoch's; it
  // reports the step when some satellite of the record could not be compared.
  bool jump_report_expected = false;
  int jump_compared = 0;                 // satellites compared
  std::vector<SatEpoch> sats;            // in list order
  std::vector<const Satellite*> gapped;  // tracked, but left out by a forced gap
  double position[3] = {};               // the receiver's own solution, m
};

class Receiver {
 public:
  explicit Receiver(const ReceiverOptions& options);

  // Simulates the epoch at index k (time start + k * interval).
  const Epoch& step(std::int64_t k);

  const std::vector<Satellite>& satellites() const { return sats_; }
  const Station& station() const { return station_; }
  // Indices (into satellites()) of the satellites tracked at the last step.
  std::vector<int> tracked() const;

 private:
  struct Track {
    int channel = -1;         // -1: not tracked
    double lock_start = 0.0;  // s after the start: the time the tracking time counts from
    double ambiguity[3] = {};
    double code_bias[3] = {};
    bool pending_relock = false;  // after a dropout: the next epoch starts a new arc
    bool in_gap = false;          // left out by a forced gap at the last epoch
    // Code multipath per band: two slow sinusoids (periods s, phases rad).
    double mp_period[3][2] = {};
    double mp_phase[3][2] = {};
  };

  void assign_channels(double t_rel, const std::vector<double>& el);
  void measure(SatEpoch& out, int index, double t_rel, double t_true, double bias);
  bool forced(const std::vector<SatEvent>& events, const Satellite& s, double t_rel) const;
  bool in_gap(const Satellite& s, double t_rel) const;
  void new_ambiguity(Track& tr);

  ReceiverOptions opt_;
  Station station_;
  std::vector<Satellite> sats_;
  std::vector<Track> tracks_;
  std::vector<int> channel_sat_;  // satellite index per channel, -1 = free
  Random rng_;
  double bias_ = 0.0;
  std::int64_t previous_k_ = -1;
  std::vector<double> last_ca_range_;  // per list number: previous epoch's C/A range (s), 0 = none
  Epoch epoch_;
};

}  // namespace greis_sim
