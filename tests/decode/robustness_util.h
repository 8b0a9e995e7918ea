// Pieces of the robustness tests of the GREIS decoder:
//
// - Transcript: everything a decoder hands out, in the order it happens: each
//   delivered epoch with every stored item of every slot, each navigation,
//   position and event record with every field, and each report record. Two
//   decodes that behave alike give equal transcripts; floating-point values
//   are written exactly (hexadecimal), so a difference in the last bit shows.
// - DecodeRun: a JAVAD decoder fed from memory with a client on every server
//   the GREIS decoder serves, writing into one transcript (or, for the many
//   decodes of the mutation tests, only a short digest of each epoch).
// - A synthetic stream that exercises every record family of the message
//   table, with the byte range of each of its epochs.
// - A listing of the records of a stream as the framing finds them (after a
//   line end, known id, hexadecimal length, matching checksum), used to aim
//   mutations at headers and bodies of real records.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/JAVAD.h"
#include "tests/decode/obs_stream_fixture.h"
#include "platform/kernel/kernel.h"
#include "support/decoder_rig.h"
#include "support/greis_writer.h"
#include "timegeo/Week_Repair.h"

namespace robust {

using greis_test::Body;
using greis_test::Checksum;
using greis_test::hex_value;
using greis_test::record;

// ------------------------------------------------------------- transcript

inline void append_format(std::string& out, const char* format, ...) GREIS_PRINTF_FORMAT(2, 3);
inline void append_format(std::string& out, const char* format, ...) {
  char text[1200];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n > 0)
    out.append(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
}

// A short identity of a delivered epoch: enough to recognise it in another
// decode of the same stream (time, satellites and their code values).
struct EpochDigest {
  long closing = 0;  // bytes of the input consumed when the epoch was delivered
  double time = 0.0;
  int num_sats = 0;
  std::vector<int> sats;
  std::vector<double> code[3];
  // Code of satellite number sat on band b, or NaN when the epoch lacks it.
  double code_of(int sat, int b) const {
    for (std::size_t k = 0; k < sats.size(); ++k)
      if (sats[k] == sat) return code[b][k];
    return std::nan("");
  }
};

struct Transcript {
  bool full = true;  // false: digests and counts only
  std::vector<std::string> lines;
  std::vector<EpochDigest> epochs;
  std::size_t reports = 0;
  std::size_t records = 0;  // navigation, position and event records

  void add(std::string line) {
    if (full) lines.push_back(std::move(line));
  }
};

// The first line where two transcripts differ, for failure messages.
inline std::string first_difference(const Transcript& a, const Transcript& b) {
  const std::size_t n = a.lines.size() < b.lines.size() ? a.lines.size() : b.lines.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a.lines[i] != b.lines[i]) {
      // Long epoch lines are shown from a little before the first difference.
      std::size_t at = 0;
      while (at < a.lines[i].size() && at < b.lines[i].size() && a.lines[i][at] == b.lines[i][at]) ++at;
      const std::size_t from = at > 80 ? at - 80 : 0;
      return "line " + std::to_string(i) + ", column " + std::to_string(at) + ":\n  ..." +
             a.lines[i].substr(from, 240) + "\n  ..." + b.lines[i].substr(from, 240);
    }
  }
  if (a.lines.size() != b.lines.size()) {
    return "lengths " + std::to_string(a.lines.size()) + " and " + std::to_string(b.lines.size()) +
           (a.lines.size() > n ? "; next: " + a.lines[n] : "; next: " + b.lines[n]);
  }
  return "none";
}

inline ::testing::AssertionResult same_transcript(const Transcript& a, const Transcript& b) {
  if (a.lines == b.lines) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "transcripts differ at " << first_difference(a, b);
}

// Every report of the process while it lives.
class TranscriptSink : public ReportSink {
 public:
  TranscriptSink() : previous_(SetReportSink(this)) {}
  ~TranscriptSink() override { SetReportSink(previous_); }
  TranscriptSink(const TranscriptSink&) = delete;
  TranscriptSink& operator=(const TranscriptSink&) = delete;

  void OnReport(const ReportRecord& r) override {
    ++transcript.reports;
    if (!transcript.full) return;
    std::string line = "report ";
    append_format(line, "%s:%d st%d ", r.file, r.line, static_cast<int>(r.status));
    if (r.has_code) {
      append_format(line, "code%d ", static_cast<int>(r.code));
    } else {
      line += "nocode ";
    }
    append_format(line, "msg%d %s", r.message, r.text);
    transcript.add(std::move(line));
  }

