// Quality check of a station's observations: completeness above an elevation
// mask, loss-of-lock marks and cycle slips found in the data, code multipath
// (MP1, MP2), signal-to-noise by band and elevation, gaps, receiver clock
// steps and discarded epochs.
//
// Fed epoch by epoch (any ObsData / ARawObsBlock), with the GLONASS frequency
// channels from the ephemerides and the decoder's reports. All state is fixed
// per satellite: a day or a month of data takes the same memory, and an epoch
// allocates nothing. What is kept for the plots (tracks, multipath, spans,
// slips) is thinned when it fills: every other point goes and the rest is
// sampled half as often.
//
// The measures:
//   expected  epochs at which a satellite is above the mask. Between two of
//             its observations the elevation is interpolated, so an epoch
//             missing in the middle of a pass counts as expected; before the
//             first and after the last observation of a pass nothing is known.
//   have      epochs above the mask with a code value on the band.
//   MP1, MP2  code minus the dual-frequency phase combination that cancels
//             range, clocks and ionosphere (alpha = (f1/f2)^2):
//               MP1 = P1 - (1 + 2/(alpha-1)) L1 + (2/(alpha-1)) L2
//               MP2 = P2 - (2 alpha/(alpha-1)) L1 + (2 alpha/(alpha-1) - 1) L2
//             (L in metres); the mean of each continuous arc (no slip, no
//             long gap) holds the ambiguities and is removed; the RMS is over
//             every value of the arcs of at least kMinArcEpochs epochs.
//   slips     geometry-free phase (L1 - L2, m) leaving its linear prediction
//             by more than a threshold, or Melbourne-Wuebbena wide-lane
//             ambiguity leaving its arc mean by more than 4 of its recent
//             deviations on two epochs in a row (one wild value is an
//             outlier, not a slip). Beside them, the receiver's own
//             loss-of-lock marks.
//   clock     steps of whole milliseconds: from the decoder's clock-jump
//             report, and from the data (every C/A range moving by the same
//             light-milliseconds beyond what its Doppler says).
#pragma once

#include "hostapi/ARawObsBlock.h"
#include "platform/kernel/Error_Handler.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace greis_host {

constexpr int kQcBands = 3;          // C/A, L1 P, L2 P
constexpr int kQcSystems = 2;        // GPS, GLONASS
constexpr int kQcMaxSatellite = 61;  // GPS 1 to 37, GLONASS slot + 37 (38 to 61)
constexpr int kQcElevationBins = 9;  // 10 degrees each, 0 to 90
constexpr double kQcDefaultMask = 10.0;

const char* qc_band_name(int band);      // "C/A", "L1P", "L2P"
const char* qc_system_name(int system);  // "GPS", "GLONASS"
int qc_system_of(int satellite);         // 0 GPS, 1 GLONASS, -1 not a satellite number

// A fixed-capacity series that keeps a thinned record of everything added:
// when full, every other point goes and only every second point is taken
// from then on.
template <class Point, std::size_t N>
class QcSeries {
 public:
  void add(const Point& p) {
    if (offered_++ % stride_ != 0) return;
    if (size_ == N) {
      for (std::size_t i = 0; i < N / 2; ++i) points_[i] = points_[2 * i];
      size_ = N / 2;
      stride_ *= 2;
      if ((offered_ - 1) % stride_ != 0) return;
    }
    points_[size_++] = p;
  }
  std::size_t size() const { return size_; }
  const Point& operator[](std::size_t i) const { return points_[i]; }
  Point& operator[](std::size_t i) { return points_[i]; }
  bool empty() const { return size_ == 0; }
  Point& back() { return points_[size_ - 1]; }

 private:
  std::array<Point, N> points_{};
  std::size_t size_ = 0;
  std::uint64_t offered_ = 0;
  std::uint64_t stride_ = 1;
};

// A fixed-capacity list of events that keeps the first N and counts the rest.
template <class Event, std::size_t N>
class QcEvents {
 public:
  void add(const Event& e) {
    if (size_ < N)
      events_[size_++] = e;
    else
      ++dropped_;
  }
  std::size_t size() const { return size_; }
  const Event& operator[](std::size_t i) const { return events_[i]; }
  Event& back() { return events_[size_ - 1]; }
  bool empty() const { return size_ == 0; }
  long long dropped() const { return dropped_; }

 private:
  std::array<Event, N> events_{};
  std::size_t size_ = 0;
  long long dropped_ = 0;
};

