// RawObsBlock: the host library's observation block. Filled through its
// setters by the observation client, read by the host through ARawObsBlock /
// ObsData. Fixed capacity: kMaxSatellites satellites and kMaxObsTypes
// observation types; setters outside the capacity are ignored.
//
// Per-satellite values are kept per observation type (the type value itself,
// 0 .. kMaxObsTypes-1, as given to the setters and getters).
//
// A block is made for every epoch, and its satellite table is ~18 KB of
// which an epoch fills a few KB: the table is not cleared up front.
// Satellites below a high-water mark are in use, the others read as 0; the
// first setter that reaches a satellite starts it (and any below it) empty.
// Within a satellite, a signal (one observation type) reads as 0 until a
// setter of that type has cleared it. An epoch writes only what it fills.
#pragma once

#include "hostapi/ARawObsBlock.h"
#include "platform/kernel/storage_cache.h"

#include <cstdint>

// Blocks are made on the decoding thread and ended on the host's: their
// storage is recycled (storage_cache.h).
class RawObsBlock : public ARawObsBlock, public RecycledStorage<RawObsBlock> {
 public:
  static constexpr int kMaxSatellites = 64;
  static constexpr int kMaxObsTypes = 8;

  // An empty block: no satellites, no types, all values 0.
  RawObsBlock();
  RawObsBlock(const RawObsBlock& other);
  RawObsBlock& operator=(const RawObsBlock&) = delete;

  // Frequency type (signal offset: 0 C/A, 1 P1, 2 P2) of an observation type:
  // 0 -> 0, 1 -> 1, 2 -> 2; -1 for any other type.
  static int GetFreqTypeFromObsType(int obs_type);

  // NotifyData
  NotifyData* Clone() override;
  int Delete() override;  // destroys the block; 1
  int Serialize(SOArchive& archive) override;
  long BinarySize() override;
  // ADataBlock
  void Release() override;
  int SetStatus(int status) override;
  int GetStatus() override;
  int GetStationID() override;
  int SetStationID(int id) override;
  double Sec() override;
  double RSec() override;
  // ObsData
  int GetSatelliteCount() override;
  int GetSatellite(int j) override;
  int FindSatellite(int number) override;
  double GetElevation(int j) override;
  double GetAzimuth(int j) override;
  std::uint8_t GetSatelliteState(int j) override;
  int GetChannel(int j) override;
  int GetLossOfLock(int j, int type) override;
  float GetSnr(int j, int type) override;
  double GetCode(int j, int type) override;
  double GetPhase(int j, int type) override;
  double GetDoppler(int j, int type) override;
  // ARawObsBlock
  int GetWeek() override;
  double GetSec() override;
  double GetEpochAux4() override;
  double GetEpochAux7() override;
  int GetEpochFlag8() override;
  std::uint8_t GetEpochFlag6() override;
  int GetObsTypeCount() override;
  int GetObsType(int i) override;
  bool GetDualFrequencyFlag() override;

  // The setters, in the order of the block's operation table.
  virtual void SetDualFrequencyFlag(bool dual);
  virtual void SetSec(double seconds_of_week);
  virtual void SetRSec(double receiver_seconds);  // not used by the observation client
  virtual void SetEpochAux4(double value);
  virtual void SetWeek(int week);
  virtual void SetEpochAux7(double value);
  virtual void SetEpochFlag8(int value);
  virtual void SetEpochFlag6(std::uint8_t value);
  // Copies up to kMaxObsTypes types from the list.
  virtual void SetObsTypes(int count, const int* types);
  virtual void SetSatelliteCount(int count);  // clamped to 0 .. kMaxSatellites
  virtual void SetSatellite(int j, int number);
  virtual void SetElevation(int j, double degrees);
  virtual void SetAzimuth(int j, double degrees);
  virtual void SetSatelliteState(int j, std::uint8_t state);
  virtual void SetLossOfLock(int j, int type, int value);
  virtual void SetSnr(int j, int type, float value);
  virtual void SetCode(int j, int type, double metres);
  virtual void SetPhase(int j, int type, double cycles);
  virtual void SetDoppler(int j, int type, double hertz);
  virtual void SetChannel(int j, int channel);

