// The abstract block kinds of navigation data, positions, supply voltage,
// SBAS corrections and met/tilt sensors, and the Almanac structure the almanac
// block is built on. Each kind registers under its own class name when it is
// the most derived class; the concrete blocks are the host library's
// (platform/host/nav_blocks.h) or, for positions, weather and tilt, the
// module's own (blocks/).
#pragma once

#include "hostapi/ADataBlock.h"
#include "platform/kernel/nav_records.h"
#include "platform/window/cstring.h"

#include <cstdint>

// Almanac of one satellite, in the units a host works in (seconds, radians).
struct AlmanacData {
  std::uint8_t satellite = 0;
  std::uint8_t health = 0;
  double eccentricity = 0.0;
  double sqrt_a = 0.0;          // square root of the semi-major axis, m^1/2
  double node_longitude = 0.0;  // rad
  double perigee = 0.0;         // argument of perigee, rad
  double mean_anomaly = 0.0;    // rad
  double toa = 0.0;             // reference time, seconds of week
  double inclination = 0.0;     // rad
  double node_rate = 0.0;       // rad/s
  double clock_offset = 0.0;    // s
  double clock_drift = 0.0;     // s/s
  std::uint16_t week = 0;
};

struct Almanac : AlmanacData {
  Almanac() = default;
  Almanac(const Almanac&) = default;
  Almanac& operator=(const Almanac&) = default;
  // Fills every field from the decoder's almanac record; its clock terms are
  // nanoseconds there and become seconds here.
  Almanac& operator=(const almanac& record);
  // 1 when healthy and the semi-major axis term lies in 2e7 .. 3e7, else 0.
  int valid() const;
};

class ARawAlmBlock : public virtual ADataBlock, public Almanac {
 protected:
  ARawAlmBlock() : RefCount("ARawAlmBlock") {}
  ~ARawAlmBlock() override = default;
};

class ARawEphBlock : public virtual ADataBlock, public KeplerData {
 public:
  virtual int SatelliteNumber() = 0;

 protected:
  ARawEphBlock() : RefCount("ARawEphBlock") {}
  ~ARawEphBlock() override = default;
};

class ARawEphGloBlock : public virtual ADataBlock, public GlonassEph {
 public:
  virtual int SatelliteNumber() = 0;

 protected:
  ARawEphGloBlock() : RefCount("ARawEphGloBlock"), GlonassEph() {}
  ~ARawEphGloBlock() override = default;
};

class AIonoRawBlock : public virtual ADataBlock {
 public:
  virtual double Alpha0() = 0;
  virtual double Alpha1() = 0;
  virtual double Alpha2() = 0;
  virtual double Alpha3() = 0;
  virtual double Beta0() = 0;
  virtual double Beta1() = 0;
  virtual double Beta2() = 0;
  virtual double Beta3() = 0;
  virtual std::uint32_t ReceptionTime() = 0;

 protected:
  AIonoRawBlock() : RefCount("AIonoBlock") {}
  ~AIonoRawBlock() override = default;
};

class AUTCTimeBlock : public virtual ADataBlock {
 public:
  virtual double A0() = 0;
  virtual double A1() = 0;
  virtual double Tot() = 0;
  virtual int WNt() = 0;
  virtual int DeltaTLS() = 0;
  virtual int WNLSF() = 0;
  virtual int DN() = 0;
  virtual int DeltaTLSF() = 0;
  virtual std::uint32_t ReceptionTime() = 0;

 protected:
  AUTCTimeBlock() : RefCount("AUTCTimeBlock") {}
  ~AUTCTimeBlock() override = default;
};

class APositionBlock : public virtual ADataBlock {
 public:
  enum Quality { QUALITY_NONE = 0, QUALITY_FIXED = 1, QUALITY_FLOAT = 2, QUALITY_CODE = 3 };
  enum ProcessingType { PROCESSING_NONE = 0, PROCESSING_SINGLE_POINT = 1, PROCESSING_DIFFERENTIAL = 2 };
  enum Creator { CREATOR_HOST = 0, CREATOR_RECEIVER = 1, CREATOR_OTHER = 2 };

  virtual int Week() = 0;
  virtual double* Pos() = 0;         // X, Y, Z, metres (WGS-84 cartesian)
  virtual double* Covariance() = 0;  // lower triangle row by row: c11, c21, c22, c31, c32, c33
  virtual Quality GetQuality() = 0;
  virtual ProcessingType GetProcessingType() = 0;
  virtual Creator GetCreator() = 0;
  virtual bool ProcessingOK() = 0;

 protected:
  APositionBlock() : RefCount("APositionBlock") {}
  ~APositionBlock() override = default;
};

class APositionVelBlock : public APositionBlock {
 public:
  virtual double* Velocity() = 0;            // m/s
  virtual double* VelocityCovariance() = 0;  // lower triangle as Covariance()
  virtual bool VelocityOK() = 0;

 protected:
  APositionVelBlock() : RefCount("APositionVelBlock") {}
  ~APositionVelBlock() override = default;
};

class AVoltageBlock : public virtual ADataBlock {
 public:
  virtual int Week() = 0;
  virtual double SecondsOfWeek() = 0;
  virtual int ChannelCount() = 0;
  virtual double Voltage(int channel) = 0;  // volts; 0.0 outside 0 .. ChannelCount()-1
  virtual double MinimumVoltage() = 0;
  virtual double MaximumVoltage() = 0;

 protected:
  AVoltageBlock() : RefCount("AVoltageBlock") {}
  ~AVoltageBlock() override = default;
};

class AWAASData : public virtual ADataBlock {
 public:
  virtual int MessageType() = 0;
  virtual int Number() = 0;                 // the record's byte 6
  virtual double BlockTime(int block) = 0;  // -1.0 outside 0 .. 3
  virtual int EntryCount() = 0;
  virtual int EntrySatellite(int i) = 0;
  virtual int EntryUdrei(int i) = 0;
  virtual double EntryCorrection(int i) = 0;  // metres
  virtual int EntryDegradation(int i) = 0;
  virtual double EntryValue(int i) = 0;

 protected:
  AWAASData() : RefCount("AWAASData") {}
  ~AWAASData() override = default;
};

class AMetTiltData : public virtual ADataBlock {
 public:
  virtual CString FirstText() = 0;
  virtual CString SecondText() = 0;

 protected:
  AMetTiltData() : RefCount("AMetTiltData") {}
  ~AMetTiltData() override = default;
};

class AWeatherData : public virtual ADataBlock {
 public:
  virtual double Rtime() = 0;
  virtual double Temperatur() = 0;
  virtual double Humidity() = 0;
  virtual double Pressure() = 0;

 protected:
  AWeatherData() : RefCount("AWeatherData") {}
  ~AWeatherData() override = default;
};

class ATiltData : public virtual ADataBlock {
 public:
  virtual double Tilt_X_EastWest() = 0;
  virtual double Tilt_Y_NorthSouth() = 0;

 protected:
  ATiltData() : RefCount("ATiltData") {}
  ~ATiltData() override = default;
};
