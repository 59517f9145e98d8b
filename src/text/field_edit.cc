/*
 * Carries a --set edit from its text to the record. parse_edit splits the text into a FieldEdit,
 * edit_fault judges that edit without looking at a record, and apply_edit writes it into one. An
 * unknown key passes parsing with a null field: edit_fault reports it, while apply_edit skips it
 * silently, so ask edit_fault first. append_changes compares two copies of a record afterwards.
 */
#include "text/field_edit.h"

#include <algorithm>

#include "text/convert.h"
#include "text/key_index.h"
#include "text/reports.h"
#include "text/strict_line.h"
#include "util/decimal.h"

namespace {

// A whole number of at most 18 digits, with an optional sign.
std::optional<std::int64_t> amount(std::string_view text) {
  // Text left over after the digits is refused, as is an empty n. Eighteen digits stay below
  // 10^18, so adding a field's 32-bit value cannot overflow 64 bits.
  const SignedDigits number = read_signed_digits(text);
  if (number.digits == 0 || number.digits > 18 || number.end != text.size()) return std::nullopt;
  return number.value;
}

}  // namespace

std::optional<FieldEdit> parse_edit(std::string_view text, std::string* why) {
  FieldEdit edit;
  edit.text = text;
  // Splits at the first '=', so "Key=a=b" has the value "a=b".
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    *why = "must be Key=value, Key+=n or Key-=n";
    return std::nullopt;
  }
  std::string_view key = text.substr(0, equals);
  if (key.ends_with('+') || key.ends_with('-')) {
    edit.op = key.ends_with('+') ? FieldEdit::Op::add : FieldEdit::Op::subtract;
    key.remove_suffix(1);
  }
  // Tested after the sign is taken off, so that "+=5" is refused too.
  if (key.empty()) {
    *why = "no key before the '='";
    return std::nullopt;
  }
  const std::string_view value = text.substr(equals + 1);
  if (edit.op == FieldEdit::Op::assign) {
    if (value.find_first_of("\r\n\x1a") != std::string_view::npos) {
      *why = "the value holds a line end";
      return std::nullopt;
    }
    edit.value = value;
  } else {
    const auto n = amount(value);
    if (!n) {
      *why = "n must be a whole number of at most 18 digits";
      return std::nullopt;
    }
    edit.amount = *n;
  }
  std::size_t key_end = 0;
  const Field* field = find_read_back(key, &key_end);
  // The match may cover only the start of `key`; text left after it makes the key unknown.
  if (field != nullptr && key_end == key.size()) edit.field = field;
  return edit;
}

std::string edit_fault(const FieldEdit& edit) {
  if (edit.field == nullptr) {
    const std::string key = edit.text.substr(0, edit.text.find_first_of("+-="));
    return "unknown key '" + key + "'";
  }
  const Field& f = *edit.field;
  if (edit.op != FieldEdit::Op::assign) {
    if (f.kind == FieldKind::text) return std::string(f.key) + ": a text; only = sets it";
    return "";
  }
  // Rebuilds the line an import file would hold, so that both are judged by the same rules.
  return strict_fault(std::string(f.key) + " " + edit.value);
}

void field_range(const Field& f, std::int64_t* low, std::int64_t* high) {
  const KeptRange range = kept_range(f);
  *low = range.low;
  *high = range.high;
}

std::string apply_edit(const FieldEdit& edit, PlayerRecord& record) {
  if (edit.field == nullptr) return "";
  const Field& f = *edit.field;
  std::uint8_t* p = record.bytes.data() + f.pos;
  if (edit.op == FieldEdit::Op::assign) {
    // As the import stores the value of a "Key value" line.
    std::string_view value = edit.value;
    trim(value);
    store_value(f, value, record);
    return "";
  }
  if (f.kind == FieldKind::text) return "";
  std::int64_t low = 0;
  std::int64_t high = 0;
  field_range(f, &low, &high);
  const std::int64_t old = number_value(f, record);
  const std::int64_t exact = edit.op == FieldEdit::Op::add ? old + edit.amount : old - edit.amount;
  // With a range of -32768 to 32767, 32000 + 1000 is exactly 33000 and 32767 is kept.
  const std::int64_t kept = std::clamp(exact, low, high);
  store_le(p, f.width(), static_cast<std::uint32_t>(kept));
  // The record already holds the clamped value when the message goes back; a caller that refuses
  // it must discard the record.
  if (kept == exact) return "";
  return std::string(f.key) + " " + std::to_string(old) +
         (edit.op == FieldEdit::Op::add ? " + " : " - ") + std::to_string(edit.amount) + " is " +
         std::to_string(exact) + ", beyond the field's " + std::to_string(low) + " to " +
         std::to_string(high) + "; it would be stored as " + std::to_string(kept);
}

void append_changes(std::string& out, std::int64_t account, const PlayerRecord& before,
                    const PlayerRecord& after, bool utf8) {
  // Compares the values as shown, so bytes that differ without changing the shown text give no
  // line.
  for (const Field& f : player_fields) {
    const std::string old = shown_value(f, before, utf8);
    const std::string now = shown_value(f, after, utf8);
    if (old == now) continue;
    out.append("Account ").append(std::to_string(account)).append(": ").append(f.key);
    out.append(" ").append(old).append(" -> ").append(now).append("\n");
  }
}
