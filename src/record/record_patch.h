// Values for some fields of a record, to be laid over a record read later.
// The import gathers them from the text file first, so that the player
// file's lock is held only for reading, patching and writing the record.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "record/player_record.h"

struct RecordPatch {
  PlayerRecord values;                    // the new bytes of the fields in `set`
  std::bitset<player_fields.size()> set;  // indexes into player_fields
  // The number of the text's first "Account N" line whose value is a
  // number: whose export it is. In decimal, without a plus sign or leading
  // zeros, whatever its length.
  std::optional<std::string> account;

  // Copies the bytes of every set field; every other byte stays as it is.
  // (Here rather than in a source file of its own: MinGW's link-time
  // optimizer warns of a unit that uses the field table and nothing else.)
  void apply_to(PlayerRecord& record) const {
    for (std::size_t i = 0; i < player_fields.size(); ++i) {
      if (!set[i]) continue;
      const Field& f = player_fields[i];
      std::memcpy(record.bytes.data() + f.pos, values.bytes.data() + f.pos, f.width());
    }
  }
};
