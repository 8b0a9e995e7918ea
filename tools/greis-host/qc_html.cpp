/*
 * Turns a filled QcEngine into a single HTML page with inline SVG plots, result tables and an
 * embedded style sheet. The entry function at the end writes the head and heading, then calls one
 * function per plot and finally the tables, in page order. These functions read the engine through
 * a const reference and append markup to a shared output string, so an element opened by one
 * append must be closed by a later one. Plots with linear axes share a small frame type that maps
 * data values to SVG units. Class names written into the markup must match the selectors in the
 * style sheet, which carry most of the colours.
 */
#include "tools/greis-host/qc_html.h"

#include "tools/greis-host/text_names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace greis_host {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// Signal-to-noise colour scale: kSnrSteps classes of kSnrStep dB-Hz from kSnrLow.
constexpr int kSnrSteps = 8;
constexpr double kSnrLow = 20.0, kSnrStep = 5.0;
// A track or multipath line is broken where its points are further apart than this.
constexpr double kLineBreak = 600.0;  // s
// Plot frames (SVG user units).
constexpr double kWide = 720.0, kTall = 260.0;
constexpr double kFullWidth = 1240.0;  // the plots that span the page
// Margins around the plot area. The left one is widest because satellite names and value labels
// are set right-aligned just outside the frame.
constexpr double kLeft = 46.0, kRight = 12.0, kTop = 18.0, kBottom = 28.0;
constexpr double kRow = 11.0;            // timeline row height
constexpr double kMultipathLimit = 5.0;  // m: the MP plots' range never exceeds this
// Index into the per-band arrays. Where the tables show a single completeness or lli figure, it is
// taken from this band.
constexpr int kBandCA = 0;

// Indexed by the result of snr_class. The page writes them out as polyline.s0 to polyline.s7 rules
// and again as the keys under the sky plot.
const char* const kSnrColours[kSnrSteps] = {"#3b0f70", "#5a2d8c", "#2c5fa8", "#1f8a9b",
                                            "#22a884", "#7ad151", "#c8d93b", "#fde725"};
const char* const kBandColours[kQcBands] = {"#1f77b4", "#2ca02c", "#d62728"};

