// The decoder's table for the targets that feed it records: which checksum
// each known id carries, so that mutated records can be given valid ones.
#pragma once

#include "decode/JAVAD_Base.h"

namespace greis_fuzz {

// The checksum kind of a known id, -1 for an unknown one.
inline int checksum_kind(char c0, char c1) {
  JAVAD_Base::command_tabelle_init();
  const char id[2] = {c0, c1};
  const JAVAD_Base::command_entry* row = JAVAD_Base::Find_Command(id);
  return row == nullptr ? -1 : static_cast<int>(row->checksumKind);
}

}  // namespace greis_fuzz
