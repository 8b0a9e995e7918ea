// The host library's concrete blocks for navigation data, supply voltage, SBAS
// corrections and met texts, and the base of the module's position block.
//
// Each navigation block is built from a pointer to the decoder's kernel record
// and keeps its own copy: the caller gives the record back to its server right
// afterwards. Every block is a complete ADataBlock that the host ends with
// Release or Delete; Serialize writes the block's values little-endian into
// the archive (status and station id first), BinarySize answers their size.
#pragma once

#include "hostapi/nav_kinds.h"
#include "platform/kernel/nav_records.h"
#include "platform/kernel/storage_cache.h"

#include <cstdint>

class SOArchive;

// What every host block shares: status, station id and their ends of life.
// Kind is one of the abstract block kinds; the most derived class names
// itself to RefCount. Made on the decoding thread and ended on the host's,
// blocks live in recycled storage.
template <class Kind>
class HostBlock : public Kind, public RecycledStorage<HostBlock<Kind>> {
 public:
  int Delete() override {
    delete this;
    return 1;
  }
  void Release() override { delete this; }
  int SetStatus(int status) override {
    status_ = status;
    return 0;
  }
  int GetStatus() override { return status_; }
  int GetStationID() override { return station_id_; }
  int SetStationID(int id) override {
    station_id_ = id;
    return id;
  }
  int Serialize(SOArchive& archive) override;
  long BinarySize() override;

 protected:
  HostBlock() = default;
  ~HostBlock() override = default;
  // The block's own values, after status and station id.
  virtual void write_values(SOArchive& archive) = 0;
  template <class Block>
  Block* finish_clone(Block* clone) {
    clone->status_ = status_;
    clone->station_id_ = station_id_;
    return clone;
  }

  int status_ = 0;
  int station_id_ = 0;
};

// Almanac: toa is Sec, the reception time RSec. The record's clock terms are
// taken as seconds (the almanac client converts them before it builds the
// block); the other fields as Almanac's assignment fills them.
class RawAlmBlock : public HostBlock<ARawAlmBlock> {
 public:
  explicit RawAlmBlock(const almanac* record);
  NotifyData* Clone() override;
  double Sec() override;
  double RSec() override;
  std::uint32_t ReceptionTime() const { return reception_time_; }

 protected:
  ~RawAlmBlock() override = default;
  void write_values(SOArchive& archive) override;

 private:
  RawAlmBlock() : RefCount("RawAlmBlock") {}
  std::uint32_t reception_time_ = 0;
};

// GPS ephemeris: the KeplerData record copied whole; toe is Sec.
class RawEphBlock : public HostBlock<ARawEphBlock> {
 public:
  explicit RawEphBlock(const KeplerData* record);
  NotifyData* Clone() override;
  double Sec() override;
  double RSec() override;
  int SatelliteNumber() override;

 protected:
  ~RawEphBlock() override = default;
  void write_values(SOArchive& archive) override;
};

// GLONASS ephemeris: the GlonassEph record copied whole; the reference time
// (seconds of its week) is Sec, the reception time RSec.
class RawEphGloBlock : public HostBlock<ARawEphGloBlock> {
 public:
  explicit RawEphGloBlock(const GlonassEph* record);
  NotifyData* Clone() override;
  double Sec() override;
  double RSec() override;
  int SatelliteNumber() override;  // orbit slot + 37

 protected:
  ~RawEphGloBlock() override = default;
  void write_values(SOArchive& archive) override;
};

class IonoRawBlock : public HostBlock<AIonoRawBlock> {
 public:
  explicit IonoRawBlock(const IONOT* record);
  NotifyData* Clone() override;
  double Sec() override;   // reception time, seconds of week
  double RSec() override;  // reception time
  double Alpha0() override;
  double Alpha1() override;
  double Alpha2() override;
  double Alpha3() override;
  double Beta0() override;
  double Beta1() override;
  double Beta2() override;
  double Beta3() override;
  std::uint32_t ReceptionTime() override;

 protected:
  ~IonoRawBlock() override = default;
  void write_values(SOArchive& archive) override;

 private:
  IONOT record_;
};

class UTCTimeBlock : public HostBlock<AUTCTimeBlock> {
 public:
  explicit UTCTimeBlock(const UTCT* record);
  NotifyData* Clone() override;
  double Sec() override;   // tot
  double RSec() override;  // reception time
  double A0() override;
  double A1() override;
  double Tot() override;
  int WNt() override;
  int DeltaTLS() override;
  int WNLSF() override;
  int DN() override;
  int DeltaTLSF() override;
  std::uint32_t ReceptionTime() override;