  Transcript transcript;

 private:
  ReportSink* previous_;
};

// Item types of an epoch slot by storage type.
constexpr int kByteItems[] = {OBS_SIGNAL_SET, OBS_SAT_STATE, OBS_SAT_NUMBER, OBS_LLI_CA,
                              OBS_LLI_P1,     OBS_LLI_P2,    OBS_EPOCH_MARK, OBS_CHANNEL};
constexpr int kDoubleItems[] = {OBS_ELEVATION, OBS_AZIMUTH,  OBS_CODE_CA,  OBS_CODE_P1,
                                OBS_CODE_P2,   OBS_PHASE_CA, OBS_PHASE_P1, OBS_PHASE_P2};
constexpr int kFloatItems[] = {OBS_DOPPLER_CA, OBS_DOPPLER_P1, OBS_DOPPLER_P2, OBS_SNR_CA, OBS_SNR_P1, OBS_SNR_P2};

inline std::string describe_epoch(const EPO_DATA& e) {
  std::string s = "epoch ";
  const Gps_Time g = e.ReadGPSTime();
  append_format(s, "t=%a week=%u sow=%a n=%d f6=%d f8=%d aux4=%a aux7=%a", e.ReadDoubleEpo(EPO_TIME),
                static_cast<unsigned>(g.week), g.seconds, e.ReadUint8Epo(EPO_NUM_SATS), e.ReadUint8Epo(EPO_FLAG6),
                e.ReadUint8Epo(EPO_FLAG8), e.ReadDoubleEpo(EPO_AUX4), e.ReadDoubleEpo(EPO_AUX7));
  // Every slot of the record, also those beyond the count: a slot a
  // decode leaves behind must not differ either.
  for (int k = 0; k < e.Capacity(); ++k) {
    std::string slot;
    for (int t : kByteItems)
      if (e.IsStoredObs(t, k)) append_format(slot, " %d:%u", t, static_cast<unsigned>(e.ReadUint8Obs(t, k)));
    for (int t : kDoubleItems)
      if (e.IsStoredObs(t, k)) append_format(slot, " %d:%a", t, e.ReadDoubleObs(t, k));
    for (int t : kFloatItems)
      if (e.IsStoredObs(t, k)) append_format(slot, " %d:%a", t, static_cast<double>(e.ReadFloatObs(t, k)));
    if (!slot.empty()) append_format(s, " | %d%s", k, slot.c_str());
  }
  return s;
}

inline EpochDigest digest_epoch(const EPO_DATA& e) {
  EpochDigest d;
  d.time = e.ReadDoubleEpo(EPO_TIME);
  d.num_sats = e.ReadUint8Epo(EPO_NUM_SATS);
  for (int k = 0; k < d.num_sats && k < e.Capacity(); ++k) {
    d.sats.push_back(e.ReadUint8Obs(OBS_SAT_NUMBER, k));
    for (int b = 0; b < 3; ++b) d.code[b].push_back(e.ReadDoubleObs(OBS_CODE_CA + b, k));
  }
  return d;
}

inline std::string describe(const almanac& a) {
  std::string s = "almanac ";
  append_format(s, "sat=%u health=%u week=%u toa=%u e=%a i=%a sqrtA=%a af0=%a af1=%a node=%a w=%a m=%a rate=%a rx=%u",
                a.sat_number, a.health, a.week, a.toa, a.eccentricity, a.inclination, a.sqrt_a, a.clock_offset,
                a.clock_drift, a.node_longitude, a.arg_perigee, a.mean_anomaly, a.node_rate, a.reception_time);
  return s;
}

inline std::string describe(const KeplerData& k) {
  std::string s = "ephemeris ";
  append_format(s, "sat=%u week=%u toe=%a O0=%a i0=%a w=%a a=%a e=%a m0=%a Od=%a id=%a dn=%a", k.sat_number, k.week,
                k.toe, k.omega0, k.i0, k.omega, k.a, k.e, k.m0, k.omega_dot, k.i_dot, k.delta_n);
  append_format(s, " crs=%a crc=%a cis=%a cic=%a cus=%a cuc=%a toc=%a af=%a,%a,%a spare=%u tgd=%a", k.crs, k.crc, k.cis,
                k.cic, k.cus, k.cuc, k.toc, k.af0, k.af1, k.af2, k.spare, k.tgd);
  append_format(s, " ura=%d health=%u iodc=%d iode=%d time=%a", k.ura, k.health, k.iodc, k.iode, k.time);
  return s;
}

