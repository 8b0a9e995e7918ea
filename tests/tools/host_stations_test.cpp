// Several stations in one greis-host replay: the recordings run in step, the
// output is one stream merged in time order, each object names its station,
// and each station's own stream is what a replay of that file alone gives.
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace greis_tools_test;

// A last line without '\n' still counts, and a '\n' at the very end adds no empty line after it:
// "a\nb\n" and "a\nb" both give {"a", "b"}. Empty lines in between are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// The value of "station" in a JSON line: a name, "null", or "" without one.
std::string station_of(const std::string& line) {
  // With its leading comma the key matches only a field that follows another one, as in
  // {"kind":"obs","station":"north".
  const std::string key = ",\"station\":";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return "";
  const std::size_t v = at + key.size();
  // null comes first because it has no quotes: the substr below would skip its first letter and
  // run on to a quote of some later field.
  if (line.compare(v, 4, "null") == 0) return "null";
  // v is the opening quote. For "north" the closing one is at v + 6, which leaves 6 - 1 = 5
  // characters.
  return line.substr(v + 1, line.find('"', v + 1) - v - 1);
}

// The line without its "station" field.
std::string without_station(const std::string& line) {
  const std::string key = ",\"station\":";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return line;
  std::size_t end = at + key.size();
  // Moves end just past the value: four characters for null, otherwise one beyond the closing
  // quote.
  end = line.compare(end, 4, "null") == 0 ? end + 4 : line.find('"', end + 1) + 1;
  // The comma goes with the field, so {"kind":"obs","station":"north","week":1} becomes
  // {"kind":"obs","week":1}, the text of a run with one station.
  return line.substr(0, at) + line.substr(end);
}

// Takes the first field of that name, or -1.0 without one. The 3 skips the two quotes and the
// colon, and atof stops at the comma or brace after the number.
double number_after(const std::string& line, const std::string& key) {
  const std::size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + key.size() + 3);
}

// Week and second on one scale (7 * 86400 = 604800 s), so the order also holds where a week ends
// and sec falls back to 0.
double epoch_of(const std::string& obs) { return number_after(obs, "week") * 604800.0 + number_after(obs, "sec"); }

// A recording of greis-sim in dir.
std::string simulate(const ScratchDir& dir, const std::string& name, std::vector<std::string> args) {
  const std::string path = dir.file(name + ".jps");
  args.insert(args.begin(), {"-o", path});
  const RunResult r = run(bin("greis-sim"), args, dir);
  // ASSERT_EQ needs a function that returns void, so a failed simulation is only recorded here and
  // the test goes on with the path.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return path;
}

RunResult replay(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "replay");
  args.insert(args.end(), {"--model", "legacy"});
  return run(bin("greis-host"), args, dir);
}

// Each station's lines of a merged run, in their order, without the field.
std::map<std::string, std::vector<std::string>> by_station(const std::vector<std::string>& lines) {
  // The closing summary of all stations lands under "null", and a line without the field under "".
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& l : lines) out[station_of(l)].push_back(without_station(l));
  return out;
}

