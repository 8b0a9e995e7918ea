// The quality check's summary as text lines or as one JSON object, and its
// page (qc_html.h). The lines and fields are described in docs/output.md.
#pragma once

#include "tools/greis-host/qc_engine.h"
#include "platform/kernel/Error_Handler.h"

#include <string>

namespace greis_host {

// What a summary names besides the figures.
struct QcHeading {
  std::string input;    // the file or source
  std::string station;  // marker name, may be empty
};

// The verdict of a satellite: "ok", or what is wrong, comma separated
// ("incomplete", "slips", "gaps", "multipath", "weak signal").
std::string qc_verdict(const QcSatellite& s);

// Appends what printf writes for format, whole (the summary's and the page's
// lines).
void qc_append(std::string& out, const char* format, ...) GREIS_PRINTF_FORMAT(2, 3);

// The closed figures of an engine (appends).
void qc_text(const QcEngine& qc, const QcHeading& heading, std::string& out);
void qc_json(const QcEngine& qc, const QcHeading& heading, std::string& out);  // one line

}  // namespace greis_host
