/*
 * Implements the host's data blocks: each takes its values at construction or through its adders,
 * answers the host from that copy, and writes itself to an archive. Serialize puts status and
 * station id first and then calls the block's own write_values; BinarySize runs the same path into
 * a scratch archive, so the two agree. Clone builds a second block from the stored values and lets
 * finish_clone carry over status and station id. PositionBlockBase stands apart from HostBlock:
 * its owner passes the status in and calls its helpers directly.
 */
#include "platform/host/nav_blocks.h"

#include "hostapi/SOArchive.h"

#include <cmath>

namespace {

constexpr double kSecondsPerWeek = 604800.0;

double seconds_of_week(double t) { return std::fmod(t, kSecondsPerWeek); }

// Variance of the user differential range error (m^2) per UDRE indicator
// 0 .. 13; 14 (not monitored) and 15 (do not use) have none.
constexpr double kUdreVariance[14] = {0.0520, 0.0924, 0.1444, 0.2830, 0.4678,  0.8315,   1.2992,
                                      1.8709, 2.5465, 3.3260, 5.1968, 20.7870, 230.9661, 2078.695};

// The length goes first because the bytes carry no terminator: a reader needs the count to find
// the end. An empty text is just a count of 0.
void put_text(SOArchive& a, const CString& s) {
  a.Put(static_cast<std::uint32_t>(s.GetLength()));
  a.Write(s.GetString(), static_cast<std::size_t>(s.GetLength()));
}

}  // namespace

// The order is part of the format: a reader takes status and station id before it knows anything
// of the block's own values. The answer is 1 in every case.
template <class Kind>
int HostBlock<Kind>::Serialize(SOArchive& archive) {
  archive.Put(static_cast<std::int32_t>(status_));
  archive.Put(static_cast<std::int32_t>(station_id_));
  write_values(archive);
  return 1;
}

// Costs a full serialization, but needs no size formula per block, which matters for blocks whose
// length varies with their entries, channels or texts. A value added to write_values is counted
// without further work.
template <class Kind>
long HostBlock<Kind>::BinarySize() {
  SOArchive probe;
  Serialize(probe);
  return static_cast<long>(probe.bytes().size());
}

// Serialize and BinarySize are defined in this source file and not in the header, so each Kind
// must be instantiated here. A block over a new Kind fails to link until its line is added.
template class HostBlock<ARawAlmBlock>;
template class HostBlock<ARawEphBlock>;
template class HostBlock<ARawEphGloBlock>;
template class HostBlock<AIonoRawBlock>;
template class HostBlock<AUTCTimeBlock>;
template class HostBlock<AVoltageBlock>;
template class HostBlock<AWAASData>;
template class HostBlock<AMetTiltData>;

// --- WAASData ---

WAASData::WAASData(double time, int number, const double* block_times)
    : RefCount("WAASData"), time_(time), number_(number) {
  // Without a list all four times are -1.0, the same answer BlockTime gives for a block number
  // outside 0 .. 3.
  for (int b = 0; b < 4; ++b) block_times_[b] = block_times ? block_times[b] : -1.0;
}

// Until this is called MessageType answers -1; the constructor takes no type.
void WAASData::SetMessage(int type) { type_ = type; }

// Entries keep the order of the calls, and a satellite added twice has two entries. The indicator
// is stored unchecked; EntryValue sorts out those without a variance.
bool WAASData::Add(int satellite, int udrei, double correction_m, int degradation) {
  if (count_ >= kMaxEntries) return false;
  entries_[count_++] = Entry{satellite, udrei, correction_m, degradation};
  return true;
}

// The constructor covers only time, number and block times, so type and entries are copied by
// hand; a new member needs its own line here. Entries from count_ on stay zeroed and valid() keeps
// them from being read.
NotifyData* WAASData::Clone() {
  WAASData* copy = new WAASData(time_, number_, block_times_);
  copy->type_ = type_;
  copy->count_ = count_;
  for (int i = 0; i < count_; ++i) copy->entries_[i] = entries_[i];
  return finish_clone(copy);
}

double WAASData::Sec() { return seconds_of_week(time_); }
double WAASData::RSec() { return time_; }
int WAASData::MessageType() { return type_; }
int WAASData::Number() { return number_; }
double WAASData::BlockTime(int block) { return block >= 0 && block < 4 ? block_times_[block] : -1.0; }
int WAASData::EntryCount() { return count_; }
// The entry getters share one index check. For a bad index satellite and correction answer 0,
// while indicator and degradation answer -1, because 0 is an ordinary indicator.
int WAASData::EntrySatellite(int i) { return valid(i) ? entries_[i].satellite : 0; }
int WAASData::EntryUdrei(int i) { return valid(i) ? entries_[i].udrei : -1; }
double WAASData::EntryCorrection(int i) { return valid(i) ? entries_[i].correction : 0.0; }
int WAASData::EntryDegradation(int i) { return valid(i) ? entries_[i].degradation : -1; }