TEST(HostStations, RecordingsRunInStepAndEachStationKeepsItsOwnStream) {
  ScratchDir dir;
  // Different starts, rates and lengths; one recording with damaged records
  // (its reports must stay with it).
  const std::vector<std::string> files = {
      simulate(dir, "north", {"--duration", "90", "--seed", "1"}),
      simulate(dir, "east", {"--duration", "60", "--seed", "2", "--start", "2020-06-13 23:30:40", "--corrupt", "6"}),
      simulate(dir, "south", {"--duration", "30", "--seed", "3", "--interval", "0.5"}),
  };
  // A copy, because files must stay a bare list of paths for the single replays below. Without
  // --marker the stations are expected under their file names without the extension.
  std::vector<std::string> args = files;
  args.insert(args.end(), {"--format", "jsonl"});
  const RunResult merged = replay(dir, args);
  ASSERT_EQ(merged.exit_code, 0) << merged.err;
  const std::vector<std::string> lines = lines_of(merged.out);

  // Every object names its station; the last, the summary of all, none.
  ASSERT_FALSE(lines.empty());
  for (const std::string& l : lines) EXPECT_NE(station_of(l), "") << l;
  // rfind with position 0 can match only at the start of the line, so 0 means "begins with" and
  // anything else is npos.
  EXPECT_EQ(lines.back().rfind("{\"kind\":\"summary\",\"station\":null,", 0), 0u) << lines.back();

  // One stream in time order.
  double last = -1.0;
  std::size_t epochs = 0;
  for (const std::string& l : lines) {
    if (l.rfind("{\"kind\":\"obs\"", 0) != 0) continue;
    ++epochs;
    // Not strictly greater: two stations may have an epoch at the same time.
    EXPECT_GE(epoch_of(l), last) << l;
    last = epoch_of(l);
  }

  // Each station's objects are those of its file replayed alone, in order:
  // blocks, reports, their times and its summary.
  auto streams = by_station(lines);
  std::size_t single_epochs = 0;
  const char* names[] = {"north", "east", "south"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const RunResult alone = replay(dir, {files[i], "--format", "jsonl"});
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    const std::vector<std::string> own = lines_of(alone.out);
    // A station missing from the merged run gives an empty list here, and the size check then
    // reports it.
    const std::vector<std::string>& got = streams[names[i]];
    EXPECT_EQ(got.size(), own.size()) << names[i];
    for (std::size_t k = 0; k < std::min(got.size(), own.size()); ++k)
      if (got[k] != own[k]) {
        // Stops at the first difference: after one missing object all later ones would be shifted
        // and differ too.
        ADD_FAILURE() << names[i] << " object " << k << " differs:\n" << got[k] << "\n" << own[k];
        break;
      }
    for (const std::string& l : own) {
      EXPECT_EQ(station_of(l), "") << "one station names none: " << l;
      single_epochs += l.rfind("{\"kind\":\"obs\"", 0) == 0;
    }
  }
  EXPECT_EQ(epochs, single_epochs);
  EXPECT_NE(merged.out.find("\"kind\":\"report\",\"station\":\"east\""), std::string::npos)
      << "the damaged one reports";
  EXPECT_EQ(number_after(lines.back(), "epochs"), static_cast<double>(epochs));
}

