// The quality check's page in a real browser: headless Chromium draws it (a
// screenshot is taken), parses it (every plot holds data points once the
// browser has built the page) and says nothing on its console. Skips, saying
// why, where Chromium is missing or cannot start.
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using greis_tools_test::bin;
using greis_tools_test::exists;
using greis_tools_test::read_file;
using greis_tools_test::run;
using greis_tools_test::ScratchDir;

const char* const kPlots[] = {"sky", "timeline", "snr", "mp1", "mp2", "clock"};
constexpr const char* kPngSignature = "\x89PNG\r\n\x1a\n";

std::string find_chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (exists(p)) return p;
  return "";
}

// The part of the page from the plot's element to the end of its drawing.
std::string plot_of(const std::string& dom, const char* plot) {
  const std::size_t start = dom.find(std::string("data-plot=\"") + plot + "\"");
  if (start == std::string::npos) return "";
  return dom.substr(start, dom.find("</svg>", start) - start);
}

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(HostQcPage, ChromiumDrawsEveryPlotWithDataAndNoConsoleMessage) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "no Chromium (Debian package chromium) to open the page with";
  ScratchDir dir;
  // The bundled recording: an hour with slips, a dropout and a clock step,
  // so that every plot has something to draw.
  const std::string recording = std::string(GREIS_SOURCE_DIR) + "/samples/station-1h-1hz.jps";
  const std::string page = dir.file("qc.html");
  const auto qc = run(bin("greis-host"), {"qc", recording, "--html", page, "--log-level", "none"}, dir);
  ASSERT_EQ(qc.exit_code, 0) << qc.err;
  const std::string url = "file://" + page;
  const std::vector<std::string> common = {"--headless",        "--disable-gpu",           "--no-sandbox",
                                           "--hide-scrollbars", "--enable-logging=stderr", "--v=0"};

  // The screenshot, kept beside the programs for whoever wants to look.
  const std::string png = std::string(GREIS_BIN_DIR) + "/../qc-report.png";
  std::remove(png.c_str());
  std::vector<std::string> shot = common;
  shot.insert(shot.end(), {"--screenshot=" + png, "--window-size=1280,2400", url});
  const auto drawn = run(chromium, shot, dir);
  if (!exists(png)) GTEST_SKIP() << "Chromium could not start here: " << drawn.err.substr(0, 300);
  const std::string bytes = read_file(png);
  ASSERT_GT(bytes.size(), 50000u);  // a page of plots, not a blank one
  EXPECT_EQ(bytes.compare(0, 8, kPngSignature), 0);

  // What the browser built from the page.
  std::vector<std::string> dump = common;
  dump.insert(dump.end(), {"--dump-dom", url});
  const auto dom = run(chromium, dump, dir);
  ASSERT_EQ(dom.exit_code, 0) << dom.err.substr(0, 300);
  for (const char* plot : kPlots) {
    const std::string drawing = plot_of(dom.out, plot);
    ASSERT_FALSE(drawing.empty()) << plot;
    EXPECT_GT(count(drawing, "class=\"pt"), 0u) << plot;
  }
  EXPECT_NE(dom.out.find("<table>"), std::string::npos);
  for (const auto* r : {&drawn, &dom}) EXPECT_EQ(r->err.find(":CONSOLE"), std::string::npos) << r->err;
}

}  // namespace
