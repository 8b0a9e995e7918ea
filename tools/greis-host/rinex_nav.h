// The RINEX 3.04 navigation file of a run: mixed, GPS ephemerides as "G"
// records and GLONASS ephemerides as "R" records, each ephemeris once per
// file; the ionosphere (GPSA, GPSB) and GPS-UTC (GPUT) parameters and the leap
// seconds in the header. Files follow the observation epochs' periods.
#pragma once

#include "tools/greis-host/output.h"
#include "tools/greis-host/rinex_file.h"
#include "tools/greis-host/rinex_format.h"

#include <cstdint>
#include <string>
#include <vector>

struct KeplerData;
struct GlonassEph;

namespace greis_host {
namespace rinex {

// Everything the navigation header says, filled before it is written.
struct NavHeader {
  std::string run_by, date;
  bool has_iono = false;
  double alpha[4] = {0.0, 0.0, 0.0, 0.0};
  double beta[4] = {0.0, 0.0, 0.0, 0.0};
  bool has_utc = false;
  double a0 = 0.0, a1 = 0.0;
  int tot = 0, wnt = 0;
  int leap = 0, leap_future = 0, leap_week = 0, leap_day = 0;
};
std::string format_nav_header(const NavHeader& header);

// One record of each kind, lines ended by '\n', appended to out. leap_seconds:
// GPS - UTC, for the UTC times of a GLONASS record.
void append_gps_record(std::string& out, const KeplerData& k);
void append_glonass_record(std::string& out, const GlonassEph& g, int leap_seconds);
// The same as a string of its own.
std::string format_gps_record(const KeplerData& k);
std::string format_glonass_record(const GlonassEph& g, int leap_seconds);

class NavWriter : public Output {
 public:
  NavWriter(const Settings& settings, int station);
  ~NavWriter() override;

  void block(int station, BlockKind kind, ADataBlock& block) override;
  void end(const RunSummary& summary) override;
  bool ok() const override { return error_.empty(); }
  std::string error() const override { return error_; }

  void close();
  const std::vector<std::string>& files() const { return files_; }

 private:
  // What tells one ephemeris from another of the same satellite.
  struct Key {
    double a = 0.0, b = 0.0;
    long long c = 0;
    bool operator==(const Key& o) const { return a == o.a && b == o.b && c == o.c; }
  };
  static constexpr int kKeysKept = 4;  // per satellite: the ones sent again are recent
  struct Seen {
    Key keys[kKeysKept];
    int count = 0;
    int next = 0;
  };
  // True when the key is new for the satellite (and remembers it).
  static bool remember(Seen& seen, const Key& key);
  bool ensure_open();
  // Writes record_.
  void add();
  void fail(const std::string& error);

  Settings settings_;
  int station_;
  RinexFile file_;
  std::vector<std::string> files_;
  std::string error_;
  std::string record_;  // the record in progress

  // The run.
  bool has_iono_ = false, has_utc_ = false;
  NavHeader latest_;        // ionosphere and UTC parameters last received
  bool has_epoch_ = false;  // the observation epochs set the periods
  double epoch_ = 0.0;

  // The file in progress.
  bool open_ = false;
  double first_ = 0.0, last_ = 0.0, period_start_ = 0.0;
  bool times_known_ = false;
  long long records_ = 0;
  NavHeader header_;  // parameters received during the file
  Seen gps_[38];
  Seen glonass_[100];
};

}  // namespace rinex
}  // namespace greis_host
