// A small reader of RINEX 3.04 observation and navigation files for the
// tests, written from the format's definition and sharing nothing with the
// writer. Besides the values it collects every departure from the fixed
// columns it finds (problems): a line longer than 80 characters, a header
// label outside columns 61-80, an epoch line or an observation field out of
// its columns (F14.3 followed by the loss-of-lock and signal-strength
// digits), a navigation value that is not D19.12 after a 4-column indent.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace rinex_test {

// Days from 1980-01-06 (the GPS origin) to a date.
inline long long gps_days(int y, int m, int d) {
  // Days from 1 March of year 0 (proleptic Gregorian), then moved to the
  // GPS origin.
  const int yy = m <= 2 ? y - 1 : y;
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const int yoe = yy - era * 400;
  const int mp = (m + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days_1970 = static_cast<long long>(era) * 146097 + doe - 719468;
  return days_1970 - 3657;
}

inline double gps_seconds(int y, int mo, int d, int h, int mi, double s) {
  return static_cast<double>(gps_days(y, mo, d)) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
}

inline std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return s.substr(a, b - a);
}

inline std::string columns(const std::string& line, std::size_t from, std::size_t count) {
  return from < line.size() ? line.substr(from, count) : std::string();
}

inline bool is_blank(const std::string& s) { return trim(s).empty(); }

// F(w).(d): right-aligned digits with exactly d decimals.
inline bool parse_fixed(const std::string& field, int decimals, double& value) {
  const std::string t = trim(field);
  if (t.empty() || field.back() == ' ') return false;
  const std::size_t dot = t.find('.');
  if (dot == std::string::npos || t.size() - dot - 1 != static_cast<std::size_t>(decimals)) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i == dot) continue;
    if (i == 0 && c == '-') continue;
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  value = std::strtod(t.c_str(), nullptr);
  return true;
}

// D19.12: sign or blank, one digit, point, 12 digits, D or E, sign, 2 digits.
inline bool parse_d19(const std::string& f, double& value) {
  if (f.size() != 19) return false;
  if (f[0] != ' ' && f[0] != '-') return false;
  if (!std::isdigit(static_cast<unsigned char>(f[1])) || f[2] != '.') return false;
  for (int i = 3; i < 15; ++i)
    if (!std::isdigit(static_cast<unsigned char>(f[static_cast<std::size_t>(i)]))) return false;
  if ((f[15] != 'E' && f[15] != 'D') || (f[16] != '+' && f[16] != '-')) return false;
  if (!std::isdigit(static_cast<unsigned char>(f[17])) || !std::isdigit(static_cast<unsigned char>(f[18])))
    return false;
  std::string t = f;
  t[15] = 'E';
  value = std::strtod(t.c_str(), nullptr);
  return true;
}

struct Header {
  std::vector<std::pair<std::string, std::string>> lines;  // label, content (columns 1-60)
  std::vector<std::string> all(const std::string& label) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.first == label) out.push_back(l.second);
    return out;
  }
  bool has(const std::string& label) const { return !all(label).empty(); }
  std::string first(const std::string& label) const {
    const auto v = all(label);
    return v.empty() ? std::string() : v.front();
  }
};

// Reads header lines up to END OF HEADER; answers the index of the next line.
inline std::size_t read_header(const std::vector<std::string>& lines, Header& h, std::vector<std::string>& problems) {
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.size() > 80) problems.push_back("header line longer than 80: " + l);
    if (l.size() < 61) problems.push_back("header line without a label in columns 61-80: " + l);
    const std::string label = trim(columns(l, 60, 20));
    if (label.empty()) problems.push_back("empty label: " + l);
    if (!label.empty() && l[60] == ' ') problems.push_back("label not starting in column 61: " + l);
    h.lines.emplace_back(label, columns(l, 0, 60));
    if (label == "END OF HEADER") return i + 1;
  }
  problems.push_back("no END OF HEADER");
  return i;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

