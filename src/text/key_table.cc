/*
 * Builds the whole table as one string in a single pass over player_fields, naming each type by
 * the field's kind and asking field_range for the bounds of the numeric ones.
 */
#include "text/key_table.h"

#include <cstdint>

#include "record/player_record.h"
#include "text/field_edit.h"

namespace {

std::string_view type_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::text:
      return "text";
    case FieldKind::s8:
      return "int8";
    case FieldKind::u8:
      return "uint8";
    case FieldKind::s16:
      return "int16";
    case FieldKind::u16:
      return "uint16";
    case FieldKind::s32:
      return "int32";
  }
  // Reached only by a value that no case names; with no default, compilers can warn when a new
  // kind is left out.
  return "";
}

}  // namespace

std::string key_table() {
  std::string out = "key\ttype\trange\toffset\timported\n";
  for (const Field& f : player_fields) {
    out.append(f.key).append("\t").append(type_name(f.kind)).append("\t");
    if (f.kind == FieldKind::text) {
      out.append(std::to_string(f.capacity)).append(" characters");
    } else {
      std::int64_t low = 0;
      std::int64_t high = 0;
      field_range(f, &low, &high);
      out.append(std::to_string(low)).append("..").append(std::to_string(high));
    }
    out.append("\t").append(std::to_string(f.pos));
    out.append(f.read_back ? "\tyes\n" : "\tno\n");
  }
  return out;
}
