/*
 * Sorts data blocks into kinds by probing which interface a block implements, and gives those
 * kinds their output names. BlockKinds::of puts a cache keyed by dynamic type in front of
 * classify_block, so the chain of casts runs when a type is first met and later blocks of it cost
 * a short list scan.
 */
#include "tools/greis-host/output.h"

#include "hostapi/ARawObsBlock.h"
#include "hostapi/nav_kinds.h"

namespace greis_host {

// The first interface that matches wins, so the order decides for a class that implements several.
// A null block fails each cast and comes back as Unknown.
BlockKind classify_block(ADataBlock* block) {
  if (dynamic_cast<ARawObsBlock*>(block)) return BlockKind::Obs;
  if (dynamic_cast<ARawAlmBlock*>(block)) return BlockKind::Alm;
  if (dynamic_cast<ARawEphBlock*>(block)) return BlockKind::Eph;
  if (dynamic_cast<ARawEphGloBlock*>(block)) return BlockKind::EphGlo;
  if (dynamic_cast<AIonoRawBlock*>(block)) return BlockKind::Iono;
  if (dynamic_cast<AUTCTimeBlock*>(block)) return BlockKind::Utc;
  if (dynamic_cast<APositionBlock*>(block)) return BlockKind::Position;
  if (dynamic_cast<AVoltageBlock*>(block)) return BlockKind::Voltage;
  if (dynamic_cast<AWAASData*>(block)) return BlockKind::Waas;
  if (dynamic_cast<AWeatherData*>(block)) return BlockKind::Weather;
  if (dynamic_cast<ATiltData*>(block)) return BlockKind::Tilt;
  if (dynamic_cast<AMetTiltData*>(block)) return BlockKind::MetTilt;
  return BlockKind::Unknown;
}

const char* block_kind_name(BlockKind kind) {
  switch (kind) {
    case BlockKind::Obs:
      return "obs";
    case BlockKind::Alm:
      return "alm";
    case BlockKind::Eph:
      return "eph";
    case BlockKind::EphGlo:
      return "eph_glo";
    case BlockKind::Iono:
      return "iono";
    case BlockKind::Utc:
      return "utc";
    case BlockKind::Position:
      return "position";
    case BlockKind::Voltage:
      return "voltage";
    case BlockKind::Waas:
      return "waas";
    case BlockKind::Weather:
      return "weather";
    case BlockKind::Tilt:
      return "tilt";
    case BlockKind::MetTilt:
      return "met_tilt";
    case BlockKind::Unknown:
      break;
  }
  return "unknown";
}

// The block must not be null, since typeid on a dereferenced null pointer throws std::bad_typeid.
// Unknown is cached like other kinds.
BlockKind BlockKinds::of(ADataBlock* block) {
  const std::type_info* type = &typeid(*block);
  for (const auto& known : known_)
    if (known.first == type) return known.second;
  const BlockKind kind = classify_block(block);
  known_.emplace_back(type, kind);
  return kind;
}

}  // namespace greis_host