struct ObsValue {
  bool present = false;
  double value = 0.0;
  int lli = 0;  // 0 also for blank
  int ssi = 0;  // 0 also for blank
};

struct SatObs {
  std::string sat;               // "G05"
  std::vector<ObsValue> values;  // in the order of the system's types
};

struct ObsEpoch {
  double t = 0.0;  // GPS seconds
  int flag = -1;
  std::vector<SatObs> sats;
};

struct ObsFile {
  Header header;
  std::map<char, std::vector<std::string>> types;
  std::vector<ObsEpoch> epochs;
  std::vector<std::string> problems;

  const SatObs* find(const ObsEpoch& e, const std::string& sat) const {
    for (const SatObs& s : e.sats)
      if (s.sat == sat) return &s;
    return nullptr;
  }
  int index(char system, const std::string& code) const {
    const auto it = types.find(system);
    if (it == types.end()) return -1;
    for (std::size_t i = 0; i < it->second.size(); ++i)
      if (it->second[i] == code) return static_cast<int>(i);
    return -1;
  }
};

inline ObsFile read_obs(const std::string& text) {
  ObsFile f;
  const std::vector<std::string> lines = split_lines(text);
  std::size_t i = read_header(lines, f.header, f.problems);
  // SYS / # / OBS TYPES: A1,2X,I3,13(1X,A3), continued with 6X,13(1X,A3).
  char system = 0;
  int expected = 0;
  for (const std::string& content : f.header.all("SYS / # / OBS TYPES")) {
    if (content[0] != ' ') {
      system = content[0];
      expected = std::atoi(columns(content, 3, 3).c_str());
    }
    for (int k = 0; k < 13; ++k) {
      const std::string code = trim(columns(content, static_cast<std::size_t>(7 + 4 * k), 3));
      if (!code.empty() && static_cast<int>(f.types[system].size()) < expected) f.types[system].push_back(code);
    }
  }
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty() || l[0] != '>') {
      f.problems.push_back("expected an epoch line: " + l);
      continue;
    }
    // > yyyy mm dd hh mm ss.sssssss  f nnn : A1,1X,I4,4(1X,I2.2),F11.7,2X,I1,I3
    if (l.size() < 35 || l[1] != ' ' || l[6] != ' ' || l[9] != ' ' || l[12] != ' ' || l[15] != ' ' || l[29] != ' ' ||
        l[30] != ' ')
      f.problems.push_back("epoch line out of its columns: " + l);
    double sec = 0.0;
    if (!parse_fixed(columns(l, 18, 11), 7, sec)) f.problems.push_back("epoch seconds not F11.7: " + l);
    ObsEpoch e;
    e.t = gps_seconds(std::atoi(columns(l, 2, 4).c_str()), std::atoi(columns(l, 7, 2).c_str()),
                      std::atoi(columns(l, 10, 2).c_str()), std::atoi(columns(l, 13, 2).c_str()),
                      std::atoi(columns(l, 16, 2).c_str()), sec);
    e.flag = std::atoi(columns(l, 31, 1).c_str());
    const int n = std::atoi(columns(l, 32, 3).c_str());
    for (int s = 0; s < n && i + 1 < lines.size(); ++s) {
      const std::string& r = lines[++i];
      SatObs so;
      so.sat = columns(r, 0, 3);
      if (so.sat.size() != 3 || !std::isdigit(static_cast<unsigned char>(so.sat[1])) ||
          !std::isdigit(static_cast<unsigned char>(so.sat[2])))
        f.problems.push_back("satellite not A1,I2.2: " + r);
      const std::size_t count = f.types[so.sat.empty() ? ' ' : so.sat[0]].size();
      if (r.size() > 3 + 16 * count) f.problems.push_back("observation line longer than its types: " + r);
      for (std::size_t k = 0; k < count; ++k) {
        const std::string field = columns(r, 3 + 16 * k, 16);
        ObsValue v;
        const std::string value = columns(field, 0, 14);
        if (!is_blank(value)) {
          if (value.size() != 14 || !parse_fixed(value, 3, v.value)) f.problems.push_back("value not F14.3: " + r);
          v.present = true;
        }
        const std::string lli = columns(field, 14, 1), ssi = columns(field, 15, 1);
        if (!lli.empty() && lli != " ") {
          if (!std::isdigit(static_cast<unsigned char>(lli[0]))) f.problems.push_back("LLI not a digit: " + r);
          v.lli = lli[0] - '0';
        }
        if (!ssi.empty() && ssi != " ") {
          if (!std::isdigit(static_cast<unsigned char>(ssi[0]))) f.problems.push_back("SSI not a digit: " + r);
          v.ssi = ssi[0] - '0';
        }
        so.values.push_back(v);
      }
      e.sats.push_back(so);
    }
    if (static_cast<int>(e.sats.size()) != n) f.problems.push_back("epoch with fewer satellites than announced: " + l);
    f.epochs.push_back(e);
  }
  return f;
}