inline std::string describe(const GlonassEph& g) {
  std::string s = "glonass ";
  append_format(s, "xyz=%a,%a,%a v=%a,%a,%a acc=%a,%a,%a clk=%a,%a,%a", g.x, g.y, g.z, g.vx, g.vy, g.vz,
                static_cast<double>(g.ax), static_cast<double>(g.ay), static_cast<double>(g.az), g.clock_term1,
                static_cast<double>(g.clock_term2), static_cast<double>(g.clock_term3));
  append_format(s, " tod=%d slot=%u ch=%u health=%u b13=%u s1=%u ref=%u rx=%u leap=%u day=%d tv=%d", g.tod_gps, g.slot,
                g.channel, g.health, g.byte13, g.spare1, g.ref_time, g.reception_time, g.leap_seconds, g.day_number,
                g.time_value);
  append_format(s, " s2=%u s3=%u week=%u s4=%u s5=%u s6=%a s7=%a", g.spare2, g.spare3, g.week, g.spare4, g.spare5,
                g.spare6, g.spare7);
  return s;
}

inline std::string describe(const UTCT& u) {
  std::string s = "utc ";
  append_format(s, "a0=%a a1=%a tot=%a wnt=%d dtls=%d wnlsf=%d dn=%d dtlsf=%d rx=%u", u.a0, u.a1, u.tot, u.wnt, u.dt_ls,
                u.wn_lsf, u.dn, u.dt_lsf, u.reception_time);
  return s;
}

inline std::string describe(const IONOT& i) {
  std::string s = "iono";
  for (double a : i.alpha) append_format(s, " %a", a);
  for (double b : i.beta) append_format(s, " %a", b);
  append_format(s, " rx=%u", i.reception_time);
  return s;
}

inline std::string describe(const Position& p) {
  std::string s = "position ";
  append_format(s, "xyz=%a,%a,%a clk=%a,%a hdop=%a nsat=%d t=%a flags=%u sol=%d pt=%.8s", p.x, p.y, p.z, p.clock_err,
                p.clock_drift, p.hdop, p.nsat, p.time, p.flags, static_cast<int>(p.solution), p.point_number);
  return s;
}

inline std::string describe(const EventData& e) {
  std::string s = "event ";
  append_format(s, "kind=%d text=", e.kind);
  for (int i = 0; i < EventData::kTextSize && e.text[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(e.text[i]);
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      append_format(s, "\\x%02X", c);
    }
  }
  return s;
}

// A client of one kind of record: writes each record into the transcript and
// gives it back at once.
template <class Client, class Record, Record* (Client::*Get)(), void (Client::*Free)(Record*&)>
class Recorder : public Client {
 public:
  explicit Recorder(Transcript& t) : Client("Recorder"), transcript_(t) {}
  bool Send(Object_Server& from, CL_Mesg msg) override {
    if (msg == CL_MAY_REQUEST) return from.Request(1);
    if (msg == CL_DATA_READY) {
      Record* r = (this->*Get)();
      if (r != nullptr) {
        ++transcript_.records;
        if (transcript_.full) transcript_.add(describe(*r));
        (this->*Free)(r);
      }
      return true;
    }
    return Client::Send(from, msg);
  }

 private:
  Transcript& transcript_;
};

using AlmanacRecorder = Recorder<Alm_Client, almanac, &Alm_Client::Get_Alm, &Alm_Client::Free_Alm>;
using EphRecorder = Recorder<Eph_Client, KeplerData, &Eph_Client::Get_Eph, &Eph_Client::Free_Eph>;
using GloEphRecorder =
    Recorder<Glo_Eph_Client, GlonassEph, &Glo_Eph_Client::Get_Glo_Eph, &Glo_Eph_Client::Free_Glo_Eph>;
using UtcRecorder = Recorder<UTC_Client, UTCT, &UTC_Client::Get_UTC, &UTC_Client::Free_UTC>;
using IonoRecorder = Recorder<IONO_Client, IONOT, &IONO_Client::Get_IONO, &IONO_Client::Free_IONO>;
using PosRecorder = Recorder<Pos_Client, Position, &Pos_Client::Get_Pos, &Pos_Client::Free_Pos>;
using EventRecorder = Recorder<Event_Client, EventData, &Event_Client::Get_Event, &Event_Client::Free_Event>;