// Appends s escaped for element content and double-quoted attributes. Control characters,
// including tab and newline, become '?', while bytes from 0x80 up pass unchanged, so UTF-8 names
// survive.
void text(std::string& out, const std::string& s) {
  for (const char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // The cast matters where char is signed: without it bytes from 0x80 up would be negative,
        // compare below 0x20 and turn into '?'.
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
}

// Formats v for a table cell or label. NaN and infinity become "-", so callers can pass a mean or
// ratio that has no data without testing it first.
std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return "-";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Class 0 is everything below kSnrLow and the last class is open at the top. For example 19 gives
// 0, 20 gives 1, 47 gives floor(5.4) + 1 = 6, and 50 or more gives 7.
int snr_class(double snr) {
  const int k = static_cast<int>(std::floor((snr - kSnrLow) / kSnrStep)) + 1;
  return std::clamp(k, 0, kSnrSteps - 1);
}

// A distinct colour per satellite.
std::string sat_colour(int number) {
  char buf[40];
  // Stepping the hue by 137 degrees puts neighbouring numbers far apart: 1, 2 and 3 give 137, 274
  // and 51. As 137 and 360 share no factor, a hue repeats only after 360 numbers.
  std::snprintf(buf, sizeof buf, "hsl(%d,65%%,42%%)", (number * 137) % 360);
  return buf;
}

// Maps time (seconds since the first epoch) and a value onto a plot frame.
struct Frame {
  // The mappings below divide by t1 - t0 and v1 - v0, so neither range may be empty. Plots over
  // time take t1 from span_of, which is above zero.
  double t0 = 0.0, t1 = 1.0, v0 = 0.0, v1 = 1.0;
  double w = kWide, h = kTall;
  // With the default width, t0 lands on 46 and t1 on 708, the two sides of the drawn frame. Values
  // outside the range are not clipped here, so callers clamp where needed.
  double x(double t) const { return kLeft + (t - t0) / (t1 - t0) * (w - kLeft - kRight); }
  // SVG y grows downwards, hence the subtraction: with the default height v0 is at 232, the bottom
  // of the frame, and v1 at 18, the top.
  double y(double v) const { return h - kBottom - (v - v0) / (v1 - v0) * (h - kTop - kBottom); }
};

// Leaves the svg element open, so the caller must append the closing tag. The size goes into
// viewBox alone and the style sheet scales the drawing to its container. Both strings are written
// unescaped and must hold no quotes.
void svg_open(std::string& out, const char* plot, double w, double h, const char* label) {
  qc_append(out, "<svg data-plot=\"%s\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"%s\">", plot, w, h, label);
}

// Time axis in hours (or minutes for short spans) with a value axis.
void axes(std::string& out, const Frame& f, const char* unit, double step) {
  // Labels count from f.t0. A span of up to two hours is labelled in minutes, a longer one in
  // hours.
  const double span = f.t1 - f.t0;
  const bool hours = span > 2.0 * 3600.0;
  // Tick spacing in seconds, chosen to keep the labels few: a 5 h span gets one per hour, a 24 h
  // span one every 3 h, and a 30 min span one every 10 min.
  const double tick = hours ? (span > 12 * 3600.0 ? 3 * 3600.0 : 3600.0)
                            : (span > 1200.0 ? 600.0
                               : span > 120  ? 60.0
                                             : 10.0);
  qc_append(out, "<rect class=\"frame\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>", kLeft, kTop,
            f.w - kLeft - kRight, f.h - kTop - kBottom);
  // The small tolerance keeps the last tick when rounding puts t just past the end of the span.
  for (double t = f.t0; t <= f.t1 + 1e-9 && tick > 0; t += tick) {
    const double x = f.x(t);
    qc_append(out, "<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x, kTop, x, f.h - kBottom);
    qc_append(out, "<text class=\"ax\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>", x, f.h - kBottom + 14,
              fixed(hours ? (t - f.t0) / 3600.0 : (t - f.t0) / 60.0, 0).c_str());
  }
  qc_append(out, "<text class=\"ax\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s since start</text>", f.w - kRight,
            f.h - 2.0, hours ? "hours" : "minutes");
  // A step of zero leaves out the value axis; the timeline uses this because its rows are
  // satellites, not values.
  if (step > 0.0) {
    // Starts at the first multiple of step inside the range, so the lines fall on round values: a
    // range from -2.5 with step 1 starts at -2.
    for (double v = std::ceil(f.v0 / step) * step; v <= f.v1 + 1e-9; v += step) {
      const double y = f.y(v);
      qc_append(out, "<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", kLeft, y, f.w - kRight,
                y);
      qc_append(out, "<text class=\"ax\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>", kLeft - 4, y + 4,
                fixed(v, step < 1.0 ? 1 : 0).c_str());
    }
  }
  qc_append(out, "<text class=\"ax\" x=\"4\" y=\"%.1f\">%s</text>", kTop - 6, unit);
}

// Recording length in seconds, for use as a frame's t1. With a single epoch, or with limits that
// are not finite, it returns 1 so that Frame::x has something to divide by.
double span_of(const QcEngine& qc) {
  const double s = qc.last_epoch() - qc.first_epoch();
  return std::isfinite(s) && s > 0.0 ? s : 1.0;
}

// Polar plot with the zenith at the centre and the horizon at radius kR. Grid and mask are written
// first, so tracks and slip crosses are painted over them.
void sky_plot(const QcEngine& qc, std::string& out) {
  constexpr double kSize = 420.0, kC = kSize / 2.0, kR = 185.0;
  svg_open(out, "sky", kSize, kSize, "sky plot of the satellite tracks");
  // Rings for elevations 0, 30 and 60. Radius falls linearly with elevation, giving 185, 123.3 and
  // 61.7.
  for (int el = 0; el < 90; el += 30)
    qc_append(out, "<circle class=\"grid\" cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\"/>", kC, kC, kR * (90.0 - el) / 90.0);
  for (int az = 0; az < 360; az += 30) {
    // Azimuth runs clockwise from north at the top, so x takes the sine and y the negated cosine.
    // The usual mathematical convention would turn and mirror the sky.
    const double x = kC + kR * std::sin(az * kDeg), y = kC - kR * std::cos(az * kDeg);
    qc_append(out, "<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", kC, kC, x, y);
  }
  static const char* const kCompass[4] = {"N", "E", "S", "W"};
  for (int q = 0; q < 4; ++q)
    qc_append(out, "<text class=\"ax\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>",
              kC + (kR + 14) * std::sin(q * 90 * kDeg), kC - (kR + 14) * std::cos(q * 90 * kDeg) + 4, kCompass[q]);
  const double mask_r = kR * (90.0 - qc.settings().elevation_mask) / 90.0;
  qc_append(out, "<circle class=\"mask\" cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\"/>", kC, kC, mask_r);
  // Places an azimuth and elevation in degrees on the plot. Elevation is clamped, so a point below
  // the horizon lands on the outer ring rather than outside it.
  const auto px = [&](double az, double el, double& x, double& y) {
    const double r = kR * (90.0 - std::clamp(el, 0.0, 90.0)) / 90.0;
    x = kC + r * std::sin(az * kDeg);
    y = kC - r * std::cos(az * kDeg);
  };
  qc.for_each_satellite([&](const QcSatellite& s) {
    // One line per run of points of the same colour class.
    int cls = -1;
    double last_t = -1e300;
    bool open = false;
    for (std::size_t i = 0; i < s.track.size(); ++i) {
      const QcTrackPoint& p = s.track[i];
      // A point without a positive signal-to-noise value is still drawn, in the lowest colour
      // class.
      const int k = p.snr > 0.0f ? snr_class(p.snr) : 0;
      double x, y;
      px(p.az, p.el, x, y);
      // A polyline has one stroke colour, so a new one starts at a colour change as well as after
      // a pause longer than kLineBreak.
      if (!open || k != cls || p.t - last_t > kLineBreak) {
        if (open) {
          // At a pure colour change the old line is first extended to the new point, where the
          // next one begins, so the track shows no hole. After a long pause the hole is wanted and
          // the lines stay apart.
          if (k != cls && p.t - last_t <= kLineBreak) qc_append(out, " %.1f,%.1f", x, y);  // join the colours
          out += "\"/>";
        }
        // The points attribute is left open for later points. It is closed when the next line
        // starts or after the loop, which is why the open flag must be kept in step.
        qc_append(out, "<polyline class=\"pt s%d\" points=\"%.1f,%.1f", k, x, y);
        open = true;
        cls = k;
      } else {
        qc_append(out, " %.1f,%.1f", x, y);
      }
      last_t = p.t;
    }
    if (open) out += "\"/>";
    // The name goes beside the last track point, so it marks the end at which the satellite was
    // last seen.
    if (!s.track.empty()) {
      const QcTrackPoint& p = s.track[s.track.size() - 1];
      double x, y;
      px(p.az, p.el, x, y);
      qc_append(out, "<text class=\"lbl\" x=\"%.1f\" y=\"%.1f\">%s</text>", x + 3, y - 3,
                satellite_name(s.number).c_str());
    }
    for (std::size_t i = 0; i < s.slip_events.size(); ++i) {
      const QcSlip& sl = s.slip_events[i];
      // Slips with a negative elevation are left out here; px would otherwise clamp them onto the
      // horizon ring. The timeline still shows them.
      if (sl.el < 0.0f) continue;
      double x, y;
      px(sl.az, sl.el, x, y);
      // Either detector bit is enough to count the slip as found in the data. An event with
      // neither is drawn as the receiver's mark.
      const bool data = (sl.kind & (kSlipGeometryFree | kSlipWideLane)) != 0;
      // A cross of 6 units centred on the point: down the first diagonal, a jump up the right
      // side, then back down the other diagonal.
      qc_append(out, "<path class=\"pt %s\" d=\"M%.1f %.1fl6 6m0 -6l-6 6\"/>", data ? "slip" : "mark", x - 3, y - 3);
    }
  });
  out += "</svg>";
  out += "<p class=\"legend\">C/A signal-to-noise, dB-Hz:";
  for (int k = 0; k < kSnrSteps; ++k) {
    // Lower limit of class k, the inverse of snr_class: class 1 starts at 20 and class 7 at 50.
    // Class 0 has no lower limit and is labelled as below kSnrLow.
    const double lo = kSnrLow + (k - 1) * kSnrStep;
    qc_append(out, " <span class=\"key\" style=\"background:%s\"></span>%s", kSnrColours[k],
              k == 0 ? ("&lt;" + fixed(kSnrLow, 0)).c_str()
                     : (k == kSnrSteps - 1 ? ("&ge;" + fixed(lo, 0)).c_str() : fixed(lo, 0).c_str()));
  }
  out +=
      "; <span class=\"x slip\">&times;</span> slip found in the data, <span class=\"x mark\">&times;</span> "
      "receiver's loss-of-lock mark only; dashed circle: the elevation mask.</p>";
}

void timeline(const QcEngine& qc, std::string& out) {
  int rows = 0;
  // A first pass counts the satellites, because the height must be known before the svg tag is
  // written. The drawing pass below visits them again and gives each the next row.
  qc.for_each_satellite([&](const QcSatellite&) { ++rows; });
  Frame f;
  f.t0 = 0.0;
  f.t1 = span_of(qc);
  f.w = kFullWidth;
  // At least one row of height is kept, so the frame stays drawable when there are no satellites.
  f.h = kTop + kBottom + kRow * std::max(rows, 1);
  svg_open(out, "timeline", f.w, f.h, "timeline of tracking per satellite");
  axes(out, f, "", 0.0);
  int row = 0;
  const double first = qc.first_epoch();
  qc.for_each_satellite([&](const QcSatellite& s) {
    const double y = kTop + kRow * row;
    qc_append(out, "<text class=\"lbl\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>", kLeft - 4, y + kRow - 2,
              satellite_name(s.number).c_str());
    for (std::size_t i = 0; i < s.spans.size(); ++i) {
      const QcSpan& sp = s.spans[i];
      // Span, gap and slip times are on the same scale as the first epoch, while the frame starts
      // at zero, so the first epoch is subtracted.
      const double x0 = f.x(sp.start - first), x1 = f.x(sp.end - first);
      // The minimum width keeps a span of a single epoch visible; on a day-long recording one
      // second is about 0.01 units wide.
      qc_append(out, "<rect class=\"pt trk\" x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\"/>", x0, y + 2,
                std::max(x1 - x0, 0.8), kRow - 4);
    }
    // Gaps come after the spans because SVG paints in document order. They are also taller and
    // have a larger minimum width, so a short one still stands out.
    for (std::size_t i = 0; i < s.gap_events.size(); ++i) {
      const QcGap& g = s.gap_events[i];
      const double x0 = f.x(g.start - first), x1 = f.x(g.end - first);
      qc_append(out, "<rect class=\"pt gap\" x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\"/>", x0, y + 1,
                std::max(x1 - x0, 1.5), kRow - 2);
    }
    for (std::size_t i = 0; i < s.slip_events.size(); ++i) {
      const QcSlip& sl = s.slip_events[i];
      const bool data = (sl.kind & (kSlipGeometryFree | kSlipWideLane)) != 0;
      const double x = f.x(sl.t - first);
      qc_append(out, "<line class=\"pt %s\" x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\"/>", data ? "slip" : "mark",
                x, y, x, y + kRow);
    }
    ++row;
  });
  out +=
      "</svg><p class=\"legend\"><span class=\"key trk\"></span>observed, <span class=\"key gap\"></span>gap "
      "inside a pass, <span class=\"key slip\"></span>slip found in the data, <span class=\"key mark\"></span>"
      "receiver's mark only.</p>";
}

// Uses the frame's time axis for elevation, 0 to 90 degrees. The grid is therefore drawn here, as
// axes() would label it in hours or minutes.
void snr_plot(const QcEngine& qc, std::string& out) {
  Frame f;
  f.t0 = 0.0;
  f.t1 = 90.0;
  f.v0 = 10.0;
  f.v1 = 60.0;
  svg_open(out, "snr", f.w, f.h, "signal-to-noise against elevation");
  qc_append(out, "<rect class=\"frame\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>", kLeft, kTop,
            f.w - kLeft - kRight, f.h - kTop - kBottom);
  for (int e = 0; e <= 90; e += 10) {
    qc_append(out, "<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", f.x(e), kTop, f.x(e),
              f.h - kBottom);
    qc_append(out, "<text class=\"ax\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%d</text>", f.x(e),
              f.h - kBottom + 14, e);
  }
  for (int v = 10; v <= 60; v += 10) {
    qc_append(out, "<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", kLeft, f.y(v),
              f.w - kRight, f.y(v));
    qc_append(out, "<text class=\"ax\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%d</text>", kLeft - 4, f.y(v) + 4, v);
  }
  qc_append(out, "<text class=\"ax\" x=\"4\" y=\"%.1f\">dB-Hz</text>", kTop - 6);
  qc_append(out, "<text class=\"ax\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">elevation, degrees</text>", f.w - kRight,
            f.h - 2);
  // Filled in the loop below, so it names just the system and band pairs that have a curve.
  std::string legend;
  for (int sys = 0; sys < kQcSystems; ++sys) {
    const QcSnrBins& bins = qc.snr(sys);
    for (int b = 0; b < kQcBands; ++b) {
      // A mean that is not finite marks a pair without data. The table of signal-to-noise by
      // elevation applies the same test, so plot and table agree.
      if (!std::isfinite(bins.mean(b))) continue;
      qc_append(out, "<polyline class=\"pt line%s\" stroke=\"%s\" points=\"", sys == 1 ? " dash" : "", kBandColours[b]);
      // One vertex per one-degree bin, placed at its middle: bin 10 is drawn at 10.5. Empty bins
      // are skipped, so the line runs straight across them. Means outside 10 to 60 dB-Hz are drawn
      // at the edge.
      for (int e = 0; e <= 90; ++e)
        if (bins.n[b][e] > 0)
          qc_append(out, "%.1f,%.1f ", f.x(e + 0.5), f.y(std::clamp(bins.mean(b, e, e + 1), f.v0, f.v1)));
      out += "\"/>";
      // Dots show which bins hold data, and they make a lone bin visible, since a polyline with a
      // single point draws nothing.
      for (int e = 0; e <= 90; ++e)
        if (bins.n[b][e] > 0)
          qc_append(out, "<circle class=\"pt\" fill=\"%s\" cx=\"%.1f\" cy=\"%.1f\" r=\"1.6\"/>", kBandColours[b],
                    f.x(e + 0.5), f.y(std::clamp(bins.mean(b, e, e + 1), f.v0, f.v1)));
      qc_append(legend, " <span class=\"key%s\" style=\"background:%s\"></span>%s %s", sys == 1 ? " dashkey" : "",
                kBandColours[b], qc_system_name(sys), qc_band_name(b));
    }
  }
  out += "</svg><p class=\"legend\">Mean per degree of elevation:" + legend + " (GLONASS dashed).</p>";
}

// Draws MP1 for which == 0 and MP2 otherwise. The first pass over the satellites sets the value
// range, the second draws the lines.
void multipath_plot(const QcEngine& qc, int which, std::string& out) {
  double peak = 0.0;
  qc.for_each_satellite([&](const QcSatellite& s) {
    const double rms = s.mp_rms(which);
    // Scaling by three times the largest rms, not by the largest point, keeps single outliers from
    // flattening the curves.
    if (std::isfinite(rms)) peak = std::max(peak, 3.0 * rms);
  });
  Frame f;
  f.t1 = span_of(qc);
  // Rounds up to the next half metre within 0.5 to kMultipathLimit. An rms of 0.4 gives a peak of
  // 1.2 and a range of 1.5; with no data the range is 0.5.
  const double range = std::clamp(std::ceil(peak * 2.0) / 2.0, 0.5, kMultipathLimit);
  f.v0 = -range;
  f.v1 = range;
  const char* name = which == 0 ? "mp1" : "mp2";
  svg_open(out, name, f.w, f.h, which == 0 ? "MP1 over time" : "MP2 over time");
  axes(out, f, "m", range > 2.0 ? 1.0 : 0.5);
  qc.for_each_satellite([&](const QcSatellite& s) {
    const std::string colour = sat_colour(s.number);
    std::uint32_t arc = 0;
    double last_t = -1e300;
    bool open = false;
    for (std::size_t i = 0; i < s.multipath.size(); ++i) {
      const QcMultipathPoint& p = s.multipath[i];
      const double v = std::clamp(static_cast<double>(which == 0 ? p.mp1 : p.mp2), f.v0, f.v1);
      // Lines also break between arcs. Each arc has its own mean removed, so joining two would
      // draw a jump that means nothing.
      if (!open || p.arc != arc || p.t - last_t > kLineBreak) {
        if (open) out += "\"/>";
        qc_append(out, "<polyline class=\"pt line\" stroke=\"%s\" points=\"", colour.c_str());
        open = true;
        arc = p.arc;
      }
      // These times are used as they are, unlike those of spans and slips, so they must already
      // count from the first epoch.
      qc_append(out, "%.1f,%.1f ", f.x(p.t), f.y(v));
      last_t = p.t;
    }
    if (open) out += "\"/>";
  });
  qc_append(out,
            "</svg><p class=\"legend\">%s per satellite (one colour each), the mean of each arc removed; values beyond "
            "&plusmn;%s m are drawn at the edge.</p>",
            which == 0 ? "MP1 (C/A code)" : "MP2 (L2 P code)", fixed(range, 1).c_str());
}

// Shows the running sum of the clock steps as a staircase. It walks the jumps three times: for the
// value range, for the line, and for the markers, which come last so that they lie on top.
void clock_plot(const QcEngine& qc, std::string& out) {
  const auto& jumps = qc.clock_jumps();
  // Starting lo and hi at zero keeps the starting level in view even when the steps go one way.
  int total = 0, lo = 0, hi = 0;
  for (std::size_t i = 0; i < jumps.size(); ++i) {
    total += jumps[i].ms;
    lo = std::min(lo, total);
    hi = std::max(hi, total);
  }
  Frame f;
  f.t1 = span_of(qc);
  // The margin of 1 ms also keeps the range from being empty when there are no steps. Steps of +1,
  // +1 and -3 sum to 1, 2 and -1, giving a range of -2 to 3.
  f.v0 = lo - 1.0;
  f.v1 = hi + 1.0;
  f.w = kFullWidth;
  f.h = 180.0;
  svg_open(out, "clock", f.w, f.h, "receiver clock steps");
  // Whole-millisecond spacing with about six intervals at most: a range of 5 ms gets a step of 1,
  // one of 20 ms a step of 4.
  axes(out, f, "ms", std::max(1.0, std::ceil((f.v1 - f.v0) / 6.0)));
  const double first = qc.first_epoch();
  qc_append(out, "<polyline class=\"line\" stroke=\"#444\" points=\"%.1f,%.1f", f.x(0.0), f.y(0.0));
  total = 0;
  for (std::size_t i = 0; i < jumps.size(); ++i) {
    const double x = f.x(jumps[i].t - first);
    // Two points at the same x, with the sum before and after the step, make the vertical edge of
    // the staircase.
    qc_append(out, " %.1f,%.1f", x, f.y(total));
    total += jumps[i].ms;
    qc_append(out, " %.1f,%.1f", x, f.y(total));
  }
  // Carries the last level on to the end of the recording, so without steps the plot is a flat
  // line at zero.
  qc_append(out, " %.1f,%.1f\"/>", f.x(f.t1), f.y(total));
  total = 0;
  for (std::size_t i = 0; i < jumps.size(); ++i) {
    total += jumps[i].ms;
    qc_append(out, "<circle class=\"pt %s\" cx=\"%.1f\" cy=\"%.1f\" r=\"4\"><title>%s %+d ms</title></circle>",
              jumps[i].reported ? "rep" : "dat", f.x(jumps[i].t - first), f.y(total), gps_calendar(jumps[i].t).c_str(),
              jumps[i].ms);
  }
  out +=
      "</svg><p class=\"legend\">Whole-millisecond steps of the receiver clock, summed: <span class=\"dot rep\">"
      "</span>reported by the decoder, <span class=\"dot dat\"></span>seen in the ranges only.";
  if (jumps.empty()) out += " No step in this recording.";
  out += "</p>";
}

void tables(const QcEngine& qc, std::string& out) {
  // The argument -1 asks for the totals of the whole station; the systems table below passes a
  // system index instead.
  const QcTotals st = qc.totals(-1);
  // Taken raw rather than from span_of, so a single epoch shows as 0.00 h and a span that is not
  // finite as "-", not as the one-second substitute.
  const double span = qc.last_epoch() - qc.first_epoch();
  out +=
      "<section class=\"tables\"><h2>Station</h2><div class=\"tbl\"><table><tr><th>first epoch</th><th>last epoch"
      "</th><th>span, h</th><th>interval, s</th><th>expected</th><th>have</th><th>%</th><th>MP1, m</th><th>MP2, m"
      "</th><th>obs/slip</th><th>slips</th><th>missing epochs</th><th>discarded</th><th>clock steps</th></tr>";
  // The format and its arguments must be kept in the same order and of matching types: %lld for
  // the counters and %zu for the size of the jump list.
  qc_append(out,
            "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%lld</td><td>%lld</td><td>%s</td><td>%s</td><td>%s"
            "</td><td>%s</td><td>%lld</td><td>%lld</td><td>%lld</td><td>%zu</td></tr></table></div>",
            qc.epochs() ? gps_calendar(qc.first_epoch()).c_str() : "-",
            qc.epochs() ? gps_calendar(qc.last_epoch()).c_str() : "-", fixed(span / 3600.0, 2).c_str(),
            fixed(qc.interval(), 3).c_str(), st.expected, st.have[kBandCA], fixed(st.completeness(kBandCA), 2).c_str(),
            fixed(st.mp_rms(0), 3).c_str(), fixed(st.mp_rms(1), 3).c_str(), fixed(st.obs_per_slip(), 0).c_str(),
            st.slips, qc.missing_epochs(), qc.discarded_incomplete() + qc.discarded_twice(), qc.clock_jumps().size());

  out += "<h2>Systems</h2><div class=\"tbl\"><table><tr><th>system</th><th>sats</th><th>expected</th>";
  for (int b = 0; b < kQcBands; ++b) qc_append(out, "<th>%s</th><th>%%</th>", qc_band_name(b));
  out += "<th>lli</th><th>slips</th><th>gaps</th><th>MP1, m</th><th>MP2, m</th></tr>";
  for (int sys = 0; sys < kQcSystems; ++sys) {
    const QcTotals t = qc.totals(sys);
    // Systems without satellites get no row.
    if (t.satellites == 0) continue;
    qc_append(out, "<tr><td>%s</td><td>%d</td><td>%lld</td>", qc_system_name(sys), t.satellites, t.expected);
    for (int b = 0; b < kQcBands; ++b)
      qc_append(out, "<td>%lld</td><td>%s</td>", t.have[b], fixed(t.completeness(b), 2).c_str());
    qc_append(out, "<td>%lld</td><td>%lld</td><td>%lld</td><td>%s</td><td>%s</td></tr>", t.lli[kBandCA], t.slips,
              t.gaps, fixed(t.mp_rms(0), 3).c_str(), fixed(t.mp_rms(1), 3).c_str());
  }
  out += "</table></div>";

  out +=
      "<h2>Signal-to-noise by elevation, dB-Hz</h2><div class=\"tbl\"><table><tr><th>system</th><th>band</th>"
      "<th>mean</th>";
  for (int k = 0; k < kQcElevationBins; ++k) qc_append(out, "<th>%d&ndash;%d&deg;</th>", 10 * k, 10 * k + 10);
  out += "</tr>";
  for (int sys = 0; sys < kQcSystems; ++sys)
    for (int b = 0; b < kQcBands; ++b) {
      const QcSnrBins& bins = qc.snr(sys);
      if (!std::isfinite(bins.mean(b))) continue;
      qc_append(out, "<tr><td>%s</td><td>%s</td><td>%s</td>", qc_system_name(sys), qc_band_name(b),
                fixed(bins.mean(b), 1).c_str());
      // Ten-degree columns built from the same one-degree bins as the plot; column 2 covers 20 to
      // 30 degrees. A mean that is not finite shows as "-".
      for (int k = 0; k < kQcElevationBins; ++k)
        qc_append(out, "<td>%s</td>", fixed(bins.mean(b, 10 * k, 10 * k + 10), 1).c_str());
      out += "</tr>";
    }
  out += "</table></div>";

  out += "<h2>Satellites</h2><div class=\"tbl\"><table><tr><th>sat</th><th>expected</th>";
  for (int b = 0; b < kQcBands; ++b) qc_append(out, "<th>%s</th>", qc_band_name(b));
  // This string is appended directly, not formatted, so the percent sign is single here but
  // doubled in the qc_append calls.
  out += "<th>%</th><th>lli</th><th>slips</th><th>gf</th><th>mw</th><th>gaps</th><th>MP1, m</th><th>MP2, m</th>";
  for (int b = 0; b < kQcBands; ++b) qc_append(out, "<th>SNR %s</th>", qc_band_name(b));
  out += "<th>verdict</th></tr>";
  qc.for_each_satellite([&](const QcSatellite& s) {
    const std::string verdict = qc_verdict(s);
    // The highlight depends on the exact text "ok" from qc_verdict. If that wording changes, the
    // comparison must follow or every row is marked.
    qc_append(out, "<tr%s><td>%s</td><td>%lld</td>", verdict == "ok" ? "" : " class=\"warn\"",
              satellite_name(s.number).c_str(), s.expected);
    for (int b = 0; b < kQcBands; ++b) qc_append(out, "<td>%lld</td>", s.have[b]);
    qc_append(out, "<td>%s</td><td>%lld</td><td>%lld</td><td>%lld</td><td>%lld</td><td>%lld</td><td>%s</td><td>%s</td>",
              fixed(s.completeness(kBandCA), 2).c_str(), s.lli[kBandCA], s.slips, s.slips_gf, s.slips_mw, s.gaps,
              fixed(s.mp_rms(0), 3).c_str(), fixed(s.mp_rms(1), 3).c_str());
    for (int b = 0; b < kQcBands; ++b) qc_append(out, "<td>%s</td>", fixed(s.mean_snr(b), 1).c_str());
    out += "<td class=\"v\">";
    text(out, verdict);
    out += "</td></tr>";
  });
  out += "</table></div></section>";
}

// Screen first; narrow screens get one column (the grid's minimum is the
// screen's width), paper gets black on white with no plot split over pages.
const char kStyle[] = R"css(
:root{color-scheme:light}
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;margin:0 auto;padding:12px;max-width:1600px;color:#1b1f23;background:#fff}
h1{font-size:1.35em;margin:.2em 0}h2{font-size:1.05em;margin:.8em 0 .3em}
.meta{color:#555;margin:.2em 0 .8em}
.grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,460px),1fr));gap:14px}
figure{margin:0;border:1px solid #e2e2e2;border-radius:6px;padding:8px 10px;break-inside:avoid}
figure.wide{grid-column:1/-1;overflow-x:auto;-webkit-overflow-scrolling:touch}
figure.wide svg{min-width:680px}
figure h2{margin-top:0}
svg{width:100%;height:auto;display:block}
.frame{fill:none;stroke:#999;stroke-width:.8}
.grid line,line.grid,circle.grid{stroke:#e0e0e0;fill:none;stroke-width:.8}
.mask{fill:none;stroke:#888;stroke-dasharray:4 3}
.ax{font-size:11px;fill:#555}.lbl{font-size:9px;fill:#333}
polyline{fill:none;stroke-linejoin:round;stroke-linecap:round}
.line{stroke-width:1.1}.dash{stroke-dasharray:5 3}
path.slip{stroke:#d00;stroke-width:1.8;fill:none}path.mark{stroke:#f08c00;stroke-width:1.4;fill:none}
rect.trk{fill:#4a7fc1}rect.gap{fill:#e03131;opacity:.8}
line.slip{stroke:#d00;stroke-width:1.4}line.mark{stroke:#f08c00;stroke-width:1.2}
circle.rep{fill:#d00;stroke:#700}circle.dat{fill:#fff;stroke:#d00;stroke-width:2}
.legend{font-size:12px;color:#444;margin:.3em 0 0}
.key{display:inline-block;width:12px;height:10px;margin:0 3px 0 8px;vertical-align:middle;border-radius:2px}
.key.trk{background:#4a7fc1}.key.gap{background:#e03131}.key.slip{background:#d00;width:3px}.key.mark{background:#f08c00;width:3px}
.dashkey{background-image:repeating-linear-gradient(90deg,transparent 0 3px,#fff 3px 5px)}
.x{font-weight:bold}.x.slip{color:#d00}.x.mark{color:#f08c00}
.dot{display:inline-block;width:9px;height:9px;border-radius:50%;margin:0 3px 0 8px;vertical-align:middle}
.dot.rep{background:#d00}.dot.dat{border:2px solid #d00;width:6px;height:6px}
.tbl{overflow-x:auto;-webkit-overflow-scrolling:touch}
table{border-collapse:collapse;font-variant-numeric:tabular-nums;font-size:12px}
th,td{padding:2px 7px;border-bottom:1px solid #eee;text-align:right;white-space:nowrap}
th{background:#f5f5f5;font-weight:600}
td:first-child,th:first-child{text-align:left}
td.v{text-align:left}tr.warn td.v{color:#b00}
@media (max-width:600px){body{padding:6px;font-size:13px}figure{padding:6px}}
@media print{
 body{max-width:none;padding:0;font-size:9.5pt;color:#000}
 .grid{display:block}
 figure{border:none;padding:0;margin:0 0 10pt;page-break-inside:avoid;break-inside:avoid}
 .tbl,figure.wide{overflow:visible}figure.wide svg{min-width:0}table{font-size:8pt}th{background:none;border-bottom:1px solid #000}
 h2{page-break-after:avoid;break-after:avoid}
 #sky svg{width:12cm;margin:0 auto}
 section.tables{page-break-before:always;break-before:page}
}
)css";

// Opens a figure and writes its heading; the caller appends the plot and the closing tag. The id
// "sky" is also used by the print rules, and wide makes the figure span the page's grid. The
// strings are not escaped, so they must be plain literals.
void figure(std::string& out, const char* id, const char* title, bool wide) {
  qc_append(out, "<figure id=\"%s\"%s><h2>%s</h2>", id, wide ? " class=\"wide\"" : "", title);
}

}  // namespace

// Appends a complete document to out without clearing it, so the caller should pass an empty
// string. File and station names come from outside the code and go through text().
void qc_html(const QcEngine& qc, const QcHeading& h, std::string& out) {
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"color-scheme\" content=\"light\"><title>Quality check: ";
  // The title falls back to the input name when no station name is given.
  text(out, h.station.empty() ? h.input : h.station);
  out += "</title><style>";
  out += kStyle;
  // The stroke rules are generated from kSnrColours, so tracks and legend keys cannot drift apart.
  // The class number matches the one sky_plot writes.
  for (int k = 0; k < kSnrSteps; ++k) qc_append(out, "polyline.s%d{stroke:%s;stroke-width:2.2}", k, kSnrColours[k]);
  out += "</style></head><body><h1>Quality check</h1><p class=\"meta\">";
  text(out, h.input);
  if (!h.station.empty()) {
    out += " &middot; station ";
    text(out, h.station);
  }
  if (qc.epochs() > 0)
    qc_append(out, " &middot; %s to %s GPS &middot; interval %s s &middot; %lld epochs &middot; mask %s&deg;",
              gps_calendar(qc.first_epoch()).c_str(), gps_calendar(qc.last_epoch()).c_str(),
              fixed(qc.interval(), 3).c_str(), qc.epochs(), fixed(qc.settings().elevation_mask, 1).c_str());
  else
    out += " &middot; no epochs";
  out += "</p>";
  std::string summary;
  // The headline is taken from the plain-text report rather than built again, so both show the
  // same figures. This ties the page to the report's wording: the last "station" in it must begin
  // the wanted text.
  qc_text(qc, h, summary);
  const std::size_t station_line = summary.rfind("station");
  if (station_line != std::string::npos) {
    out += "<p class=\"meta\"><b>";
    // Copies from that word to the end of its line. If no newline follows, find returns npos, the
    // length becomes huge and substr stops at the end of the string.
    text(out, summary.substr(station_line, summary.find('\n', station_line) - station_line));
    out += "</b></p>";
  }
  out += "<div class=\"grid\">";
  figure(out, "sky", "Sky plot", false);
  sky_plot(qc, out);
  out += "</figure>";
  figure(out, "snr", "Signal-to-noise against elevation", false);
  snr_plot(qc, out);
  out += "</figure>";
  figure(out, "timeline", "Tracking per satellite", true);
  timeline(qc, out);
  out += "</figure>";
  figure(out, "mp1", "MP1 multipath", false);
  multipath_plot(qc, 0, out);
  out += "</figure>";
  figure(out, "mp2", "MP2 multipath", false);
  multipath_plot(qc, 1, out);
  out += "</figure>";
  figure(out, "clock", "Receiver clock steps", true);
  clock_plot(qc, out);
  out += "</figure></div>";
  // Placed after the grid is closed, as the tables use the full width and start on a new page when
  // printed.
  tables(qc, out);
  out += "</body></html>\n";
}

}  // namespace greis_host