TEST(HostStations, SixtyFourStationsEachDeliverEveryEpoch) {
  ScratchDir dir;
  constexpr int kStations = 64;
  constexpr int kDistinct = 4;
  std::vector<std::string> sources;
  // Start seconds are 00, 02, 04 and 06. The literal "0" before 2 * k holds only while that
  // product has one digit, so up to k = 4.
  for (int k = 0; k < kDistinct; ++k)
    sources.push_back(simulate(dir, "src" + std::to_string(k),
                               {"--duration", "20", "--seed", std::to_string(k + 1), "--start",
                                "2020-06-13 23:30:0" + std::to_string(2 * k)}));
  std::vector<std::string> args;
  std::string markers;
  for (int i = 0; i < kStations; ++i) {
    // Sixteen stations share each recording (S0, S4, S8 and so on replay src0), so only the
    // markers tell them apart.
    args.push_back(sources[static_cast<std::size_t>(i % kDistinct)]);
    markers += (i ? "," : "") + std::string("S") + std::to_string(i);
  }
  args.insert(args.end(), {"--format", "jsonl", "--marker", markers});
  const RunResult r = replay(dir, args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, int> epochs;
  double last = -1.0;
  for (const std::string& l : lines_of(r.out)) {
    if (l.rfind("{\"kind\":\"obs\"", 0) != 0) continue;
    ++epochs[station_of(l)];
    EXPECT_GE(epoch_of(l), last) << l;
    last = epoch_of(l);
  }
  // A station that delivered nothing has no entry and would escape the loop below, so the number
  // of entries is checked first.
  ASSERT_EQ(epochs.size(), static_cast<std::size_t>(kStations));
  for (const auto& e : epochs) EXPECT_EQ(e.second, 20) << e.first;
}

TEST(HostStations, ReadableLinesAndSummariesNameTheirStation) {
  ScratchDir dir;
  const std::string a = simulate(dir, "a", {"--duration", "10", "--seed", "1"});
  const std::string b = simulate(dir, "b", {"--duration", "10", "--seed", "2"});
  const RunResult r = replay(dir, {a, b, "--marker", "ALFA,BRAVO"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int alfa = 0, bravo = 0;
  std::vector<std::string> headings;
  for (const std::string& l : lines_of(r.out)) {
    // Once a heading is seen, lines without a station belong to a summary and pass. Before that,
    // each line must start with one of the two names.
    if (l.rfind("summary", 0) == 0)
      headings.push_back(l);
    else if (l.rfind("ALFA  ", 0) == 0)
      ++alfa;
    else if (l.rfind("BRAVO  ", 0) == 0)
      ++bravo;
    else if (headings.empty())
      ADD_FAILURE() << "a block line without its station: " << l;
  }
  // Ten seconds at 1 Hz are ten epochs, so each station must print more than one line per epoch on
  // average.
  EXPECT_GT(alfa, 10);
  EXPECT_EQ(alfa, bravo);
  EXPECT_EQ(headings, (std::vector<std::string>{"summary of ALFA", "summary of BRAVO", "summary of all stations"}));
}

TEST(HostStations, RinexFilesForEachStation) {
  ScratchDir dir;
  const std::string a = simulate(dir, "a", {"--duration", "10", "--seed", "1"});
  const std::string b = simulate(dir, "b", {"--duration", "10", "--seed", "2"});
  const std::string out = dir.file("rinex");
  ASSERT_EQ(std::system(("mkdir " + quote(out)).c_str()), 0);
  // Both markers have four letters because the check below takes the first four characters of a
  // file name as the marker.
  const RunResult r = replay(dir, {a, b, "--marker", "ALFA,BRAV", "--format", "none", "--rinex", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> names;
  // If the directory cannot be opened, names stays empty and the count of at least 2 fails.
  if (DIR* d = opendir(out.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  int alfa = 0, bravo = 0;
  for (const std::string& n : names) {
    const std::string text = read_file(out + "/" + n);
    if (n.rfind("ALFA", 0) == 0) ++alfa;
    if (n.rfind("BRAV", 0) == 0) ++bravo;
    if (n.find("MO.rnx") != std::string::npos) {
      EXPECT_NE(text.find(n.substr(0, 4)), std::string::npos) << n << ": its own marker name";
      EXPECT_NE(text.find("END OF HEADER"), std::string::npos) << n;
    }
  }
  EXPECT_GE(alfa, 2) << "observation and navigation files";
  EXPECT_EQ(alfa, bravo);
}

TEST(HostStations, CommandLinesThatCannotNameTheStationsAreRefused) {
  ScratchDir dir;
  const std::string a = simulate(dir, "same", {"--duration", "5"});
  // The copy has the same file name in another directory, so without markers both stations would
  // be called "same".
  ASSERT_EQ(
      std::system(("mkdir " + quote(dir.file("other")) + " && cp " + quote(a) + " " + quote(dir.file("other/same.jps")))
                      .c_str()),
      0);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // One name for two stations, a list with an empty name in the middle, and two files that yield
  // the same name.
  const std::vector<Case> cases = {
      {{"replay", a, a, "--marker", "ONE"}, "another number of stations"},
      {{"replay", a, a, "--marker", "ONE,,TWO"}, "bad --marker"},
      {{"replay", a, dir.file("other/same.jps")}, "two stations named same"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(bin("greis-host"), c.args, dir);
    EXPECT_EQ(r.exit_code, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Nothing on standard output shows that the refusal comes before any replayed data.
    EXPECT_EQ(r.out, "") << c.says;
  }
}

}  // namespace