// Mean and spread of a running set of values.
struct QcMoments {
  long long n = 0;
  double mean = 0.0;
  double m2 = 0.0;  // sum of squared deviations from the mean
  void add(double x) {
    ++n;
    const double d = x - mean;
    mean += d / static_cast<double>(n);
    m2 += d * (x - mean);
  }
};

struct QcSettings {
  double elevation_mask = kQcDefaultMask;  // degrees
};

// Why a slip was declared (bits).
enum QcSlipKind : std::uint8_t {
  kSlipGeometryFree = 1,
  kSlipWideLane = 2,
  kSlipReceiver = 4,  // a loss-of-lock mark of the receiver
};

struct QcTrackPoint {
  float t;  // seconds since the first epoch
  float az, el;
  float snr;  // C/A, dB-Hz
};
struct QcMultipathPoint {
  float t;
  float mp1, mp2;  // metres, arc mean removed (for the arc still open: not yet)
  std::uint32_t arc;
};
struct QcSpan {  // a stretch of epochs with observations, no gap inside
  double start, end;
};
struct QcSlip {
  double t;
  float az, el;
  std::uint8_t kind;  // QcSlipKind bits
};
struct QcGap {
  double start, end;  // the last epoch before and the first after
};
struct QcClockJump {
  double t;
  int ms;         // the step (decoder's report, else the data's)
  bool reported;  // the decoder reported it
  bool in_data;   // seen in the ranges
};

// Everything known of one satellite.
struct QcSatellite {
  static constexpr std::size_t kTrackPoints = 720;
  static constexpr std::size_t kMultipathPoints = 720;
  static constexpr std::size_t kMaxEvents = 256;

  int number = 0;
  bool seen = false;
  long long epochs = 0;      // epochs with at least one value, any elevation
  long long below_mask = 0;  // of them, below the mask
  long long expected = 0;
  long long have[kQcBands] = {};
  long long lli[kQcBands] = {};  // loss-of-lock marks
  long long slips_gf = 0, slips_mw = 0;
  long long slips = 0;          // epochs with a slip found in the data (either test)
  long long receiver_only = 0;  // receiver marks the data did not show (not at an arc start)
  long long gaps = 0;
  double gap_seconds = 0.0;
  double snr_sum[kQcBands] = {};
  long long snr_n[kQcBands] = {};
  double mp_sq[2] = {};  // sums of squares about the arc means, MP1 and MP2
  long long mp_n[2] = {};
  long long arcs = 0;
  int glonass_channel = 0;
  bool channel_known = false;  // always for GPS

  QcSeries<QcTrackPoint, kTrackPoints> track;
  QcSeries<QcMultipathPoint, kMultipathPoints> multipath;
  QcEvents<QcSpan, kMaxEvents> spans;
  QcEvents<QcSlip, kMaxEvents> slip_events;
  QcEvents<QcGap, kMaxEvents> gap_events;

  double completeness(int band) const;  // %, NaN when nothing was expected
  double mp_rms(int which) const;       // metres, NaN without a usable arc
  double mean_snr(int band) const;      // NaN without values
};

// Totals of a set of satellites (a system, or the station).
struct QcTotals {
  int satellites = 0;
  long long expected = 0;
  long long have[kQcBands] = {};
  long long lli[kQcBands] = {};
  long long slips = 0, slips_gf = 0, slips_mw = 0, receiver_only = 0;
  long long gaps = 0;
  double mp_sq[2] = {};
  long long mp_n[2] = {};
  double completeness(int band) const;
  double mp_rms(int which) const;
  // Observations per slip (C/A observations above the mask); NaN without a slip.
  double obs_per_slip() const;
};

struct QcSnrBins {
  double sum[kQcBands][91] = {};  // by whole degree of elevation
  long long n[kQcBands][91] = {};
  double mean(int band, int lo_deg, int hi_deg) const;  // NaN when empty
  double mean(int band) const;
};

class QcEngine {
 public:
  explicit QcEngine(const QcSettings& settings = QcSettings());

  // One epoch. Epochs must come in time order; one at or before the last is
  // counted and skipped.
  void epoch(ARawObsBlock& block);
  // The same from the parts, for callers that hold no block.
  void epoch(double gps_time, ObsData& data);
  // The frequency channel of a GLONASS slot (from its ephemeris).
  void glonass_channel(int slot, int channel);
  // A report of the decoder: discarded epochs and clock jumps are taken.
  void report(const ReportRecord& record);
  // Closes the open arcs (their multipath enters the totals). Further epochs
  // may follow (a live check closes at every update): they open new arcs.
  void finish();

