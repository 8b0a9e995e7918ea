/*
 * Feeds each station's epochs, GLONASS channels and decoder reports to an engine of its own and
 * writes out what it finds. The names stored by begin go into the headings and page paths, so it
 * has to run before the first summary. A station's engine is made on first use, and publish turns
 * its closed figures into text or JSON on out_ and, if a path is set, into a page. Once error_ is
 * set, publish writes nothing more.
 */
#include "tools/greis-host/qc_output.h"

#include "hostapi/nav_kinds.h"
#include "tools/greis-host/obs_access.h"
#include "tools/greis-host/qc_html.h"
#include "tools/greis-host/qc_report.h"
#include "tools/greis-host/whole_file.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace greis_host {
namespace {

constexpr double kWeek = 604800.0;

// The page of station index among several: REPORT.html -> REPORT.STATION.html.
std::string page_path(const std::string& path, const RunInfo& info, int index) {
  if (info.stations.size() <= 1) return path;
  const std::string name = index < static_cast<int>(info.stations.size())
                               ? info.stations[static_cast<std::size_t>(index)]
                               : std::to_string(index);
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: out.d/report with station ABCD becomes
  // out.d/report.ABCD.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "." + name;
  return path.substr(0, dot) + "." + name + path.substr(dot);
}

}  // namespace

QcOutput::QcOutput(std::FILE* out, const QcOutputSettings& settings) : out_(out), settings_(settings) {}

void QcOutput::begin(const RunInfo& info) { info_ = info; }

QcOutput::Station& QcOutput::station(int index) {
  if (index < 0) index = 0;
  // Growing the vector may move its entries, so a returned reference holds only until a call with
  // a higher index.
  if (static_cast<std::size_t>(index) >= stations_.size()) stations_.resize(static_cast<std::size_t>(index) + 1);
  Station& s = stations_[static_cast<std::size_t>(index)];
  if (!s.engine) s.engine = std::make_unique<QcEngine>(settings_.engine);
  return s;
}

void QcOutput::block(int index, BlockKind kind, ADataBlock& block) {
  if (kind == BlockKind::Obs) {
    Station& s = station(index);
    ARawObsBlock& obs = read_obs(block, [](auto& b) -> ARawObsBlock& {
      if constexpr (std::is_same_v<std::decay_t<decltype(b)>, DirectObs>)
        return b.b;
      else
        return b;
    });
    const double t = obs.GetWeek() * kWeek + obs.GetSec();
    s.engine->epoch(t, obs);
    // A NaN time stored in next_update would make every later comparison false and end the updates
    // for good.
    if (settings_.update_every > 0.0 && std::isfinite(t)) {
      if (s.next_update == 0.0) s.next_update = t + settings_.update_every;
      if (t >= s.next_update) {
        // Later updates fall on whole multiples of the period: with 60 s and a first epoch at 125,
        // the first is due at 185, the next at 240.
        s.next_update = (std::floor(t / settings_.update_every) + 1.0) * settings_.update_every;
        publish(index, false);
      }
    }
  } else if (kind == BlockKind::EphGlo) {
    if (auto* eph = dynamic_cast<ARawEphGloBlock*>(&block)) {
      const GlonassEph& g = *eph;
      station(index).engine->glonass_channel(g.slot, static_cast<std::int8_t>(g.channel));
    }
  }
}

void QcOutput::report(int index, const ReportRecord& record) { station(index).engine->report(record); }

void QcOutput::publish(int index, bool final) {
  if (!error_.empty()) return;
  Station& s = station(index);
  QcHeading heading;
  if (static_cast<std::size_t>(index) < info_.inputs.size())
    heading.input = info_.inputs[static_cast<std::size_t>(index)];
  if (static_cast<std::size_t>(index) < info_.stations.size())
    heading.station = info_.stations[static_cast<std::size_t>(index)];
  std::unique_ptr<QcEngine> copy;
  const QcEngine* qc = s.engine.get();
  if (final) {
    s.engine->finish();
  } else {
    // The copy is owned outside this branch because qc points into it until the page is written.
    copy = std::make_unique<QcEngine>(*s.engine);
    copy->finish();
    qc = copy.get();
  }
  text_.clear();
  if (settings_.json)
    qc_json(*qc, heading, text_);
  else
    qc_text(*qc, heading, text_);
  // The flush brings out errors that buffering would hide and hands each summary on at once.
  if (std::fwrite(text_.data(), 1, text_.size(), out_) != text_.size() || std::fflush(out_) != 0) {
    error_ = "cannot write the output";
    return;
  }
  if (!settings_.html.empty()) {
    text_.clear();
    qc_html(*qc, heading, text_);
    std::string why;
    if (!write_whole_file(page_path(settings_.html, info_, index), text_, why)) error_ = why;
  }
}

void QcOutput::end(const RunSummary&) {
  // A run without any data still gives one summary, from an empty engine.
  if (stations_.empty()) station(0);
  for (std::size_t i = 0; i < stations_.size(); ++i) publish(static_cast<int>(i), true);
}

void add_qc_output(const Options& o, OutputList& outputs, double update_every) {
  QcOutputSettings settings;
  settings.update_every = update_every;
  settings.json = o.format == Format::Json;
  settings.html = o.html;
  if (o.elevation_mask_set) settings.engine.elevation_mask = o.elevation_mask;
  outputs.push_back(std::make_unique<QcOutput>(stdout, settings));
}

}  // namespace greis_host
