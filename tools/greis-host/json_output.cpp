/*
 * Turns a run into JSON lines: one object for each block, report and summary, and for a receiver's
 * details in a live run. block() opens the object, picks a writer by kind from a table, and hands
 * it a JsonWriter that joins the shared buffer to the station's GLONASS channels. Two things pass
 * from one record to later ones: eph_glo stores the channels that obs_object prints, and block()
 * keeps the time of the last observation, which report() prints. begin() sizes this state by
 * station, so it comes before the records of a run with several stations.
 */
#include "tools/greis-host/json_output.h"

#include "hostapi/nav_kinds.h"
#include "platform/host/nav_blocks.h"
#include "tools/greis-host/obs_access.h"
#include "tools/greis-host/summary.h"
#include "tools/greis-host/text_names.h"

#include <unistd.h>

#include <algorithm>

#include <array>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>

namespace greis_host {
namespace {

// Observation types beyond the eighth are left out of the output. The arrays in obs_object and
// kSatelliteRoom are sized from this value, so they follow when it changes.
constexpr int kMaxTypes = 8;
// The most one satellite of an observation object takes: its texts, and
// five numbers per type beside five of its own.
constexpr std::size_t kSatelliteRoom = 256 + (5 + 5 * kMaxTypes) * (kNumberRoom + 1);

// Made anew in block() for a single call. Both members are references: the buffer is shared by all
// stations, the channels belong to the block's station.
struct JsonWriter {
  OutBuffer& out;
  GlonassChannels& channels;
};

// "sv":"G05" beside a satellite number that has a code.
void sv(Fields& f, int number) {
  // Room for three characters and the terminator, as in "G05". An empty result means the number
  // has no code, and the key is then left out rather than written as null.
  char code[4];
  sv_code(number, code);
  if (code[0] != '\0') f.code("sv", code);
}

// The names of the observation types as JSON texts (nothing in them to escape).
const char* const kObsTypeNames[] = {"\"C/A\"", "\"L1 P\"", "\"L2 P\""};

// The epoch's fields go through the checked buffer calls; the satellites, which are many, are
// composed directly in reserved memory. The block's count of types is cut to kMaxTypes before it
// serves as a loop bound.
template <class Obs>
void obs_object(JsonWriter& w, Obs& b) {
  OutBuffer& o = w.out;
  int types[kMaxTypes];
  int ntypes = b.GetObsTypeCount();
  // Both ends are clamped because the count indexes fixed arrays: -1 becomes 0, which gives empty
  // lists below, and 11 becomes 8.
  if (ntypes < 0) ntypes = 0;
  if (ntypes > kMaxTypes) ntypes = kMaxTypes;
  for (int i = 0; i < ntypes; ++i) types[i] = b.GetObsType(i);
  const int nsat = b.GetSatelliteCount();
  {
    // The scope ends the Fields object before the code below writes to the same buffer directly.
    Fields f(o);
    f.integer("week", b.GetWeek()).num("sec", b.GetSec()).num("aux4", b.GetEpochAux4()).num("aux7", b.GetEpochAux7());
    f.integer("flag6", b.GetEpochFlag6()).integer("flag8", b.GetEpochFlag8());
    f.boolean("dual", b.GetDualFrequencyFlag()).nums("obs_types", types, ntypes);
  }
  o.key("obs_type_names").ch('[');
  for (int i = 0; i < ntypes; ++i) {
    if (i) o.ch(',');
    const int t = types[i];
    // A type without a name still takes a place, so this list stays parallel to "obs_types": types
    // 0, 2 and 7 give "C/A", "L2 P" and null.
    if (t >= 0 && t < static_cast<int>(std::size(kObsTypeNames)))
      o.raw(kObsTypeNames[t]);
    else
      o.raw("null");
  }
  o.ch(']');
  o.raw(",\"sats\":[");
  for (int j = 0; j < nsat; ++j) {
    // The worst case for one satellite is reserved once, and p then moves on without further
    // checks. A field added to this loop must fit into kSatelliteRoom, and nothing may be written
    // through o until the commit.
    char* p = o.reserve(kSatelliteRoom);
    if (j) *p++ = ',';
    const int n = b.GetSatellite(j);
    p = put_integer(put_text(p, "{\"sat\":"), n);
    // Zero means no code. Otherwise the four bytes copied must be the three characters and the
    // closing quote, since no quote is written after them and the next text starts with a comma.
    if (const std::uint32_t code = sv_code_quoted(n)) {  // letters and digits only: nothing to escape
      p = put_text(p, ",\"sv\":\"");
      std::memcpy(p, &code, sizeof code);
      p += sizeof code;
    }
    // Known only once an ephemeris of this satellite has come through eph_glo for the same
    // station. Until then the key is missing.
    const int k = w.channels.of(n);
    if (k != GlonassChannels::kUnknown) p = put_integer(put_text(p, ",\"frequency_channel\":"), k);
    p = put_integer(put_text(p, ",\"state\":"), b.GetSatelliteState(j));
    p = put_mostly_whole(put_text(p, ",\"el\":"), b.GetElevation(j));
    p = put_mostly_whole(put_text(p, ",\"az\":"), b.GetAzimuth(j));
    p = put_integer(put_text(p, ",\"channel\":"), b.GetChannel(j));
    // Each signal looked up once for its five values.
    SignalValues signals[kMaxTypes];
    for (int i = 0; i < ntypes; ++i) signals[i] = signal_values(b, j, types[i]);
    // The five arrays run parallel to "obs_types": entry i of each belongs to type i. With two
    // types, each satellite has two entries in every array.
    p = put_text(p, ",\"lli\":[");
    for (int i = 0; i < ntypes; ++i) {
      if (i) *p++ = ',';
      p = put_integer(p, signals[i].loss_of_lock);
    }
    p = put_text(p, "],\"snr\":[");
    for (int i = 0; i < ntypes; ++i) {
      if (i) *p++ = ',';
      p = put_number(p, static_cast<double>(signals[i].snr));
    }
    p = put_text(p, "],\"code\":[");
    for (int i = 0; i < ntypes; ++i) {
      if (i) *p++ = ',';
      p = put_number(p, signals[i].code);
    }
    p = put_text(p, "],\"phase\":[");
    for (int i = 0; i < ntypes; ++i) {
      if (i) *p++ = ',';
      p = put_number(p, signals[i].phase);
    }
    p = put_text(p, "],\"doppler\":[");
    for (int i = 0; i < ntypes; ++i) {
      if (i) *p++ = ',';
      p = put_number(p, signals[i].doppler);
    }
    // Committing the end pointer is what makes the bytes count as written, so it comes after the
    // last put.
    o.commit(put_text(p, "]}"));
  }
  o.raw("]");
}

void obs(JsonWriter& w, ADataBlock& block) {
  // The generic lambda lets read_obs pass the block as whichever observation class it finds;
  // obs_object is instantiated for each.
  read_obs(block, [&](auto& b) { obs_object(w, b); });
}

void alm(JsonWriter& w, ADataBlock& block) {
  Fields f(w.out);
  const AlmanacData& a = block_ref<ARawAlmBlock>(block);
  f.integer("satellite", a.satellite);
  sv(f, static_cast<int>(a.satellite));
  f.integer("health", a.health);
  f.num("eccentricity", a.eccentricity).num("sqrt_a", a.sqrt_a);
  f.num("node_longitude", a.node_longitude).num("perigee", a.perigee);
  f.num("mean_anomaly", a.mean_anomaly).num("toa", a.toa).num("inclination", a.inclination);
  f.num("node_rate", a.node_rate).num("clock_offset", a.clock_offset);
  f.num("clock_drift", a.clock_drift).integer("week", a.week);
  // Only a RawAlmBlock carries this time; for other almanac blocks the key is left out.
  if (const auto* host = block_as<RawAlmBlock>(block)) f.integer("reception_time", host->ReceptionTime());
}

void eph(JsonWriter& w, ADataBlock& block) {
  Fields f(w.out);
  const KeplerData& k = block_ref<ARawEphBlock>(block);
  f.integer("sat_number", k.sat_number);
  sv(f, static_cast<int>(k.sat_number));
  f.integer("week", k.week).num("toe", k.toe);
  f.num("omega0", k.omega0).num("i0", k.i0).num("omega", k.omega).num("a", k.a);
  f.num("e", k.e).num("m0", k.m0).num("omega_dot", k.omega_dot).num("i_dot", k.i_dot);
  f.num("delta_n", k.delta_n).num("crs", k.crs).num("crc", k.crc).num("cis", k.cis);
  f.num("cic", k.cic).num("cus", k.cus).num("cuc", k.cuc).num("toc", k.toc);
  f.num("af0", k.af0).num("af1", k.af1).num("af2", k.af2).integer("spare", k.spare);
  f.num("tgd", k.tgd).integer("ura", k.ura).integer("health", k.health);
  f.integer("iodc", k.iodc).integer("iode", k.iode).num("time", k.time);
}

void eph_glo(JsonWriter& w, ADataBlock& block) {
  Fields f(w.out);
  const GlonassEph& g = block_ref<ARawEphGloBlock>(block);
  // Kept for the observations that follow, which name satellites but not their channels. The cast
  // makes the channel signed: a byte of 249 becomes -7.
  w.channels.set(g.slot, static_cast<std::int8_t>(g.channel));
  char code[4];
  // Slots count from 1, so slot 1 maps to kFirstNumber itself and slot 5 to kFirstNumber + 4.
  sv_code(g.slot + GlonassChannels::kFirstNumber - 1, code);
  f.code("sv", code);
  f.num("x", g.x).num("y", g.y).num("z", g.z);
  f.num("vx", g.vx).num("vy", g.vy).num("vz", g.vz);
  f.num("ax", g.ax).num("ay", g.ay).num("az", g.az);
  f.num("clock_term1", g.clock_term1).num("clock_term2", g.clock_term2);
  f.num("clock_term3", g.clock_term3).integer("tod_gps", g.tod_gps);
  // The same cast as for the stored channel, so that this object and later observations show the
  // same number.
  f.integer("slot", g.slot).integer("channel", static_cast<std::int8_t>(g.channel));
  f.integer("health", g.health).integer("byte13", g.byte13).integer("spare1", g.spare1);
  f.integer("ref_time", g.ref_time).integer("reception_time", g.reception_time);
  f.integer("leap_seconds", g.leap_seconds).integer("day_number", g.day_number);
  f.integer("time_value", g.time_value).integer("spare2", g.spare2).integer("spare3", g.spare3);
  f.integer("week", g.week).integer("spare4", g.spare4).integer("spare5", g.spare5);
  f.num("spare6", g.spare6).num("spare7", g.spare7);
}

void iono(JsonWriter& w, ADataBlock& block) {
  Fields f(w.out);
  auto& b = block_ref<AIonoRawBlock>(block);
  const double alpha[4] = {b.Alpha0(), b.Alpha1(), b.Alpha2(), b.Alpha3()};
  const double beta[4] = {b.Beta0(), b.Beta1(), b.Beta2(), b.Beta3()};
  f.nums("alpha", alpha, 4).nums("beta", beta, 4).integer("reception_time", b.ReceptionTime());
}

void utc(JsonWriter& w, ADataBlock& block) {
  Fields f(w.out);
  auto& b = block_ref<AUTCTimeBlock>(block);
  f.num("a0", b.A0()).num("a1", b.A1()).num("tot", b.Tot()).integer("wnt", b.WNt());
  f.integer("dt_ls", b.DeltaTLS()).integer("wn_lsf", b.WNLSF()).integer("dn", b.DN());
  f.integer("dt_lsf", b.DeltaTLSF()).integer("reception_time", b.ReceptionTime());
}

void position(JsonWriter& w, ADataBlock& block) {
  Fields f(w.out);
  auto& b = block_ref<APositionBlock>(block);
  // Null for a position without velocity. object_kind makes the same test, so the two velocity
  // fields appear exactly in the objects named "position_vel".
  auto* vel = block_as<APositionVelBlock>(block);
  f.integer("week", b.Week()).num("sec", b.Sec()).num("rsec", b.RSec());
  f.nums("pos", b.Pos(), 3).nums("covariance", b.Covariance(), 6);
  f.integer("quality", b.GetQuality()).integer("processing_type", b.GetProcessingType());
  f.integer("creator", b.GetCreator()).boolean("processing_ok", b.ProcessingOK());
  if (vel) f.nums("velocity", vel->Velocity(), 3).boolean("velocity_ok", vel->VelocityOK());
}

void voltage(JsonWriter& w, ADataBlock& block) {
  OutBuffer& o = w.out;
  auto& b = block_ref<AVoltageBlock>(block);
  const int n = b.ChannelCount();
  o.key("week").integer(b.Week()).key("seconds_of_week").num(b.SecondsOfWeek()).raw(",\"volts\":[");
  // ch() returns the buffer, so both branches give something to chain num() on; the comma comes
  // before every value but the first. No channels leave an empty array.
  for (int i = 0; i < n; ++i) (i ? o.ch(',') : o).num(b.Voltage(i));
  o.raw("]").key("minimum").num(b.MinimumVoltage()).key("maximum").num(b.MaximumVoltage());
}

void waas(JsonWriter& w, ADataBlock& block) {
  OutBuffer& o = w.out;
  auto& b = block_ref<AWAASData>(block);
  const int n = b.EntryCount();
  const double times[4] = {b.BlockTime(0), b.BlockTime(1), b.BlockTime(2), b.BlockTime(3)};
  o.key("message_type").integer(b.MessageType()).key("number").integer(b.Number());
  o.key("block_times").nums(times, 4).raw(",\"entries\":[");
  for (int i = 0; i < n; ++i) {
    if (i) o.ch(',');
    // The first member of an object is written with raw, because key() puts a comma before the
    // name. The later members use key().
    o.raw("{\"satellite\":").integer(b.EntrySatellite(i)).key("udrei").integer(b.EntryUdrei(i));
    o.key("correction").num(b.EntryCorrection(i)).key("degradation").integer(b.EntryDegradation(i));
    o.key("value").num(b.EntryValue(i)).raw("}");
  }
  o.raw("]");
}

void weather(JsonWriter& w, ADataBlock& block) {
  Fields f(w.out);
  auto& b = block_ref<AWeatherData>(block);
  f.num("rtime", b.Rtime()).num("temperature", b.Temperatur()).num("humidity", b.Humidity());
  f.num("pressure", b.Pressure());
}

void tilt(JsonWriter& w, ADataBlock& block) {
  Fields f(w.out);
  auto& b = block_ref<ATiltData>(block);
  f.num("sec", b.Sec()).num("x_east_west", b.Tilt_X_EastWest());
  f.num("y_north_south", b.Tilt_Y_NorthSouth());
}

void met_tilt(JsonWriter& w, ADataBlock& block) {
  OutBuffer& o = w.out;
  auto& b = block_ref<AMetTiltData>(block);
  // Text taken from the block goes through str, which makes a JSON string of it; raw would copy it
  // as it stands.
  o.key("sec").num(b.Sec()).key("first_text").str(b.FirstText()).key("second_text").str(b.SecondText());
}

// Uses only what the base block offers, so it works for a block of whatever kind. block() relies
// on this when a kind has no writer.
void unknown(JsonWriter& w, ADataBlock& block) { Fields(w.out).num("sec", block.Sec()).num("rsec", block.RSec()); }

// The fields of each kind's object, after its "kind".
using FieldWriter = void (*)(JsonWriter&, ADataBlock&);
// A new kind needs its row here; block() writes a kind whose table entry is null as Unknown.
constexpr KindRow<FieldWriter> kFieldRows[] = {
    {BlockKind::Obs, obs},           {BlockKind::Alm, alm},         {BlockKind::Eph, eph},
    {BlockKind::EphGlo, eph_glo},    {BlockKind::Iono, iono},       {BlockKind::Utc, utc},
    {BlockKind::Position, position}, {BlockKind::Voltage, voltage}, {BlockKind::Waas, waas},
    {BlockKind::Weather, weather},   {BlockKind::Tilt, tilt},       {BlockKind::MetTilt, met_tilt},
    {BlockKind::Unknown, unknown},
};
constexpr auto kFields = kind_table<FieldWriter>(kFieldRows);

// The "kind" of an object: a position block with a velocity is its own kind.
const char* object_kind(BlockKind kind, ADataBlock& block) {
  if (kind == BlockKind::Position && block_as<APositionVelBlock>(block) != nullptr) return "position_vel";
  return block_kind_name(kind);
}

}  // namespace

// The buffer is given 1 for a terminal and 65536 (1 << 16) for a file or pipe. The flushes in
// block(), receiver() and end() come on top of that.
JsonOutput::JsonOutput(std::FILE* file, bool flush_each_epoch, bool verbose)
    : out_(file, isatty(fileno(file)) ? 1 : 1 << 16), flush_each_epoch_(flush_each_epoch), verbose_(verbose) {}

void JsonOutput::block(int station, BlockKind kind, ADataBlock& block) {
  FieldWriter write = kFields[static_cast<std::size_t>(kind)];
  // The kind changes along with the writer, so the object's name matches its fields and the
  // observation step at the end is skipped.
  if (write == nullptr) {
    kind = BlockKind::Unknown;
    write = unknown;
  }
  // "kind" is written before all else, so that the station and the writer's fields can each begin
  // with a comma.
  out_.raw("{\"kind\":\"").raw(object_kind(kind, block)).raw("\"");
  station_field(station);
  JsonWriter writer{out_, channels_[slot(station)]};
  write(writer, block);
  out_.raw("}");
  out_.end_line();
  // Only observations move the station's time forward. With flush_each_epoch_ set, blocks and
  // reports written after one observation may wait in the buffer until the next.
  if (kind == BlockKind::Obs) {
    last_epoch(station) = epoch_time(block);
    if (flush_each_epoch_) out_.flush();
  }
}

void JsonOutput::report(int station, const ReportRecord& r) {
  out_.raw("{\"kind\":\"report\"");
  station_field(station);
  out_.key("file").str(r.file);
  {
    Fields f(out_);
    f.integer("line", r.line).integer("status", static_cast<int>(r.status));
    // A missing code or message number is written as null rather than left out, so report objects
    // keep the same keys.
    if (r.has_code)
      f.integer("code", static_cast<int>(r.code));
    else
      f.null("code");
    if (r.message >= 0)
      f.integer("msg", r.message);
    else
      f.null("msg");
  }
  out_.key("text").str(r.text).key("time");
  // The time the data had reached when the report was made (the reports
  // of one epoch name one time: its text is made once).
  const double reached = last_epoch(station);
  // The time is -1 until the station's first observation block, and a report made before that has
  // a null time.
  if (reached >= 0.0) {
    // reached_ starts at -1, so the first real time is always formatted. Reports at 100, 100 and
    // 101 seconds format two texts; stations that alternate between different times format one for
    // each change.
    if (reached != reached_) {
      reached_ = reached;
      reached_text_ = iso_time(reached, reached_buffer_);
    }
    out_.str(reached_text_);
  } else {
    out_.raw("null");
  }
  out_.raw("}");
  out_.end_line();
}

void JsonOutput::receiver(int station, const ReceiverInfo& info) {
  // live_ comes from begin(); before that call it is false and nothing is written.
  if (!live_) return;
  out_.raw("{\"kind\":\"receiver\"");
  station_field(station);
  out_.key("type").str(info.type.c_str()).key("serial").str(info.serial.c_str());
  out_.key("firmware").str(info.firmware.c_str()).raw("}");
  out_.end_line();
  // Sent out at once, since the next flush may be an epoch away or wait until the end.
  out_.flush();
}

void JsonOutput::begin(const RunInfo& info) {
  live_ = info.live;
  // With one station the list stays empty, which is how station_field knows to write no name.
  if (info.stations.size() > 1) stations_ = info.stations;
  // At least one entry is made, even for an empty list, because slot() falls back to entry 0.
  last_epoch_.assign(std::max<std::size_t>(1, info.stations.size()), -1.0);
  // Must have the size of last_epoch_: slot() checks a station against that vector alone, and its
  // answer indexes both.
  channels_.assign(last_epoch_.size(), GlonassChannels());
}

// With three stations, 2 gives 2, while -1 and 5 give 0.
std::size_t JsonOutput::slot(int station) const {
  return station >= 0 && static_cast<std::size_t>(station) < last_epoch_.size() ? static_cast<std::size_t>(station) : 0;
}

double& JsonOutput::last_epoch(int station) { return last_epoch_[slot(station)]; }

void JsonOutput::station_field(int station) {
  if (stations_.empty()) return;
  // Among several stations a number outside the list, such as the -1 of the overall summary, gets
  // a null name, so the key is still there.
  if (station >= 0 && static_cast<std::size_t>(station) < stations_.size())
    out_.key("station").str(stations_[static_cast<std::size_t>(station)].c_str());
  else
    out_.key("station").raw("null");
}

void JsonOutput::station_summary(int station, const RunSummary& summary) { summary_object(station, summary); }

void JsonOutput::end(const RunSummary& summary) {
  // The summary of all stations names none.
  summary_object(-1, summary);
  out_.flush();
}

void JsonOutput::summary_object(int station, const RunSummary& c) {
  OutBuffer& o = out_;
  // The map is sorted by key, so equal counts give the same text from run to run.
  const auto counts = [&](const std::map<std::string, long long>& m) {
    o.ch('{');
    bool first = true;
    for (const auto& kv : m) {
      if (!first) o.ch(',');
      o.str(kv.first.c_str()).ch(':').integer(kv.second);
      first = false;
    }
    o.ch('}');
  };
  // A negative time stands for no epoch. Like counts, this writes only a value, so the key must
  // have been written just before.
  const auto time_or_null = [&](double t) {
    if (t >= 0.0)
      o.str(iso_time(t).c_str());
    else
      o.raw("null");
  };
  o.raw("{\"kind\":\"summary\"");
  station_field(station);
  o.key("bytes").integer(c.bytes).key("interrupted").boolean(c.interrupted);
  o.key("epochs").integer(c.epochs).key("discarded").integer(c.discarded).key("missing");
  counts(c.missing);
  o.key("duplicates").integer(c.duplicates).key("outside_window").integer(c.outside_window);
  o.key("first_epoch");
  time_or_null(c.first_epoch);
  o.key("last_epoch");
  time_or_null(c.last_epoch);
  // Without epochs the two times have no meaning, so the span is 0. A first epoch at 100 and a
  // last at 160 give 60.
  o.key("span").num(c.epochs > 0 ? c.last_epoch - c.first_epoch : 0.0).key("interval").num(c.interval);
  o.key("satellites").raw("{\"GPS\":").integer(c.gps_satellites).raw(",\"GLONASS\":").integer(c.glonass_satellites);
  o.raw("}").key("loss_of_lock").integer(c.loss_of_lock).key("clock_jumps").integer(c.clock_jumps);
  o.key("blocks");
  counts(c.blocks);
  o.key("rejected");
  counts(c.rejected);
  o.key("reports").raw("[");
  bool first = true;
  for (const auto& kv : c.reports) {
    if (!first) o.ch(',');
    o.raw("{\"msg\":");
    // Reports without a message number are counted under a negative key; it is shown as null, but
    // the label is still written.
    if (kv.first >= 0)
      o.integer(kv.first);
    else
      o.raw("null");
    o.key("label").str(message_label(kv.first).c_str()).key("count").integer(kv.second).raw("}");
    first = false;
  }
  o.raw("]").key("report_total").integer(c.report_total);
  o.key("receiver").raw("{\"type\":").str(c.receiver.type.c_str()).key("serial").str(c.receiver.serial.c_str());
  o.key("firmware").str(c.receiver.firmware.c_str()).raw("}").key("position");
  // The mean is meaningful only with at least one position; otherwise the whole object is null.
  if (c.positions > 0)
    o.raw("{\"mean\":").nums(c.mean_position.data(), 3).key("count").integer(c.positions).raw("}");
  else
    o.raw("null");
  // Only a live run has a link, so for other runs the key is left out, not null.
  if (c.live) o.key("link").raw("{\"reconnects\":").integer(c.reconnects).key("end").str(c.link_end.c_str()).raw("}");
  o.key("no_records").boolean(c.no_records).key("diagnosis");
  if (c.diagnosis.empty())
    o.raw("null");
  else
    o.str(c.diagnosis.c_str());
  if (verbose_) {
    o.key("wall_seconds").num(c.wall_seconds).key("command_bytes").integer(c.command_bytes).key("instances").raw("[");
    // The loop over the reports may have left this false, which would put a comma before the first
    // instance.
    first = true;
    for (const auto& k : c.instances) {
      if (!first) o.ch(',');
      o.raw("{\"class\":").str(k.name.c_str()).key("created").integer(k.created).key("destroyed").integer(k.destroyed);
      o.raw("}");
      first = false;
    }
    o.raw("]");
  }
  o.raw("}");
  o.end_line();
}

}  // namespace greis_host
