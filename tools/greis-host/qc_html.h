// The quality check as one self-contained page: inline SVG plots (sky tracks
// by signal-to-noise with slips, a timeline per satellite, signal-to-noise
// against elevation, MP1 and MP2 over time, receiver clock steps) beside the
// summary tables. No script, no font or style from elsewhere; a print style
// for paper, a fluid grid for narrow screens.
//
// Every drawn data element carries the class "pt" and every plot its name in
// data-plot, so that a test can tell an empty plot from one with data.
#pragma once

#include "tools/greis-host/qc_report.h"

#include <string>

namespace greis_host {

// The page of an engine whose arcs are closed (QcEngine::finish); appends.
void qc_html(const QcEngine& qc, const QcHeading& heading, std::string& out);

}  // namespace greis_host
