// The met client, the parsing of met texts into blocks, and the module's
// weather and tilt blocks. Every well-formed met record reaches the host as a
// MetTiltData block with its two texts; when its first text holds a weather
// or tilt sentence, a WeatherData or TiltData block follows.
#pragma once

#include "blocks/base/nav_kinds.h"
#include "platform/host/nav_blocks.h"
#include "platform/kernel/servers.h"

#include <cstddef>

class QzHostTarget;
class QzRawDecoder;

class WeatherData : public AWeatherData {
 public:
  static constexpr int kStatus = 4370;

  WeatherData();
  WeatherData(double time, double temperature, double humidity, double pressure);

  NotifyData* Clone() override;  // same values and station id; status 4370
  int Delete() override;         // destroys the block; 1
  int Serialize(SOArchive& archive) override;  // 0, writes nothing
  long BinarySize() override;                  // 0
  void Release() override;
  int SetStatus(int status) override;  // 0
  int GetStatus() override;
  int GetStationID() override;
  int SetStationID(int id) override;  // answers id
  double Sec() override;              // seconds of week
  double RSec() override;             // time
  double Rtime() override;
  double Temperatur() override;
  double Humidity() override;
  double Pressure() override;

 protected:
  ~WeatherData() override = default;

 private:
  double time_;
  int status_;
  int station_id_;
  double temperature_;  // deg C
  double pressure_;     // hPa
  double humidity_;
};

class TiltData : public ATiltData {
 public:
  static constexpr int kStatus = 4379;

  TiltData();
  TiltData(double time, double x, double y);

  NotifyData* Clone() override;  // same values and station id; status 4379
  int Delete() override;
  int Serialize(SOArchive& archive) override;
  long BinarySize() override;
  void Release() override;
  int SetStatus(int status) override;
  int GetStatus() override;
  int GetStationID() override;
  int SetStationID(int id) override;
  double Sec() override;
  double RSec() override;
  double Tilt_X_EastWest() override;
  double Tilt_Y_NorthSouth() override;

 protected:
  ~TiltData() override = default;

 private:
  double time_;
  int status_;
  int station_id_;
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
