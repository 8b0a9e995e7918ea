/*
 * Turns sensor text into numbers in two steps. split_met_text cuts a bounded character field at
 * its first two bars and adds the seconds in front of them to the start of the week.
 * parse_met_sentence walks a table in which each row pairs a marker with an sscanf reader and a
 * function that stores the values in the result. A row that fails at any point passes the text on
 * to the next row, and nothing is kept between calls.
 */
#include "blocks/met_sentence.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace met {
namespace {

constexpr double kSecondsPerWeek = 604800.0;
constexpr std::size_t kMinPartLength = 2;
constexpr double kBarToHectopascal = 1000.0;

bool all_finite(const double* values, int count) {
  // Needed because sscanf accepts "nan" and "inf" for %lf, so a successful conversion alone does
  // not prove a usable number.
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// One sentence form: the marker searched anywhere in the text, the reader that
// converts from the marker on (answers the number of values converted), the
// number of values it must convert, and how the values become a sentence.
struct SentenceForm {
  const char* marker;
  int (*read)(const char* from, double* v);
  int values;
  void (*fill)(const double* v, MetSentence& out);
};

int read_weather(const char* s, double* v) {
  // The starred fields are skipped and not counted, so a full match answers 3. Each of them needs
  // at least one character: an empty one ends the scan early and the form is refused.
  return std::sscanf(s, "$PASHS,XDR,P,%lf,B,%*[^,],C,%lf,C,%*[^,],H,%lf", &v[0], &v[1], &v[2]);
}
int read_tilt_pashs(const char* s, double* v) { return std::sscanf(s, "$PASHS,XDR,A,%lf,D,N,A,%lf", &v[0], &v[1]); }
int read_tilt_p(const char* s, double* v) { return std::sscanf(s, "$P%lfR%lf", &v[0], &v[1]); }
int read_tilt_yxxdr(const char* s, double* v) { return std::sscanf(s, "$YXXDR,A,%lf,D,N,A,%lf", &v[0], &v[1]); }
int read_tilt_pair(const char* s, double* v) { return std::sscanf(s, "$%lf,%lf", &v[0], &v[1]); }

void fill_weather(const double* v, MetSentence& out) {
  out.kind = SentenceKind::Weather;
  out.pressure = v[0] * kBarToHectopascal;  // the sensor sends bar
  out.temperature = v[1];
  out.humidity = v[2];
}
// Tilt forms 2 to 4 send the north-south value first.
void fill_tilt_yx(const double* v, MetSentence& out) {
  out.kind = SentenceKind::Tilt;
  out.tilt_x = v[1];
  out.tilt_y = v[0];
}
// The plain pair form sends east-west first.
void fill_tilt_xy(const double* v, MetSentence& out) {
  out.kind = SentenceKind::Tilt;
  out.tilt_x = v[0];
  out.tilt_y = v[1];
}

// "$" occurs in every text that holds another marker, so the pair form stands last and is tried
// only when the longer forms have failed.
const SentenceForm kForms[] = {
    {"$PASHS,XDR,P", read_weather, 3, fill_weather},
    {"$PASHS,XDR,A", read_tilt_pashs, 2, fill_tilt_yx},
    {"$P", read_tilt_p, 2, fill_tilt_yx},
    {"$YXXDR,A", read_tilt_yxxdr, 2, fill_tilt_yx},
    {"$", read_tilt_pair, 2, fill_tilt_xy},
};

}  // namespace

bool split_met_text(const char* text, std::size_t capacity, long week, MetTextParts& out) {
  if (text == nullptr) return false;
  const std::size_t length = strnlen(text, capacity);
  const char* end = text + length;
  const char* bar1 = static_cast<const char*>(std::memchr(text, '|', length));
  if (bar1 == nullptr) return false;
  // Later bars belong to the second sentence: "10|ab|cd|ef" gives "ab" and "cd|ef".
  const char* bar2 = static_cast<const char*>(std::memchr(bar1 + 1, '|', static_cast<std::size_t>(end - bar1 - 1)));
  if (bar2 == nullptr) return false;

  const std::size_t len1 = static_cast<std::size_t>(bar1 - text);
  const std::size_t len2 = static_cast<std::size_t>(bar2 - bar1 - 1);
  const std::size_t len3 = static_cast<std::size_t>(end - bar2 - 1);
  if (len1 < kMinPartLength || len2 < kMinPartLength || len3 < kMinPartLength) return false;

  // The copy gives sscanf the terminator that the source field may lack.
  const std::string seconds_text(text, len1);
  double seconds = 0.0;
  if (std::sscanf(seconds_text.c_str(), "%lf", &seconds) != 1) return false;
  const double time = static_cast<double>(week) * kSecondsPerWeek + seconds;
  if (!std::isfinite(time)) return false;

  // The result is written only after every check, so a refused text leaves the caller's parts
  // unchanged.
  out.time = time;
  out.first.assign(bar1 + 1, len2);
  out.second.assign(bar2 + 1, len3);
  return true;
}

MetSentence parse_met_sentence(const std::string& text) {
  for (const SentenceForm& form : kForms) {
    // Only the first occurrence of the marker is tried; a later one in the same text is not looked
    // at.
    const std::size_t at = text.find(form.marker);
    if (at == std::string::npos) continue;
    double v[3] = {0.0, 0.0, 0.0};
    if (form.read(text.c_str() + at, v) != form.values || !all_finite(v, form.values)) continue;
    MetSentence out;
    form.fill(v, out);
    if (!std::isfinite(out.pressure)) continue;  // a finite bar value too large for hPa
    return out;
  }
  return MetSentence{};
}

}  // namespace met