// Writes each delivered epoch into the transcript, with the input offset at
// which it was delivered (the end of the record that completed it).
class EpochRecorder : public Obs_Client {
 public:
  EpochRecorder(Transcript& t, const Byte_Server& source, const long& fed)
      : Obs_Client("EpochRecorder"), transcript_(t), source_(source), fed_(fed) {}
  bool Send(Object_Server& from, CL_Mesg msg) override {
    if (msg == CL_MAY_REQUEST) return from.Request(1);
    if (msg == CL_DATA_READY) {
      EPO_DATA* e = Get_Obs();
      if (e != nullptr) {
        transcript_.epochs.push_back(digest_epoch(*e));
        transcript_.epochs.back().closing = fed_ - source_.Buffered();
        if (transcript_.full) transcript_.add(describe_epoch(*e));
        Free_Obs(e);
      }
      return true;
    }
    return Obs_Client::Send(from, msg);
  }

 private:
  Transcript& transcript_;
  const Byte_Server& source_;
  const long& fed_;
};

// ---------------------------------------------------------------- decoder

// GPS week of 23 July 2015 (the synthetic stream's date and that of
// rawData_v1.jps): the present week of the week repair in every decode.
constexpr unsigned long kPresentWeek = 1854;

// Date and time bits only: every epoch with a time reaches completion and
// delivery, so that damaged measurement values go through the delivery
// checks too (the real recordings lack records that a JAVAD epoch requires).
constexpr std::uint32_t kLenientMask = 0x3;

struct RunOptions {
  bool full = true;                 // a full transcript (else digests and counts)
  std::uint32_t required_mask = 0;  // 0: the variant's own
  long number = 0;                  // decoder number; 0: the variant's own
};

// The rig with a recorder on every server the GREIS decoder serves, all
// writing into one transcript, which also takes every report.
class DecodeRun : public greis_test::DecoderRig<greis_test::TestJavad, TranscriptSink> {
 public:
  explicit DecodeRun(RunOptions options = RunOptions{})
      : DecoderRig(kPresentWeek),
        almanacs_(transcript),
        ephemerides_(transcript),
        glonass_(transcript),
        utc_(transcript),
        iono_(transcript),
        positions_(transcript),
        events_(transcript),
        epochs_(transcript, source, fed_) {
    transcript.full = options.full;
    if (options.required_mask != 0) decoder.requiredMask = options.required_mask;
    if (options.number != 0) decoder.number = static_cast<Decoder::Decoder_Number>(options.number);
    connect(almanacs_);
    connect(ephemerides_);
    connect(glonass_);
    connect(utc_);
    connect(iono_);
    connect(positions_);
    connect(events_);
    connect(epochs_);
  }

  // Feeds the bytes in pieces of the given sizes, taken in turn (an empty
  // list or a 0 feeds the rest at once), then ends the input.
  void feed(const std::string& bytes, const std::vector<long>& pieces = {}) {
    std::size_t at = 0;
    std::size_t turn = 0;
    while (at < bytes.size()) {
      long n = pieces.empty() ? 0 : pieces[turn++ % pieces.size()];
      if (n <= 0 || static_cast<std::size_t>(n) > bytes.size() - at) n = static_cast<long>(bytes.size() - at);
      fed_ += n;
      source.Feed(bytes.substr(at, static_cast<std::size_t>(n)));
      at += static_cast<std::size_t>(n);
    }
  }
  // A new input for the same decoder: the source forgets what is left of the
  // old one, the decoder resets its decoding state (Init_Data) and the
  // process-wide week repair forgets its remembered week, as in a new process.
  void restart() {
    source.Restart();
    decoder.Init_Data();
    set_week_repair_reference(0);
    fed_ = 0;
    const bool full = transcript.full;
    transcript = Transcript();
    transcript.full = full;
  }
  void decode(const std::string& bytes, const std::vector<long>& pieces = {}) {
    feed(bytes, pieces);
    end();
  }

  Transcript& transcript = log.transcript;

