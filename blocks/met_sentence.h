// Parsing of the texts that meteorological and tilt sensors send inside met
// records: the met text "seconds|first|second" and the sentence forms that the
// first text may hold (a transducer sentence with pressure, temperature and
// humidity, or one of four tilt forms). Pure functions: no blocks, no state.
#pragma once

#include <cstddef>
#include <string>

namespace met {

// The three parts of a met text and the time they give.
struct MetTextParts {
  double time = 0.0;   // week x 604800 + seconds, GPS seconds since the GPS origin
  std::string first;   // first sentence text
  std::string second;  // second sentence text
};

// Splits a met text of at most `capacity` characters (the text ends at its
// first zero byte or at the capacity, whichever comes first; a text without a
// terminator is never read beyond the capacity). False when the text has
// fewer than two "|" separators, a part holds fewer than two characters, or
// the seconds part does not read as a finite number.
bool split_met_text(const char* text, std::size_t capacity, long week, MetTextParts& out);

enum class SentenceKind { None, Weather, Tilt };

// One decoded sentence. Weather: temperature (deg C), humidity, pressure
// (hPa). Tilt: x (east-west) and y (north-south).
struct MetSentence {
  SentenceKind kind = SentenceKind::None;
  double temperature = 0.0;
  double humidity = 0.0;
  double pressure = 0.0;
  double tilt_x = 0.0;
  double tilt_y = 0.0;
};

// Tries the five sentence forms in their fixed order; the first form whose
// marker occurs in `text` and whose values all convert (and are finite) wins.
MetSentence parse_met_sentence(const std::string& text);

}  // namespace met
