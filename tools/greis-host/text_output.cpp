/*
 * Writes a run as plain text lines: one per block as it arrives, then a summary for each station
 * and for the whole run. TextOutput::block() looks up a line writer by block kind; the writer
 * appends its text to the shared buffer and block() ends the line. begin() has to come first,
 * since it stores the station names and the live flag that the later calls depend on.
 */
#include "tools/greis-host/text_output.h"

#include "hostapi/nav_kinds.h"
#include "tools/greis-host/obs_access.h"
#include "tools/greis-host/summary.h"
#include "tools/greis-host/text_names.h"

#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

namespace greis_host {
namespace {

constexpr int kMaxTypes = 8;
constexpr int kLastGpsNumber = 37;

// Makes the line of one epoch in a single pass over its satellites, counting systems and lost
// locks together.
template <class Obs>
void obs_line(OutBuffer& o, Obs& b) {
  const int week = b.GetWeek();
  const double sec = b.GetSec();
  int types[kMaxTypes];
  int ntypes = b.GetObsTypeCount();
  if (ntypes < 0) ntypes = 0;
  // Keeps the loop below inside types; types past the eighth are left out of the lock check.
  if (ntypes > kMaxTypes) ntypes = kMaxTypes;
  for (int i = 0; i < ntypes; ++i) types[i] = b.GetObsType(i);
  const int nsat = b.GetSatelliteCount();
  int gps = 0, glo = 0, lost = 0;
  for (int j = 0; j < nsat; ++j) {
    (b.GetSatellite(j) <= kLastGpsNumber ? gps : glo) += 1;
    // One flag per satellite: a satellite that lost lock on two signals adds 1 here, while the
    // summary's loss_of_lock counts both signals.
    bool lock_lost = false;
    for (int i = 0; i < ntypes; ++i) {
      const int lli = b.GetLossOfLock(j, types[i]);
      // 255 has its lowest bit set as well, so it must be excluded before the bit test or it would
      // count as a loss.
      if (lli != 255 && (lli & 1)) lock_lost = true;
    }
    lost += lock_lost;
  }
  char when[kCalendarSize];
  // "obs       %s  GPS %4d %10.3f  sats %2d (GPS %d, GLONASS %d)  loss of lock %d", without printf's cost
  o.raw("obs       ").raw(gps_calendar(week * kSecondsPerWeek + sec, when)).raw("  GPS ").integer(week, 4).ch(' ');
  o.fixed(sec, 3, 10).raw("  sats ").integer(nsat, 2).raw(" (GPS ").integer(gps).raw(", GLONASS ").integer(glo);
  o.raw(")  loss of lock ").integer(lost);
}

void obs(OutBuffer& o, ADataBlock& block) {
  read_obs(block, [&](auto& b) { obs_line(o, b); });
}

// A satellite's readable name (satellite_name's text) without printf: every
// almanac and ephemeris line has one.
void put_satellite(OutBuffer& o, int number) {
  char code[4];
  sv_code(number, code);
  // sv_code() leaves the code empty for numbers outside 1 to 64; satellite_name() then gives a
  // form such as "#70".
  if (code[0] != '\0')
    o.bytes(code, 3);
  else
    o.raw(satellite_name(number));
}

void alm(OutBuffer& o, ADataBlock& block) {
  const AlmanacData& a = block_ref<ARawAlmBlock>(block);
  o.raw("alm       ");
  put_satellite(o, static_cast<int>(a.satellite));
  o.raw("  week ").integer(a.week).raw(" toa ").fixed(a.toa, 0);
  o.raw("  health ").integer(a.health).raw("  sqrt_a ").fixed(a.sqrt_a, 3).raw(" e ").fixed(a.eccentricity, 6);
}

void eph(OutBuffer& o, ADataBlock& block) {
  const KeplerData& k = block_ref<ARawEphBlock>(block);
  o.raw("eph       ");
  put_satellite(o, static_cast<int>(k.sat_number));
  o.raw("  week ").integer(k.week);
  o.raw(" toe ").fixed(k.toe, 0).raw("  iode ").integer(k.iode).raw(" health ").integer(k.health);
}

void eph_glo(OutBuffer& o, ADataBlock& block) {
  const GlonassEph& g = block_ref<ARawEphGloBlock>(block);
  char when[kCalendarSize];
  // "eph_glo   R%02u  channel %d  reference %s  health %u", without printf's cost
  constexpr unsigned kTwoDigits = 10;
  // The slot is printed as it stands, without the offset of 37 that put_satellite() expects, so
  // that helper does not fit here.
  o.raw("eph_glo   R");
  if (g.slot < kTwoDigits) o.ch('0');
  // The channel is read as a signed byte, since GLONASS channels can be negative: a byte of 249
  // prints as -7.
  o.integer(g.slot).raw("  channel ").integer(static_cast<std::int8_t>(g.channel)).raw("  reference ");
  o.raw(gps_calendar(static_cast<double>(g.ref_time), when)).raw("  health ").integer(g.health);
}

void iono(OutBuffer& o, ADataBlock& block) {
  auto& b = block_ref<AIonoRawBlock>(block);
  o.printf("iono      alpha %.4g %.4g %.4g %.4g  beta %.4g %.4g %.4g %.4g", b.Alpha0(), b.Alpha1(), b.Alpha2(),
           b.Alpha3(), b.Beta0(), b.Beta1(), b.Beta2(), b.Beta3());
}

void utc(OutBuffer& o, ADataBlock& block) {
  auto& b = block_ref<AUTCTimeBlock>(block);
  o.printf("utc       GPS-UTC %d s (after week %d day %d: %d s)  a0 %.3g a1 %.3g", b.DeltaTLS(), b.WNLSF(), b.DN(),
           b.DeltaTLSF(), b.A0(), b.A1());
}

void position(OutBuffer& o, ADataBlock& block) {
  auto& b = block_ref<APositionBlock>(block);
  const double* p = b.Pos();
  char when[kCalendarSize];
  // gps_calendar() takes seconds since the GPS origin, so the week is turned into seconds first:
  // week 2100 adds 1270080000 s.
  o.raw("position  ").raw(gps_calendar(b.Week() * kSecondsPerWeek + b.Sec(), when));
  o.raw("  X ").fixed(p[0], 3).raw(" Y ").fixed(p[1], 3).raw(" Z ").fixed(p[2], 3);
}

void voltage(OutBuffer& o, ADataBlock& block) {
  auto& b = block_ref<AVoltageBlock>(block);
  o.printf("voltage   week %d sec %.3f  channels %d", b.Week(), b.SecondsOfWeek(), b.ChannelCount());
}

void waas(OutBuffer& o, ADataBlock& block) {
  auto& b = block_ref<AWAASData>(block);
  o.printf("waas      message type %d  entries %d", b.MessageType(), b.EntryCount());
}

void weather(OutBuffer& o, ADataBlock& block) {
  auto& b = block_ref<AWeatherData>(block);
  o.printf("weather   %.1f C  %.1f %%  %.1f hPa", b.Temperatur(), b.Humidity(), b.Pressure());
}

void tilt(OutBuffer& o, ADataBlock& block) {
  auto& b = block_ref<ATiltData>(block);
  o.printf("tilt      x %.4f y %.4f", b.Tilt_X_EastWest(), b.Tilt_Y_NorthSouth());
}

void met_tilt(OutBuffer& o, ADataBlock& block) {
  auto& b = block_ref<AMetTiltData>(block);
  o.printf("met_tilt  %s | %s", b.FirstText().GetString(), b.SecondText().GetString());
}

// Uses nothing but the base class's Sec(), so it can take a block of any kind. It also serves as
// the fallback in TextOutput::block().
void unknown(OutBuffer& o, ADataBlock& block) { o.printf("block     (unknown kind)  sec %.3f", block.Sec()); }

using LineWriter = void (*)(OutBuffer&, ADataBlock&);
// A new block kind needs its writer here to get a line of its own. Writers must not end the line,
// because block() does that.
constexpr KindRow<LineWriter> kLineRows[] = {
    {BlockKind::Obs, obs},           {BlockKind::Alm, alm},         {BlockKind::Eph, eph},
    {BlockKind::EphGlo, eph_glo},    {BlockKind::Iono, iono},       {BlockKind::Utc, utc},
    {BlockKind::Position, position}, {BlockKind::Voltage, voltage}, {BlockKind::Waas, waas},
    {BlockKind::Weather, weather},   {BlockKind::Tilt, tilt},       {BlockKind::MetTilt, met_tilt},
    {BlockKind::Unknown, unknown},
};
constexpr auto kLines = kind_table<LineWriter>(kLineRows);

// A list "a n, b m" of counts by name, or "none".
void named_counts(OutBuffer& o, const std::map<std::string, long long>& counts, bool quote) {
  if (counts.empty()) o.raw(" none");
  bool first = true;
  for (const auto& kv : counts) {
    // Each entry brings its own leading space, so callers write the heading without one. Counts of
    // 2 for eph and 10 for obs give " eph 2, obs 10", or with quote " "eph" x2, "obs" x10"; the
    // map keeps the names sorted.
    o.printf(quote ? "%s \"%s\" x%lld" : "%s %s %lld", first ? "" : ",", kv.first.c_str(), kv.second);
    first = false;
  }
}

// The same lines in the same order for every run (docs/output.md).
// heading: "summary", or which station's summary.
void summary_lines(OutBuffer& o, const RunSummary& c, bool verbose, const std::string& heading) {
  o.raw(heading.c_str()).end_line();
  o.printf("  input      %lld bytes in %.3f s", c.bytes, c.wall_seconds);
  // A run too short to measure would divide by zero. MB means a million bytes here: 50000000 bytes
  // in 2 s print as 25.0 MB/s.
  if (c.wall_seconds > 0.0) o.printf(" (%.1f MB/s)", static_cast<double>(c.bytes) / 1e6 / c.wall_seconds);
  if (c.interrupted) o.raw(", interrupted");
  o.end_line();
  o.raw("  span       ");
  // Without an epoch both times still hold -1, which would print as a date just before the GPS
  // origin.
  if (c.epochs > 0) {
    o.printf("%s to %s GPS (%.3f s)", gps_calendar(c.first_epoch).c_str(), gps_calendar(c.last_epoch).c_str(),
             c.last_epoch - c.first_epoch);
    if (c.interval > 0.0) o.printf(", interval %g s", c.interval);
  } else {
    o.raw("none");
  }
  o.end_line();
  o.printf("  epochs     %lld delivered, %lld discarded", c.epochs, c.discarded);
  if (c.discarded > 0) {
    o.raw(" (");
    bool first = true;
    // These counts need not add up to the discarded epochs: one epoch that lacked two records
    // appears under both names.
    for (const auto& kv : c.missing) {
      o.printf("%smissing \"%s\" x%lld", first ? "" : ", ", kv.first.c_str(), kv.second);
      first = false;
    }
    // first is still true when no missing record was listed, and then no comma may come before
    // this entry.
    if (c.duplicates > 0) o.printf("%sa record twice x%lld", first ? "" : ", ", c.duplicates);
    o.raw(")");
  }
  if (c.outside_window > 0) o.printf(", %lld outside the time window", c.outside_window);
  o.end_line();
  o.printf("  satellites GPS %d, GLONASS %d", c.gps_satellites, c.glonass_satellites);
  o.end_line();
  o.printf("  lock loss  %lld signals marked", c.loss_of_lock);
  o.end_line();
  o.printf("  clock      %lld jumps", c.clock_jumps);
  o.end_line();
  o.raw("  blocks    ");
  named_counts(o, c.blocks, false);
  o.end_line();
  o.raw("  rejected  ");
  named_counts(o, c.rejected, true);
  o.end_line();
  // Takes the string by reference because the pointer it returns points into that string; with a
  // copy it would dangle before printf reads it.
  const auto known = [](const std::string& s) { return s.empty() ? "unknown" : s.c_str(); };
  o.printf("  receiver   type %s, serial %s, firmware %s", known(c.receiver.type), known(c.receiver.serial),
           known(c.receiver.firmware));
  o.end_line();
  o.raw("  position   ");
  // finish() sets the mean only when there is at least one position, so zeros must not be printed
  // as a place on Earth.
  if (c.positions > 0)
    o.printf("mean X %.3f Y %.3f Z %.3f m of %lld solutions", c.mean_position[0], c.mean_position[1],
             c.mean_position[2], c.positions);
  else
    o.raw("none");
  o.end_line();
  o.printf("  reports    %lld", c.report_total);
  bool first = true;
  // The map sorts by number, so reports without one (-1) come first. Two of those and five of 2006
  // give ": without number x2, 2006 checksum error x5" after the total.
  for (const auto& kv : c.reports) {
    if (kv.first < 0)
      o.printf("%s without number x%lld", first ? ":" : ",", kv.second);
    else
      o.printf("%s %d %s x%lld", first ? ":" : ",", kv.first, message_label(kv.first).c_str(), kv.second);
    first = false;
  }
  o.end_line();
  if (verbose) {
    o.raw("  instances ");
    if (c.instances.empty()) o.raw(" none");
    // The loop over the reports may have cleared first, so it is set again or this list would
    // start with a comma.
    first = true;
    for (const auto& k : c.instances) {
      o.printf("%s %s %lld created %lld destroyed", first ? "" : ",", k.name.c_str(), k.created, k.destroyed);
      first = false;
    }
    o.end_line();
    o.printf("  commands   %lld bytes to the receiver", c.command_bytes);
    o.end_line();
  }
  if (c.live) {
    o.printf("  link       %lld reconnect%s; %s", c.reconnects, c.reconnects == 1 ? "" : "s", c.link_end.c_str());
    o.end_line();
  }
  if (!c.diagnosis.empty()) {
    o.raw("  diagnosis  ").raw(c.diagnosis);
    o.end_line();
  }
}

}  // namespace

// file must be an open stream, as its descriptor is asked whether it is a terminal. A terminal
// gets a buffer size of 1, anything else 65536.
TextOutput::TextOutput(std::FILE* file, bool flush_each_epoch, bool verbose, bool blocks)
    : out_(file, isatty(fileno(file)) ? 1 : 1 << 16),
      flush_each_epoch_(flush_each_epoch),
      verbose_(verbose),
      blocks_(blocks) {}

void TextOutput::begin(const RunInfo& info) {
  live_ = info.live;
  // Names are kept only when there are several stations. An empty stations_ therefore means a
  // single station: lines get no prefix and the last heading is plain "summary".
  if (info.stations.size() > 1) stations_ = info.stations;
}

void TextOutput::prefix(int station) {
  if (stations_.empty()) return;
  // A station number outside the list gives a line without a prefix rather than a read past the
  // vector.
  if (station >= 0 && static_cast<std::size_t>(station) < stations_.size())
    out_.raw(stations_[static_cast<std::size_t>(station)].c_str()).raw("  ");
}

void TextOutput::block(int station, BlockKind kind, ADataBlock& block) {
  // With blocks off, the summaries are still written.
  if (!blocks_) return;
  prefix(station);
  // kind indexes the table unchecked, so it must be a value the table covers. A null entry falls
  // back to unknown().
  const LineWriter write = kLines[static_cast<std::size_t>(kind)];
  (write != nullptr ? write : unknown)(out_, block);
  out_.end_line();
  // Only an observation block triggers the flush, so lines of other kinds may wait in the buffer
  // until the next epoch.
  if (flush_each_epoch_ && kind == BlockKind::Obs) out_.flush();
}

void TextOutput::receiver(int station, const ReceiverInfo& info) {
  if (!live_ || !blocks_) return;
  prefix(station);
  const auto text = [](const std::string& t) { return t.empty() ? "(unknown)" : t.c_str(); };
  out_.printf("receiver  type %s  serial %s  firmware %s", text(info.type), text(info.serial), text(info.firmware));
  out_.end_line();
  // Flushes whatever flush_each_epoch_ says, so that the receiver's line shows at once in a live
  // run.
  out_.flush();
}

void TextOutput::station_summary(int station, const RunSummary& summary) {
  // Needs a begin() with more than one station and a station number within that list, as the name
  // is looked up without a check.
  summary_lines(out_, summary, verbose_, "summary of " + stations_[static_cast<std::size_t>(station)]);
}

void TextOutput::end(const RunSummary& summary) {
  summary_lines(out_, summary, verbose_, stations_.empty() ? "summary" : "summary of all stations");
  // station_summary() does not flush, so this call also brings out the station summaries written
  // before it.
  out_.flush();
}

}  // namespace greis_host
