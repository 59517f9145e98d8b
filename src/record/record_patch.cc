/*
 * Overlays the chosen fields byte for byte; both records share one layout, so one offset serves
 * both.
 */
#include "record/record_patch.h"

#include <cstring>

void RecordPatch::apply_to(PlayerRecord& record) const {
  for (std::size_t i = 0; i < player_fields.size(); ++i) {
    if (!set[i]) continue;
    const Field& f = player_fields[i];
    std::memcpy(record.bytes.data() + f.pos, values.bytes.data() + f.pos, f.width());
  }
}