 protected:
  ~UTCTimeBlock() override = default;
  void write_values(SOArchive& archive) override;

 private:
  UTCT record_;
};

class VoltageBlock : public HostBlock<AVoltageBlock> {
 public:
  explicit VoltageBlock(const Voltage_Data* record);
  NotifyData* Clone() override;
  double Sec() override;
  double RSec() override;
  int Week() override;
  double SecondsOfWeek() override;
  int ChannelCount() override;
  double Voltage(int channel) override;
  double MinimumVoltage() override;
  double MaximumVoltage() override;

 protected:
  ~VoltageBlock() override = default;
  void write_values(SOArchive& archive) override;

 private:
  Voltage_Data record_;
};

// SBAS corrections of one message: up to kMaxEntries satellites, added in
// order. EntryValue(i) is the variance of the user differential range error
// (m^2) that the UDRE indicator of entry i stands for; indicators 14 (not
// monitored) and 15 (do not use) answer kUnusable. Out of range: 0.0.
class WAASData : public HostBlock<AWAASData> {
 public:
  static constexpr int kMaxEntries = 51;
  static constexpr double kUnusable = 1.0e9;

  // block_times: the four fast-correction block times (null: all -1.0).
  WAASData(double time, int number, const double* block_times);
  void SetMessage(int type);
  // False (nothing stored) when the block is full.
  bool Add(int satellite, int udrei, double correction_m, int degradation);

  NotifyData* Clone() override;
  double Sec() override;   // seconds of week
  double RSec() override;  // message time
  int MessageType() override;
  int Number() override;
  double BlockTime(int block) override;
  int EntryCount() override;
  int EntrySatellite(int i) override;
  int EntryUdrei(int i) override;
  double EntryCorrection(int i) override;
  int EntryDegradation(int i) override;
  double EntryValue(int i) override;

 protected:
  ~WAASData() override = default;
  void write_values(SOArchive& archive) override;

 private:
  struct Entry {
    int satellite;
    int udrei;
    double correction;
    int degradation;
  };
  bool valid(int i) const { return i >= 0 && i < count_; }
  double time_;
  int number_;
  int type_ = -1;
  double block_times_[4];
  int count_ = 0;
  Entry entries_[kMaxEntries] = {};
};

// The raw text of one met record: FirstText answers the first sentence text,
// SecondText the second; RSec the time it was built with, Sec its seconds of
// week.
class MetTiltData : public HostBlock<AMetTiltData> {
 public:
  MetTiltData(double time, const char* first, const char* second);
  NotifyData* Clone() override;
  double Sec() override;
  double RSec() override;
  CString FirstText() override;
  CString SecondText() override;

 protected:
  ~MetTiltData() override = default;
  void write_values(SOArchive& archive) override;

 private:
  double time_;
  CString first_;
  CString second_;
};

// Values of a position block. The position client writes the fields directly,
// in this order; the accessors answer from them.
class PositionBlockBase {
 public:
  PositionBlockBase();
  virtual ~PositionBlockBase() = default;

  double seconds_of_week;
  int week;
  double position[3];    // X, Y, Z, metres; 0.0 until written
  double covariance[6];  // c11, c21, c22, c31, c32, c33
  int quality;           // APositionBlock::Quality (3: code solution)
  int processing_type;   // APositionBlock::ProcessingType (1: single point)
  int creator;           // APositionBlock::Creator (1: the receiver)
  std::uint8_t position_ok;
  std::uint8_t covariance_ok;
  std::uint8_t time_ok;
  int block_station_id;  // station id; 0 from the constructor

  double Sec() const { return seconds_of_week; }
  double RSec() const { return week * 604800.0 + seconds_of_week; }
  int Week() const { return week; }
  double* Pos() { return position; }
  double* Covariance() { return covariance; }
  APositionBlock::Quality GetQuality() const { return static_cast<APositionBlock::Quality>(quality); }
  APositionBlock::ProcessingType GetProcessingType() const {
    return static_cast<APositionBlock::ProcessingType>(processing_type);
  }
  APositionBlock::Creator GetCreator() const { return static_cast<APositionBlock::Creator>(creator); }
  bool ProcessingOK() const { return position_ok != 0 && covariance_ok != 0 && time_ok != 0; }

  // Parts of the position block's operations that the host library supplies.
  int BaseSerialize(SOArchive& archive, int status) const;
  long BaseBinarySize(int status) const;
  void CopyValuesTo(PositionBlockBase& other) const;

  int block_status = 0;
};