struct NavRecord {
  char system = 0;
  int number = 0;
  double t = 0.0;              // the record's epoch, in its time scale (GPS for G, UTC for R)
  std::vector<double> values;  // the three of the first line, then the orbit lines'
};

struct NavFile {
  Header header;
  std::vector<NavRecord> records;
  std::vector<std::string> problems;
};

inline NavFile read_nav(const std::string& text) {
  NavFile f;
  const std::vector<std::string> lines = split_lines(text);
  std::size_t i = read_header(lines, f.header, f.problems);
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.size() > 80) f.problems.push_back("navigation line longer than 80: " + l);
    NavRecord r;
    r.system = l.empty() ? ' ' : l[0];
    const int orbit_lines = r.system == 'G' ? 7 : r.system == 'R' ? 3 : -1;
    if (orbit_lines < 0) {
      f.problems.push_back("unknown record: " + l);
      continue;
    }
    // A1,I2.2,1X,I4,5(1X,I2.2),3D19.12
    if (l.size() < 23 || l[3] != ' ' || l[8] != ' ' || l[11] != ' ' || l[14] != ' ' || l[17] != ' ' || l[20] != ' ')
      f.problems.push_back("navigation epoch out of its columns: " + l);
    r.number = std::atoi(columns(l, 1, 2).c_str());
    r.t = gps_seconds(std::atoi(columns(l, 4, 4).c_str()), std::atoi(columns(l, 9, 2).c_str()),
                      std::atoi(columns(l, 12, 2).c_str()), std::atoi(columns(l, 15, 2).c_str()),
                      std::atoi(columns(l, 18, 2).c_str()), std::atoi(columns(l, 21, 2).c_str()));
    for (int k = 0; k < 3; ++k) {
      double v = 0.0;
      if (!parse_d19(columns(l, static_cast<std::size_t>(23 + 19 * k), 19), v))
        f.problems.push_back("value not D19.12: " + l);
      r.values.push_back(v);
    }
    for (int o = 0; o < orbit_lines && i + 1 < lines.size(); ++o) {
      const std::string& b = lines[++i];
      if (b.size() > 80) f.problems.push_back("navigation line longer than 80: " + b);
      if (columns(b, 0, 4) != "    ") f.problems.push_back("orbit line not indented by 4: " + b);
      for (int k = 0; k < 4; ++k) {
        const std::string field = columns(b, static_cast<std::size_t>(4 + 19 * k), 19);
        double v = 0.0;
        if (is_blank(field)) {
          // Spare values at the end of the last line may be left out.
          if (!(o == orbit_lines - 1 && k >= 2)) f.problems.push_back("missing value: " + b);
          continue;
        }
        if (!parse_d19(field, v)) f.problems.push_back("value not D19.12: " + b);
        r.values.push_back(v);
      }
    }
    f.records.push_back(r);
  }
  return f;
}

}  // namespace rinex_test
