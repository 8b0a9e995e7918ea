// The module's weather and tilt blocks, and the parsing of met texts into
// blocks (the text work itself is in met_sentence.cpp).
#include "blocks/MetClient.h"
#include "blocks/met_sentence.h"

#include <cmath>
#include <cstring>

namespace {
constexpr double kSecondsPerWeek = 604800.0;
}

// --- SensorBlock ---

template <class Kind>
double SensorBlock<Kind>::Sec() {
  // Reduces the full time to seconds within its week: 604830 gives 30. fmod keeps the sign, so -10
  // stays -10.
  return std::fmod(time_, kSecondsPerWeek);
}

// Sec is defined in this source file rather than in the header, so both instantiations are made
// here for other files to link against; a further Kind needs its own line.
template class SensorBlock<AWeatherData>;
template class SensorBlock<ATiltData>;

// --- WeatherData ---

WeatherData::WeatherData() : WeatherData(0.0, 0.0, 0.0, 0.0) {}

// Humidity comes before pressure in the arguments but after it among the fields. All four are
// doubles, so swapped arguments would compile without complaint.
WeatherData::WeatherData(double time, double temperature, double humidity, double pressure)
    : RefCount("WeatherData"),
      SensorBlock(time, kStatus),
      temperature_(temperature),
      pressure_(pressure),
      humidity_(humidity) {}

// The constructor sets the status to kStatus, so a status changed through SetStatus is not carried
// over; the station id has to be copied separately.
NotifyData* WeatherData::Clone() {
  WeatherData* copy = new WeatherData(time_, temperature_, humidity_, pressure_);
  copy->SetStationID(station_id_);
  return copy;
}
// The same full time as RSec, not reduced to the week as Sec is.
double WeatherData::Rtime() { return time_; }
double WeatherData::Temperatur() { return temperature_; }
double WeatherData::Humidity() { return humidity_; }
double WeatherData::Pressure() { return pressure_; }

// --- TiltData ---

TiltData::TiltData() : TiltData(0.0, 0.0, 0.0) {}

TiltData::TiltData(double time, double x, double y) : RefCount("TiltData"), SensorBlock(time, kStatus), x_(x), y_(y) {}

NotifyData* TiltData::Clone() {
  TiltData* copy = new TiltData(time_, x_, y_);
  copy->SetStationID(station_id_);
  return copy;
}
double TiltData::Tilt_X_EastWest() { return x_; }
double TiltData::Tilt_Y_NorthSouth() { return y_; }

// --- parsing ---

MetTiltData* ParseMetText(const char* text, std::size_t capacity, int week) {
  met::MetTextParts parts;
  if (!met::split_met_text(text, capacity, week, parts)) return nullptr;
  return new MetTiltData(parts.time, parts.first.c_str(), parts.second.c_str());
}

// strlen must not be given a null pointer, so a null text is passed on with capacity 0.
MetTiltData* ParseMetText(const char* text, int week) { return ParseMetText(text, text ? std::strlen(text) : 0, week); }

ADataBlock* ParseMetSentence(AMetTiltData* met_block) {
  if (met_block == nullptr) return nullptr;
  const CString first = met_block->FirstText();
  // The unreduced time is handed on, so the new block's own Sec can still take the week off.
  const double t = met_block->RSec();
  const met::MetSentence s = met::parse_met_sentence(first.str());
  switch (s.kind) {
    case met::SentenceKind::Weather:
      return new WeatherData(t, s.temperature, s.humidity, s.pressure);
    case met::SentenceKind::Tilt:
      return new TiltData(t, s.tilt_x, s.tilt_y);
    // Naming None instead of using a default lets a compiler that checks enum switches point out a
    // kind added later.
    case met::SentenceKind::None:
      break;
  }
  return nullptr;
}
