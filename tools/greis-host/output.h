// The outputs of greis-host behind one interface: readable text, JSON lines,
// RINEX files, the quality check. The host loop tells every output of the run
// what happens, in order (start, each block and report, end); each output
// writes what its format holds and ignores the rest.
//
// A run may decode several stations at once: each block and report names its
// station by index into RunInfo::stations (0 for a single station).
#pragma once

#include "hostapi/ADataBlock.h"
#include "platform/kernel/Error_Handler.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <string>
#include <vector>

namespace greis_host {

// The kinds of block, told apart by their interfaces.
enum class BlockKind { Obs, Alm, Eph, EphGlo, Iono, Utc, Position, Voltage, Waas, Weather, Tilt, MetTilt, Unknown };
constexpr int kBlockKindCount = static_cast<int>(BlockKind::Unknown) + 1;

// A format's writers, one per kind, looked up by kind: built from rows
// {kind, writer}; a kind without a row has none (nullptr).
template <class Writer>
struct KindRow {
  BlockKind kind;
  Writer write;
};
template <class Writer, std::size_t N>
constexpr std::array<Writer, kBlockKindCount> kind_table(const KindRow<Writer> (&rows)[N]) {
  std::array<Writer, kBlockKindCount> table{};
  for (const KindRow<Writer>& row : rows) table[static_cast<std::size_t>(row.kind)] = row.write;
  return table;
}

// The kind of a block (dynamic casts: call once per class of block, see
// BlockKinds below).
BlockKind classify_block(ADataBlock* block);
// Short name of a kind as it appears in the outputs ("obs", "eph_glo", ...).
const char* block_kind_name(BlockKind kind);

// dynamic_cast<To*>(&block) with the chain of casts run once per class of
// block (a cast across the libraries compares type names at every step):
// within one class an interface lies at one place of the whole object. The
// classes seen are remembered per thread, a few of them (a cast past those
// is made as usual).
template <class To>
To* block_as(ADataBlock& block) {
  struct Known {
    const std::type_info* type;
    std::ptrdiff_t from;  // where block lies in the whole object
    std::ptrdiff_t to;    // where To lies in it, or kNone
  };
  constexpr std::ptrdiff_t kNone = PTRDIFF_MIN;
  constexpr std::size_t kKnown = 16;
  thread_local std::array<Known, kKnown> known;
  thread_local std::size_t count = 0;
  char* const whole = static_cast<char*>(dynamic_cast<void*>(&block));  // cheap: no search
  const std::type_info* type = &typeid(block);
  const std::ptrdiff_t from = reinterpret_cast<char*>(&block) - whole;
  for (std::size_t i = 0; i < count; ++i)
    if (known[i].type == type && known[i].from == from)
      return known[i].to == kNone ? nullptr : reinterpret_cast<To*>(whole + known[i].to);
  To* to = dynamic_cast<To*>(&block);
  if (count < kKnown) known[count++] = Known{type, from, to == nullptr ? kNone : reinterpret_cast<char*>(to) - whole};
  return to;
}
// The same for a block known to have the interface.
template <class To>
To& block_ref(ADataBlock& block) {
  if (To* to = block_as<To>(block)) return *to;
  return dynamic_cast<To&>(block);  // fails as a cast does
}

// Remembers the kind of each class of block seen, so that the chain of casts
// runs once per class, not once per block.
class BlockKinds {
 public:
  BlockKind of(ADataBlock* block);

 private:
  std::vector<std::pair<const std::type_info*, BlockKind>> known_;
};

// What the receiver said of itself, as the module knows it; empty when
// unknown.
struct ReceiverInfo {
  std::string type;      // the model reply
  std::string serial;    // serial number
  std::string firmware;  // firmware version
};

// The run every output is part of.
struct RunInfo {
  std::vector<std::string> stations;  // marker names, one per source
  std::vector<std::string> inputs;    // file paths, "-", or live sources
  bool live = false;
};

struct RunSummary;  // the counts of the whole run (summary.h)

class Output {
 public:
  virtual ~Output() = default;
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  virtual void begin(const RunInfo&) {}
  // The block stays the caller's: read it, never keep it.
  virtual void block(int station, BlockKind kind, ADataBlock& block) = 0;
  virtual void report(int /*station*/, const ReportRecord&) {}
  // What the receiver said of itself, on request (printed where the format
  // has a line for it) and at the end.
  virtual void receiver(int /*station*/, const ReceiverInfo&) {}
  // The same, as soon as a live receiver has told it (after each start-up
  // dialogue): for what files write into their headers, nothing printed.
  virtual void identified(int /*station*/, const ReceiverInfo&) {}
  // Several stations: the counts of each, before end() has those of all.
  virtual void station_summary(int /*station*/, const RunSummary&) {}
  // Everything has been told; files are completed here.
  virtual void end(const RunSummary&) {}
  // False once a write failed; error() then says what, in one line.
  virtual bool ok() const { return true; }
  virtual std::string error() const { return {}; }
};

using OutputList = std::vector<std::unique_ptr<Output>>;

}  // namespace greis_host