 private:
  long fed_ = 0;
  AlmanacRecorder almanacs_;
  EphRecorder ephemerides_;
  GloEphRecorder glonass_;
  UtcRecorder utc_;
  IonoRecorder iono_;
  PosRecorder positions_;
  EventRecorder events_;
  EpochRecorder epochs_;
};

// --------------------------------------------------------- record listing

struct RecordSpan {
  std::size_t start = 0;     // offset of the first id character (a line end precedes it)
  std::size_t length = 0;    // L of the header
  std::size_t checksum = 0;  // checksum bytes at the end of the body
  std::string id;
  std::size_t body() const { return start + 5; }
  std::size_t end() const { return start + 5 + length; }  // one past the record
};

inline bool checksum_matches(const std::string& s, std::size_t start, std::size_t length, unsigned kind) {
  if (kind == 0) return true;
  const std::size_t cs = kind == 1 ? 1 : 2;
  if (length < cs) return false;
  const std::string head = greis_test::header(s.c_str() + start, static_cast<unsigned>(length));
  const std::uint8_t c = greis_test::checksum(head + s.substr(start + 5, length - cs));
  if (kind == 1) return static_cast<std::uint8_t>(s[start + 5 + length - 1]) == c;
  const int hi = hex_value(static_cast<unsigned char>(s[start + 5 + length - 2]));
  const int lo = hex_value(static_cast<unsigned char>(s[start + 5 + length - 1]));
  return hi >= 0 && lo >= 0 && ((hi << 4) | lo) == c;
}

// The records of a stream that the framing would accept: after a line end,
// a known id, three hexadecimal digits and a body with a matching checksum.
inline std::vector<RecordSpan> list_records(const std::string& s) {
  JAVAD_Base::command_tabelle_init();
  std::vector<RecordSpan> out;
  std::size_t p = 1;
  while (p + 5 <= s.size()) {
    if (s[p - 1] != '\n') {
      ++p;
      continue;
    }
    const JAVAD_Base::command_entry* row = JAVAD_Base::Find_Command(s.c_str() + p);
    const int d0 = row ? hex_value(static_cast<unsigned char>(s[p + 2])) : -1;
    const int d1 = row ? hex_value(static_cast<unsigned char>(s[p + 3])) : -1;
    const int d2 = row ? hex_value(static_cast<unsigned char>(s[p + 4])) : -1;
    if (d0 < 0 || d1 < 0 || d2 < 0) {
      ++p;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(d0 * 256 + d1 * 16 + d2);
    if (p + 5 + length > s.size() || !checksum_matches(s, p, length, row->checksumKind)) {
      ++p;
      continue;
    }
    RecordSpan r;
    r.start = p;
    r.length = length;
    r.checksum = JAVAD_Base::size_of_checksum[row->checksumKind];
    r.id.assign(s, p, 2);
    out.push_back(r);
    p = r.end() + 1;
  }
  return out;
}

// Writes the checksum of the record at r again after its body was changed.
inline void fix_checksum(std::string& s, const RecordSpan& r) {
  if (r.checksum == 0 || r.length < r.checksum) return;
  const std::string head = s.substr(r.start, 5);
  const std::uint8_t c = greis_test::checksum(head + s.substr(r.body(), r.length - r.checksum));
  if (r.checksum == 1) {
    s[r.end() - 1] = static_cast<char>(c);
  } else {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", c);
    s[r.end() - 2] = hex[0];
    s[r.end() - 1] = hex[1];
  }
}

// ------------------------------------------------------------- recordings

inline std::string read_recording(const char* name) {
  const std::string path = std::string(GREIS_SHARED_DATA_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr const char* kRecordings[] = {"ifz-data-epoch.jps", "rawData_v1.jps", "javad_20110115.jps",
                                       "greis-def.log",      "greis-test.log", "greis-binary.log"};

// ------------------------------------------------------- synthetic stream

// A stream of the kind a JAVAD receiver sends, built so that every row of
// the message table occurs in it, with the byte range of each epoch (from
// the line end before its date record to the end of its end record).
struct SyntheticStream {
  struct Epoch {
    std::size_t begin = 0;
    std::size_t end = 0;
    double time = 0.0;                 // GPS seconds of the epoch
    bool complete = false;             // holds every record a JAVAD epoch requires
    bool lacks_tracking_time = false;  // complete but for its "TC"
  };
  std::string bytes;
  std::vector<Epoch> epochs;
};

SyntheticStream synthetic_stream(int epoch_count = 24);

}  // namespace robust
