// The met client, the parsing of met texts into blocks, and the module's
// weather and tilt blocks. Every well-formed met record reaches the host as a
// MetTiltData block with its two texts; when its first text holds a weather
// or tilt sentence, a WeatherData or TiltData block follows.
#pragma once

#include "hostapi/nav_kinds.h"
#include "platform/host/nav_blocks.h"
#include "platform/kernel/servers.h"

#include <cstddef>

class QzHostTarget;
class QzRawDecoder;

// What the module's weather and tilt blocks share: time, status and station
// id (their first fields, in this order) and the ADataBlock operations
// answered from them. Serialize writes nothing and answers 0, BinarySize 0.
template <class Kind>
class SensorBlock : public Kind {
 public:
  int Delete() override {  // destroys the block; 1
    delete this;
    return 1;
  }
  int Serialize(SOArchive&) override { return 0; }
  long BinarySize() override { return 0; }
  void Release() override { delete this; }
  int SetStatus(int status) override {  // 0
    status_ = status;
    return 0;
  }
  int GetStatus() override { return status_; }
  int GetStationID() override { return station_id_; }
  int SetStationID(int id) override {  // answers id
    station_id_ = id;
    return id;
  }
  double Sec() override;  // seconds of week
  double RSec() override { return time_; }

 protected:
  // RefCount, a virtual base, is named by the most derived class.
  SensorBlock(double time, int status) : time_(time), status_(status), station_id_(0) {}
  ~SensorBlock() override = default;

  double time_;
  int status_;
  int station_id_;
};

class WeatherData : public SensorBlock<AWeatherData> {
 public:
  static constexpr int kStatus = 4370;

  WeatherData();
  WeatherData(double time, double temperature, double humidity, double pressure);

  NotifyData* Clone() override;  // same values and station id; status 4370
  double Rtime() override;
  double Temperatur() override;
  double Humidity() override;
  double Pressure() override;

 protected:
  ~WeatherData() override = default;

 private:
  double temperature_;  // deg C
  double pressure_;     // hPa
  double humidity_;
};

class TiltData : public SensorBlock<ATiltData> {
 public:
  static constexpr int kStatus = 4379;

  TiltData();
  TiltData(double time, double x, double y);

  NotifyData* Clone() override;  // same values and station id; status 4379
  double Tilt_X_EastWest() override;
  double Tilt_Y_NorthSouth() override;

 protected:
  ~TiltData() override = default;

 private:
  double x_;  // east-west
  double y_;  // north-south
};

// The met block of a met text "seconds|first|second" of GPS week `week`, or
// null when the text is malformed (fewer than two separators, a part shorter
// than two characters, seconds that are not a finite number). The text is
// read up to its first zero byte, and never beyond `capacity` characters.
MetTiltData* ParseMetText(const char* text, std::size_t capacity, int week);
MetTiltData* ParseMetText(const char* text, int week);

// The weather or tilt block that the met block's first text holds, at the met
// block's RSec time; null when no sentence form matches.
ADataBlock* ParseMetSentence(AMetTiltData* met_block);

class MetClient : public Met_Client {
 public:
  MetClient(QzHostTarget* target, QzRawDecoder* raw_decoder);
  bool Send(Object_Server& server, CL_Mesg msg) override;

 private:
  QzHostTarget* target_;
  QzRawDecoder* raw_decoder_;
};
