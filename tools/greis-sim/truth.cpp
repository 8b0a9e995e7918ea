#include "tools/greis-sim/truth.h"

#include "tools/greis-sim/sim_time.h"

namespace greis_sim {

Json& Json::key(const char* k) {
  if (!out_.empty() && out_.back() != '{' && out_.back() != '[') out_ += ',';
  out_ += '"';
  out_ += k;
  out_ += "\":";
  return *this;
}

Json& Json::num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  out_ += buf;
  return *this;
}

Json& Json::str(const std::string& s) {
  out_ += '"';
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      // Bytes outside printable ASCII (a command line may hold any) as \u00XX.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(u));
      out_ += esc;
      continue;
    }
    if (c == '"' || c == '\\') out_ += '\\';
    out_ += c;
  }
  out_ += '"';
  return *this;
}

std::string truth_epoch(const Epoch& ep, std::int64_t index, bool touched) {
  const std::int64_t t = ep.t_ms;
  Json j;
  j.raw("{").key("kind").str("epoch").key("index").integer(index);
  j.key("t").num(static_cast<double>(t) / 1000.0);
  j.key("week").integer(t / kMsPerWeek).key("sec").num(static_cast<double>(t % kMsPerWeek) / 1000.0);
  j.key("time").str(iso_time(t)).key("clock_bias").num(ep.clock_bias).key("ms_jump").integer(ep.ms_jump);
  j.key("jump_report").boolean(ep.jump_report_expected).key("jump_compared").integer(ep.jump_compared);
  j.key("touched").boolean(touched).key("sats").raw("[");
  for (std::size_t i = 0; i < ep.sats.size(); ++i) {
    const SatEpoch& s = ep.sats[i];
    if (i) j.sep();
    j.raw("{").key("sat").integer(s.sat->epoch_number());
    j.key("system").str(s.sat->system == System::Gps ? "G" : "R").key("prn").integer(s.sat->prn);
    j.key("list").integer(s.sat->list_number()).key("k").integer(s.sat->channel);
    j.key("channel").integer(s.list_index);
    j.key("el").integer(s.el_raw == 127 ? 0 : s.el_raw).key("az").integer(s.az_raw == 255 ? 0 : s.az_raw * 2);
    j.key("el_exact").num(s.el).key("az_exact").num(s.az).key("tracking").integer(s.tracking);
    j.key("acquired").boolean(s.acquired).key("slip").boolean(s.slip).key("dropout").boolean(s.dropout);
    j.key("lli").nums(s.lli, 3);
    const int snr[3] = {s.snr_ca == 255 ? 0 : s.snr_ca, s.snr_ca == 255 ? 0 : s.snr_ca,
                        s.snr_l2 == 255 ? 0 : s.snr_l2};
    j.key("snr").nums(snr, 3).key("code").nums(s.code, 3).key("phase").nums(s.phase, 3);
    j.key("doppler").nums(s.doppler, 3).raw("}");
  }
  j.raw("]").key("position").nums(ep.position, 3).raw("}\n");
  return j.text();
}

}  // namespace greis_sim