  // One signal's values (as SetLossOfLock, SetSnr, SetCode, SetPhase,
  // SetDoppler set them) and a satellite's own.
  struct Signal {
    int loss_of_lock;
    float snr;
    double code;
    double phase;
    double doppler;
  };
  struct SatelliteValues {
    int number;
    std::uint8_t state;
    double elevation;
    double azimuth;
    int channel;
  };

  // What the single setters do, for a filler that holds the concrete block:
  // a satellite's own values (SetSatellite, SetSatelliteState, SetElevation,
  // SetAzimuth, SetChannel) and one signal's (SetLossOfLock, SetSnr, SetCode,
  // SetPhase, SetDoppler) in one call each, without a virtual call per value.
  void SetSatelliteValues(int j, int number, std::uint8_t state, double elevation, double azimuth, int channel) {
    if (!valid_index(j)) return;
    write(j, SatelliteValues{number, state, elevation, azimuth, channel});
  }
  void SetSignalValues(int j, int t, int loss_of_lock, float snr, double code, double phase, double doppler) {
    if (!valid_index(j) || !valid_type(t)) return;
    Satellite& s = write(j);
    s.signal[t] = Signal{loss_of_lock, snr, code, phase, doppler};
    s.signals = static_cast<std::uint8_t>(s.signals | 1u << t);
  }
  // The same for satellites 0 .. count - 1 at once (count clamped to 0 ..
  // kMaxSatellites), with the checks made once: a SetSatelliteValues per
  // satellite, values_of(j) giving satellite j's; a SetSignalValues of type
  // t per satellite (nothing for a type outside 0 .. kMaxObsTypes - 1),
  // filled two satellites at a time so that a filler may work on pairs of
  // values: fill(j, first, second) writes satellite j's values into first
  // and j + 1's into second (a scratch signal when j + 1 is count).
  template <class ValuesOf>
  void SetSatellitesValues(int count, ValuesOf values_of) {
    count = clamp_count(count);
    const int started = count < in_use_ ? count : in_use_;
    for (int j = 0; j < started; ++j) set_values(satellites_[j], values_of(j));
    for (int j = started; j < count; ++j) {
      start_ahead(j);
      satellites_[j].signals = 0;
      set_values(satellites_[j], values_of(j));
    }
    if (count > in_use_) in_use_ = count;
  }
  template <class FillPair>
  void SetSignalPairsOf(int count, int t, FillPair fill) {
    count = clamp_count(count);
    if (!valid_type(t) || count == 0) return;
    if (count > in_use_) start_up_to(count - 1);
    const auto bit = static_cast<std::uint8_t>(1u << t);
    int j = 0;
    for (; j + 1 < count; j += 2) {
      Satellite& first = satellites_[j];
      Satellite& second = satellites_[j + 1];
      fill(j, first.signal[t], second.signal[t]);
      first.signals = static_cast<std::uint8_t>(first.signals | bit);
      second.signals = static_cast<std::uint8_t>(second.signals | bit);
    }
    if (j < count) {
      Signal scratch;
      fill(j, satellites_[j].signal[t], scratch);
      satellites_[j].signals = static_cast<std::uint8_t>(satellites_[j].signals | bit);
    }
  }

  // Rebuilds a block from Serialize's bytes; false when they are short.
  bool Deserialize(SOArchive& archive);

  // What GetLossOfLock, GetSnr, GetCode, GetPhase and GetDoppler read for
  // satellite j and type t (all 0 where nothing was set, or t is no type),
  // found once for the five: for a host holding the concrete block that
  // writes every value of an epoch.
  const Signal& GetSignal(int j, int t) const { return valid_type(t) ? read(j, t) : kEmpty.signal[0]; }

 protected:
  ~RawObsBlock() override;

