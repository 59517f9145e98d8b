#include "text/reports.h"

#include "text/hero_form.h"

namespace {

constexpr const Field& field_named(std::string_view key) {
  for (const Field& f : player_fields) {
    if (f.key == key) return f;
  }
  throw "no such field";  // at compile time only: the calls below are constant
}

constexpr const Field& kName = field_named("Name");
constexpr const Field& kLevel = field_named("Level");

}  // namespace

void append_list_line(std::string& out, std::int64_t account, const player_record& record) {
  out += std::to_string(account);
  out += '\t';
  out += export_value(kName, record);
  out += '\t';
  out += export_value(kLevel, record);
  out += '\n';
}

std::string describe_changes(const player_record& record, const record_patch& patch) {
  player_record changed = record;
  patch.apply_to(changed);
  std::string out;
  for (const Field& f : player_fields) {
    const std::string before = export_value(f, record);
    const std::string after = export_value(f, changed);
    if (before == after) continue;
    out.append(f.key).append(" ").append(before).append(" -> ").append(after).append("\n");
  }
  return out;
}
