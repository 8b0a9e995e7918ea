// The index of the message table (greis_framer.h).
#include "decode/greis_framer.h"

#include <cstring>

#include "decode/JAVAD_Base.h"

namespace greis {

unsigned char framer_row_index[256 * 256];

template <class Row>
void GreisFramer<Row>::index_rows(const Row* rows, int count) {
  std::memset(framer_row_index, 0, sizeof framer_row_index);
  // Row 254 stores 255, the most an unsigned char holds; rows past it stay unindexed, and a
  // repeated id keeps its last row.
  for (int r = 0; r < count && r < 255; ++r)
    framer_row_index[id_key(rows[r].id[0], rows[r].id[1])] = static_cast<unsigned char>(r + 1);
}

// Another Row type needs its own line here to link.
template void GreisFramer<JavadMessageTypes::command_entry>::index_rows(const JavadMessageTypes::command_entry*, int);

}  // namespace greis