// Two cases without a variance are kept apart: a bad index answers 0.0, a stored indicator outside
// 0 .. 13, negative ones included, answers kUnusable. Indicator 5 gives 0.8315, indicator 14 gives
// 1.0e9.
double WAASData::EntryValue(int i) {
  if (!valid(i)) return 0.0;
  const int u = entries_[i].udrei;
  if (u >= 0 && u < 14) return kUdreVariance[u];
  return kUnusable;
}

// Entries are written field by field, so the padding of Entry never reaches the archive. The count
// goes ahead of them because only the filled ones are written: 20 bytes each, after 52 bytes of
// fixed values.
void WAASData::write_values(SOArchive& a) {
  a.Put(time_);
  a.Put(static_cast<std::int32_t>(number_));
  a.Put(static_cast<std::int32_t>(type_));
  for (double t : block_times_) a.Put(t);
  a.Put(static_cast<std::int32_t>(count_));
  for (int i = 0; i < count_; ++i) {
    a.Put(static_cast<std::int32_t>(entries_[i].satellite));
    a.Put(static_cast<std::int32_t>(entries_[i].udrei));
    a.Put(entries_[i].correction);
    a.Put(static_cast<std::int32_t>(entries_[i].degradation));
  }
}

// --- MetTiltData ---

MetTiltData::MetTiltData(double time, const char* first, const char* second)
    : RefCount("MetTiltData"), time_(time), first_(first), second_(second) {}

NotifyData* MetTiltData::Clone() { return finish_clone(new MetTiltData(time_, first_, second_)); }
double MetTiltData::Sec() { return seconds_of_week(time_); }
double MetTiltData::RSec() { return time_; }
CString MetTiltData::FirstText() { return first_; }
CString MetTiltData::SecondText() { return second_; }

// Each text brings its own length, which is what separates the first from the second.
void MetTiltData::write_values(SOArchive& a) {
  a.Put(time_);
  put_text(a, first_);
  put_text(a, second_);
}

// --- PositionBlockBase ---