  const QcSettings& settings() const { return settings_; }
  const QcSatellite& satellite(int number) const { return sats_[static_cast<std::size_t>(number)]; }
  // Satellite numbers seen, ascending.
  template <class F>
  void for_each_satellite(F f) const {
    for (int n = 1; n <= kQcMaxSatellite; ++n)
      if (sats_[static_cast<std::size_t>(n)].seen) f(sats_[static_cast<std::size_t>(n)]);
  }
  QcTotals totals(int system) const;  // -1: the station
  const QcSnrBins& snr(int system) const { return snr_[system]; }

  long long epochs() const { return epochs_; }
  long long out_of_order() const { return out_of_order_; }
  double first_epoch() const { return first_; }  // GPS seconds; NaN before any
  double last_epoch() const { return last_; }
  double interval() const { return interval_; }                 // smallest step between epochs; NaN before two
  long long missing_epochs() const { return missing_epochs_; }  // whole epochs missing inside the span
  long long discarded_incomplete() const { return discarded_incomplete_; }
  long long discarded_twice() const { return discarded_twice_; }
  const QcEvents<QcGap, 1024>& epoch_gaps() const { return epoch_gaps_; }
  const QcEvents<QcClockJump, 1024>& clock_jumps() const { return jumps_; }
  long long clock_jumps_reported() const { return jumps_reported_; }

 private:
  struct Arc;  // per-satellite working state of the open arc
  struct Work {
    // Last observation of the satellite.
    bool any = false;
    double t = 0.0;
    double el = -1.0;
    int el_trend = 0;  // sign of the last change of elevation
    double el_changed = -1.0;
    // Open arc.
    bool arc_open = false;
    double arc_last = 0.0;  // time of its last dual-frequency epoch
    double mp_off[2] = {};
    QcMoments mp[2];
    std::uint32_t arc_id = 0;
    // Geometry-free phase: last two values.
    int gf_n = 0;
    double gf[2] = {}, gf_t[2] = {};
    double gf_rate = 0.0, gf_rate_t = -1e300;  // its last rate (m/s) and when
    bool gf_jump = false;                      // the open arc began at a geometry-free jump
    // Melbourne-Wuebbena, wide-lane cycles.
    double mw_off = 0.0;
    QcMoments mw;
    double mw_dev2 = 0.0;  // recent squared deviation, scaled to the zenith (exponentially weighted)
    long long mw_dev_n = 0;
    bool pending = false;  // one value beyond the threshold, waiting for the next
    double pending_t = 0.0, pending_mw = 0.0, pending_mp[2] = {};
    float pending_az = 0.0f, pending_el = 0.0f;
    // C/A range and Doppler of the last epoch, for the clock check.
    double last_code_t = -1.0, last_code = 0.0, last_doppler = 0.0;
    // GLONASS channel found from code and phase when no ephemeris tells it.
    double chan_t0 = -1.0, chan_code0 = 0.0, chan_phase0 = 0.0;
    int chan_candidate = 1000;  // the channel the last stretch gave; none yet
  };

  QcSatellite& sat(int n) { return sats_[static_cast<std::size_t>(n)]; }
  Work& work(int n) { return work_[static_cast<std::size_t>(n)]; }
  double t_rel(double t) const { return t - first_; }
  void count_expected_gap(QcSatellite& s, Work& w, double t, double el);
  void dual_frequency(QcSatellite& s, Work& w, double t, ObsData& d, int j, float az, float el, bool receiver_mark);
  void close_arc(QcSatellite& s, Work& w);
  static void push_gf(Work& w, double t, double gf);
  void add_multipath(QcSatellite& s, Work& w, double t, const double mp[2]);
  void record_slip(QcSatellite& s, double t, float az, float el, std::uint8_t kind);
  void guess_channel(QcSatellite& s, Work& w, double t, double code, double phase);
  bool wavelengths(const QcSatellite& s, double& l1, double& l2) const;

  QcSettings settings_;
  std::array<QcSatellite, kQcMaxSatellite + 1> sats_{};
  std::array<Work, kQcMaxSatellite + 1> work_{};
  QcSnrBins snr_[kQcSystems];
  long long epochs_ = 0, out_of_order_ = 0;
  double first_, last_, interval_;
  long long missing_epochs_ = 0;
  long long discarded_incomplete_ = 0, discarded_twice_ = 0;
  QcEvents<QcGap, 1024> epoch_gaps_;
  QcEvents<QcClockJump, 1024> jumps_;
  long long jumps_reported_ = 0;
  int pending_report_ms_ = 0;  // a clock-jump report waiting for its epoch
};

}  // namespace greis_host