 private:
  struct Satellite {
    int number;
    std::uint8_t state;
    std::uint8_t signals;  // bit t: signal[t] holds values
    int channel;
    double elevation;
    double azimuth;
    Signal signal[kMaxObsTypes];
  };
  static bool valid_index(int j) { return j >= 0 && j < kMaxSatellites; }
  static bool valid_type(int t) { return t >= 0 && t < kMaxObsTypes; }
  static int clamp_count(int count) { return count < 0 ? 0 : (count > kMaxSatellites ? kMaxSatellites : count); }
  // For reading (any j, t valid): an empty satellite or signal where nothing
  // was set.
  const Satellite& read(int j) const { return j >= 0 && j < in_use_ ? satellites_[j] : kEmpty; }
  const Signal& read(int j, int t) const {
    const Satellite& s = read(j);
    return (s.signals >> t & 1) != 0 ? s.signal[t] : kEmpty.signal[0];
  }
  // For writing (j and t valid): starts the satellite, the signal, empty.
  Satellite& write(int j) {
    if (j >= in_use_) start_up_to(j);
    return satellites_[j];
  }
  // A satellite's own values; a satellite not started yet starts with them
  // and no signals (j valid).
  void write(int j, const SatelliteValues& v) {
    if (j >= in_use_) {
      start_ahead(j);
      // The satellites below j are started as they would be by start_up_to.
      if (j > in_use_) start_up_to(j - 1);
      satellites_[j].signals = 0;
      in_use_ = j + 1;
    }
    set_values(satellites_[j], v);
  }
  static void set_values(Satellite& s, const SatelliteValues& v) {
    s.number = v.number;
    s.state = v.state;
    s.elevation = v.elevation;
    s.azimuth = v.azimuth;
    s.channel = v.channel;
  }
  Signal& write(int j, int t) {
    Satellite& s = write(j);
    if ((s.signals >> t & 1) == 0) {
      s.signal[t] = Signal{};
      s.signals = static_cast<std::uint8_t>(s.signals | 1u << t);
    }
    return s.signal[t];
  }
  void start_up_to(int j);
  // The table's memory last served a block that the host's thread read: each
  // line is fetched from that core when first written. Asking for the lines
  // of a satellite a little ahead of the one started (its values and the
  // first signals) lets those fetches overlap the filling.
  void start_ahead(int j) {
    const int ahead = j + kPrefetchAhead;
    if (ahead >= kMaxSatellites) return;
    const char* first = reinterpret_cast<const char*>(satellites_ + ahead);
    for (int offset = 0; offset < kPrefetchBytes; offset += kCacheLine) __builtin_prefetch(first + offset, 1);
  }
  static constexpr int kPrefetchAhead = 2;
  static constexpr int kPrefetchBytes = 160;
  static constexpr int kCacheLine = 64;
  void copy_from(const RawObsBlock& other);

  static const Satellite kEmpty;

  int status_ = 0;
  int station_id_ = 0;
  int week_ = 0;
  double sec_ = 0.0;
  double rsec_ = 0.0;
  bool rsec_set_ = false;
  double aux4_ = 0.0;
  double aux7_ = 0.0;
  int flag8_ = 0;
  std::uint8_t flag6_ = 0;
  bool dual_ = false;
  int type_count_ = 0;
  int types_[kMaxObsTypes] = {};
  int satellite_count_ = 0;
  int in_use_ = 0;  // satellites_[0 .. in_use_) are started; the bytes of the others mean nothing
  Satellite satellites_[kMaxSatellites];
};

// The per-value getters are here so that a host holding the concrete block
// (and calling them without the virtual dispatch) has them inlined: a host
// reads a few hundred values per epoch.
inline int RawObsBlock::GetSatellite(int j) { return read(j).number; }
inline double RawObsBlock::GetElevation(int j) { return read(j).elevation; }
inline double RawObsBlock::GetAzimuth(int j) { return read(j).azimuth; }
inline std::uint8_t RawObsBlock::GetSatelliteState(int j) { return read(j).state; }
inline int RawObsBlock::GetChannel(int j) { return read(j).channel; }
inline int RawObsBlock::GetLossOfLock(int j, int t) { return valid_type(t) ? read(j, t).loss_of_lock : 0; }
inline float RawObsBlock::GetSnr(int j, int t) { return valid_type(t) ? read(j, t).snr : 0.0f; }
inline double RawObsBlock::GetCode(int j, int t) { return valid_type(t) ? read(j, t).code : 0.0; }
inline double RawObsBlock::GetPhase(int j, int t) { return valid_type(t) ? read(j, t).phase : 0.0; }
inline double RawObsBlock::GetDoppler(int j, int t) { return valid_type(t) ? read(j, t).doppler : 0.0; }