PositionBlockBase::PositionBlockBase()
    : seconds_of_week(0.0),
      week(0),
      position{0.0, 0.0, 0.0},
      covariance{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      quality(APositionBlock::QUALITY_NONE),
      processing_type(APositionBlock::PROCESSING_NONE),
      creator(APositionBlock::CREATOR_HOST),
      position_ok(0),
      covariance_ok(0),
      time_ok(0),
      block_station_id(0) {}

// The status comes from the caller; block_status is not read here. The length is fixed at 107
// bytes: 8 for the two ids, 12 for the time, 72 for position and covariance, 12 for the three
// codes and 3 for the flags.
int PositionBlockBase::BaseSerialize(SOArchive& a, int status) const {
  a.Put(static_cast<std::int32_t>(status));
  a.Put(static_cast<std::int32_t>(block_station_id));
  a.Put(seconds_of_week);
  a.Put(static_cast<std::int32_t>(week));
  for (double v : position) a.Put(v);
  for (double v : covariance) a.Put(v);
  a.Put(static_cast<std::int32_t>(quality));
  a.Put(static_cast<std::int32_t>(processing_type));
  a.Put(static_cast<std::int32_t>(creator));
  a.Put(position_ok);
  a.Put(covariance_ok);
  a.Put(time_ok);
  return 1;
}

long PositionBlockBase::BaseBinarySize(int status) const {
  SOArchive probe;
  BaseSerialize(probe, status);
  return static_cast<long>(probe.bytes().size());
}

// Copies every field that BaseSerialize writes from this object. block_status is not among them
// and stays as it is in the target.
void PositionBlockBase::CopyValuesTo(PositionBlockBase& o) const {
  o.seconds_of_week = seconds_of_week;
  o.week = week;
  for (int i = 0; i < 3; ++i) o.position[i] = position[i];
  for (int i = 0; i < 6; ++i) o.covariance[i] = covariance[i];
  o.quality = quality;
  o.processing_type = processing_type;
  o.creator = creator;
  o.position_ok = position_ok;
  o.covariance_ok = covariance_ok;
  o.time_ok = time_ok;
  o.block_station_id = block_station_id;
}

// --- RawAlmBlock ---

RawAlmBlock::RawAlmBlock(const almanac* record) : RefCount("RawAlmBlock") {
  if (record == nullptr) return;
  // Must run before the clock lines below, so that whatever this assignment leaves in the clock
  // terms is replaced by the record's own values.
  static_cast<Almanac&>(*this) = *record;
  // The almanac client hands over records whose clock terms it has already
  // turned into seconds: they are taken as they are.
  clock_offset = record->clock_offset;
  clock_drift = record->clock_drift;
  reception_time_ = record->reception_time;
}

// Copies Almanac to Almanac instead of going through the record constructor: the fields here are
// already converted and must not be converted again. The reception time lies outside Almanac and
// needs its own line.
NotifyData* RawAlmBlock::Clone() {
  RawAlmBlock* copy = new RawAlmBlock();
  static_cast<Almanac&>(*copy) = static_cast<const Almanac&>(*this);
  copy->reception_time_ = reception_time_;
  return finish_clone(copy);
}

double RawAlmBlock::Sec() { return toa; }
double RawAlmBlock::RSec() { return reception_time_; }

void RawAlmBlock::write_values(SOArchive& a) {
  a.Put(satellite);
  a.Put(health);
  a.Put(eccentricity);
  a.Put(sqrt_a);
  a.Put(node_longitude);
  a.Put(perigee);
  a.Put(mean_anomaly);
  a.Put(toa);
  a.Put(inclination);
  a.Put(node_rate);
  a.Put(clock_offset);
  a.Put(clock_drift);
  a.Put(week);
  a.Put(reception_time_);
}

// --- RawEphBlock ---

RawEphBlock::RawEphBlock(const KeplerData* record) : RefCount("RawEphBlock") {
  if (record) static_cast<KeplerData&>(*this) = *record;
}

// The block is itself a KeplerData, so it serves as the record for its own copy.
NotifyData* RawEphBlock::Clone() { return finish_clone(new RawEphBlock(this)); }
double RawEphBlock::Sec() { return toe; }
double RawEphBlock::RSec() { return time; }
int RawEphBlock::SatelliteNumber() { return static_cast<int>(sat_number); }

void RawEphBlock::write_values(SOArchive& archive) {
  archive.Put(sat_number);
  archive.Put(week);
  // The braced list needs elements of one type, so only the double fields are here. The fields
  // after the loop are put one by one, each with its own type and therefore its own width.
  for (double v : {toe, omega0, i0,  omega, a,   e,   m0,  omega_dot, i_dot, delta_n,
                   crs, crc,    cis, cic,   cus, cuc, toc, af0,       af1,   af2}) {
    archive.Put(v);
  }
  archive.Put(spare);
  archive.Put(tgd);
  archive.Put(ura);
  archive.Put(health);
  archive.Put(iodc);
  archive.Put(iode);
  archive.Put(time);
}

// --- RawEphGloBlock ---

RawEphGloBlock::RawEphGloBlock(const GlonassEph* record) : RefCount("RawEphGloBlock") {
  if (record) static_cast<GlonassEph&>(*this) = *record;
}

NotifyData* RawEphGloBlock::Clone() { return finish_clone(new RawEphGloBlock(this)); }
double RawEphGloBlock::Sec() { return seconds_of_week(static_cast<double>(ref_time)); }
double RawEphGloBlock::RSec() { return reception_time; }
// Moves GLONASS slots into a number range of their own: slot 1 answers 38, slot 24 answers 61.
// Take 37 off to get back to the slot.
int RawEphGloBlock::SatelliteNumber() { return slot + 37; }

void RawEphGloBlock::write_values(SOArchive& a) {
  for (double v : {x, y, z, vx, vy, vz}) a.Put(v);
  // The loop variable is float on purpose: as double these three values would take eight bytes
  // each instead of four.
  for (float v : {ax, ay, az}) a.Put(v);
  a.Put(clock_term1);
  a.Put(clock_term2);
  a.Put(clock_term3);
  a.Put(tod_gps);
  a.Put(slot);
  a.Put(channel);
  a.Put(health);
  a.Put(byte13);
  a.Put(ref_time);
  a.Put(reception_time);
  a.Put(leap_seconds);
  a.Put(day_number);
  a.Put(time_value);
  a.Put(week);
}

// --- IonoRawBlock ---

IonoRawBlock::IonoRawBlock(const IONOT* record) : RefCount("IonoRawBlock") {
  if (record) record_ = *record;
}

NotifyData* IonoRawBlock::Clone() { return finish_clone(new IonoRawBlock(&record_)); }
double IonoRawBlock::Sec() { return seconds_of_week(record_.reception_time); }
double IonoRawBlock::RSec() { return record_.reception_time; }
double IonoRawBlock::Alpha0() { return record_.alpha[0]; }
double IonoRawBlock::Alpha1() { return record_.alpha[1]; }
double IonoRawBlock::Alpha2() { return record_.alpha[2]; }
double IonoRawBlock::Alpha3() { return record_.alpha[3]; }
double IonoRawBlock::Beta0() { return record_.beta[0]; }
double IonoRawBlock::Beta1() { return record_.beta[1]; }
double IonoRawBlock::Beta2() { return record_.beta[2]; }
double IonoRawBlock::Beta3() { return record_.beta[3]; }
std::uint32_t IonoRawBlock::ReceptionTime() { return record_.reception_time; }

void IonoRawBlock::write_values(SOArchive& a) {
  for (double v : record_.alpha) a.Put(v);
  for (double v : record_.beta) a.Put(v);
  a.Put(record_.reception_time);
}

// --- UTCTimeBlock ---

UTCTimeBlock::UTCTimeBlock(const UTCT* record) : RefCount("UTCTimeBlock") {
  if (record) record_ = *record;
}

NotifyData* UTCTimeBlock::Clone() { return finish_clone(new UTCTimeBlock(&record_)); }
// tot is answered as the record holds it, without folding into the week, and is the same value as
// Tot().
double UTCTimeBlock::Sec() { return record_.tot; }
double UTCTimeBlock::RSec() { return record_.reception_time; }
double UTCTimeBlock::A0() { return record_.a0; }
double UTCTimeBlock::A1() { return record_.a1; }
double UTCTimeBlock::Tot() { return record_.tot; }
int UTCTimeBlock::WNt() { return record_.wnt; }
int UTCTimeBlock::DeltaTLS() { return record_.dt_ls; }
int UTCTimeBlock::WNLSF() { return record_.wn_lsf; }
int UTCTimeBlock::DN() { return record_.dn; }
int UTCTimeBlock::DeltaTLSF() { return record_.dt_lsf; }
std::uint32_t UTCTimeBlock::ReceptionTime() { return record_.reception_time; }

void UTCTimeBlock::write_values(SOArchive& a) {
  a.Put(record_.a0);
  a.Put(record_.a1);
  a.Put(record_.tot);
  for (std::int32_t v : {record_.wnt, record_.dt_ls, record_.wn_lsf, record_.dn, record_.dt_lsf}) a.Put(v);
  a.Put(record_.reception_time);
}

// --- VoltageBlock ---

VoltageBlock::VoltageBlock(const Voltage_Data* record) : RefCount("VoltageBlock") {
  if (record) record_ = *record;
  // Voltage, the minimum and maximum loops and write_values index volts up to count without a
  // further check against the array, so the count is forced into 0 .. kChannels here, once.
  if (record_.count < 0) record_.count = 0;
  if (record_.count > Voltage_Data::kChannels) record_.count = Voltage_Data::kChannels;
}

NotifyData* VoltageBlock::Clone() { return finish_clone(new VoltageBlock(&record_)); }
double VoltageBlock::Sec() { return seconds_of_week(record_.time); }
double VoltageBlock::RSec() { return record_.time; }
// Floor rounds down below 0 too, which keeps SecondsOfWeek at 0 or more. 1209610.0 gives week 2
// and 10.0 seconds; -10.0 gives week -1 and 604790.0.
int VoltageBlock::Week() { return static_cast<int>(std::floor(record_.time / kSecondsPerWeek)); }
double VoltageBlock::SecondsOfWeek() { return record_.time - Week() * kSecondsPerWeek; }
int VoltageBlock::ChannelCount() { return record_.count; }
double VoltageBlock::Voltage(int channel) {
  return channel >= 0 && channel < record_.count ? record_.volts[channel] : 0.0;
}
// The first channel replaces the starting 0.0, which would otherwise win over every positive
// voltage: 5.0 and 3.5 give 3.5. With no channels the answer is 0.0.
double VoltageBlock::MinimumVoltage() {
  double m = 0.0;
  for (int i = 0; i < record_.count; ++i) m = i == 0 || record_.volts[i] < m ? record_.volts[i] : m;
  return m;
}
// Seeded from the first channel as well, so that voltages all below 0 give the largest of them and
// not 0.0: -12.0 and -5.0 give -5.0.
double VoltageBlock::MaximumVoltage() {
  double m = 0.0;
  for (int i = 0; i < record_.count; ++i) m = i == 0 || record_.volts[i] > m ? record_.volts[i] : m;
  return m;
}

// Only the channels in use are written, so the size varies and the count has to precede them.
void VoltageBlock::write_values(SOArchive& a) {
  a.Put(record_.time);
  a.Put(record_.count);
  for (int i = 0; i < record_.count; ++i) a.Put(record_.volts[i]);
}
