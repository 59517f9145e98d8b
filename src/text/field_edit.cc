#include "text/field_edit.h"

#include <algorithm>
#include <cstdio>

#include "text/closest_key.h"
#include "text/convert.h"
#include "text/field_value.h"
#include "text/reports.h"
#include "util/decimal.h"

namespace {

// A whole number of at most 18 digits after its leading zeros, with an
// optional sign.
std::optional<std::int64_t> amount(std::string_view text) {
  const SignedDigits number = read_signed_digits(text);
  if (number.digits == 0 || number.significant > 18 || number.end != text.size()) {
    return std::nullopt;
  }
  return number.value;
}

std::string range_text(const Field& f) {
  std::int64_t low = 0;
  std::int64_t high = 0;
  field_range(f, &low, &high);
  return std::to_string(low) + " to " + std::to_string(high);
}

bool in_range(const Field& f, std::int64_t value) {
  std::int64_t low = 0;
  std::int64_t high = 0;
  field_range(f, &low, &high);
  return low <= value && value <= high;
}

// `typed` is the value as the command line gave it, `value` the bytes it
// means: a control byte typed as it is (a tab, a line end pasted in) is
// refused, one written as an escape of the output (\t) is meant.
std::string text_fault(const Field& f, std::string_view typed, std::string_view value) {
  for (const char c : typed) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", byte);
      return std::string("holds a control byte, ") + hex;
    }
  }
  if (value.ends_with(' ') || value.ends_with('\r') || value.ends_with('\n')) {
    return std::string("ends in ") +
           (value.back() == ' '    ? "a space"
            : value.back() == '\r' ? "a CR"
                                   : "an LF") +
           ", which a text field does not keep";
  }
  if (value.size() > f.capacity) {
    return std::to_string(value.size()) + " characters, but the field holds " +
           std::to_string(f.capacity);
  }
  return "";
}

std::string number_fault(const Field& f, std::string_view value) {
  const SignedDigits number = read_signed_digits(value);
  if (number.digits == 0) return "not a number";
  if (number.end != value.size()) return "characters after the number";
  if (number.significant > 18 || !in_range(f, number.value)) {
    return "beyond the field's range, " + range_text(f);
  }
  return "";
}

}  // namespace

std::string unknown_key(std::string_view typed) {
  const std::string meant = likely_keys(typed, "");
  if (meant.empty()) return "unknown key";
  return "unknown key; did you mean " + meant + "?";
}

std::optional<FieldEdit> parse_edit(std::string_view text, std::string* why) {
  FieldEdit edit;
  edit.text = text;
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    *why = "must be Key=value, Key+=n, Key-=n or Key:=Other";
    return std::nullopt;
  }
  std::string_view key = text.substr(0, equals);
  if (key.ends_with('+') || key.ends_with('-') || key.ends_with(':')) {
    edit.op = key.ends_with('+')   ? FieldEdit::Op::add
              : key.ends_with('-') ? FieldEdit::Op::subtract
                                   : FieldEdit::Op::copy;
    key.remove_suffix(1);
  }
  if (key.empty()) {
    *why = "no key before the '='";
    return std::nullopt;
  }
  const std::string_view value = text.substr(equals + 1);
  if (edit.op == FieldEdit::Op::assign) {
    edit.value = value;
  } else if (edit.op == FieldEdit::Op::copy) {
    edit.source_key = value;
    edit.source = find_field(value);
  } else {
    const auto n = amount(value);
    if (!n) {
      *why = "n must be a whole number of at most 18 digits";
      return std::nullopt;
    }
    edit.amount = *n;
  }
  edit.field = find_field(key);
  return edit;
}

std::string edit_fault(const FieldEdit& edit) {
  if (edit.field == nullptr) {
    return unknown_key(edit.text.substr(0, edit.text.find_first_of("+-:=")));
  }
  const Field& f = *edit.field;
  const bool text = f.kind == FieldKind::text;
  switch (edit.op) {
    case FieldEdit::Op::assign:
      return text ? text_fault(f, edit.text.substr(edit.text.find('=') + 1), edit.value)
                  : number_fault(f, edit.value);
    case FieldEdit::Op::add:
    case FieldEdit::Op::subtract:
      return text ? "a text; only = and := set it" : "";
    case FieldEdit::Op::copy:
      if (edit.source == nullptr) {
        const std::string meant = likely_keys(edit.source_key, "");
        return "unknown key after ':='" +
               (meant.empty() ? std::string() : "; did you mean " + meant + "?");
      }
      if ((edit.source->kind == FieldKind::text) != text) {
        return text ? "a text takes no number" : "a number takes no text";
      }
      return "";
  }
  return "";
}

std::string copy_fault(const FieldEdit& edit, const PlayerRecord& record) {
  if (edit.op != FieldEdit::Op::copy || edit.field == nullptr || edit.source == nullptr) return "";
  const Field& f = *edit.field;
  const Field& from = *edit.source;
  if (f.kind == FieldKind::text) {
    const std::string value = export_value(from, record);
    if (value.size() <= f.capacity) return "";
    return std::string(from.key) + " holds " + std::to_string(value.size()) + " characters, but " +
           std::string(f.key) + " holds " + std::to_string(f.capacity);
  }
  const std::int64_t value = number_value(from, record);
  if (in_range(f, value)) return "";
  return std::string(from.key) + " is " + std::to_string(value) + ", beyond " + std::string(f.key) +
         "'s range, " + range_text(f);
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
  if (edit.op == FieldEdit::Op::copy) {
    if (edit.source == nullptr || !copy_fault(edit, record).empty()) return "";
    if (f.kind == FieldKind::text) {
      store_length_prefixed(export_value(*edit.source, record), p, f.capacity);
    } else {
      store_le(p, f.width(), static_cast<std::uint32_t>(number_value(*edit.source, record)));
    }
    return "";
  }
  if (f.kind == FieldKind::text) return "";
  std::int64_t low = 0;
  std::int64_t high = 0;
  field_range(f, &low, &high);
  const std::int64_t old = number_value(f, record);
  const std::int64_t exact = edit.op == FieldEdit::Op::add ? old + edit.amount : old - edit.amount;
  const std::int64_t kept = std::clamp(exact, low, high);
  store_le(p, f.width(), static_cast<std::uint32_t>(kept));
  if (kept == exact) return "";
  return std::string(f.key) + " " + std::to_string(old) +
         (edit.op == FieldEdit::Op::add ? " + " : " - ") + std::to_string(edit.amount) + " is " +
         std::to_string(exact) + ", beyond the field's " + std::to_string(low) + " to " +
         std::to_string(high) + "; it would be stored as " + std::to_string(kept);
}

void append_changes(std::string& out, std::int64_t account, const PlayerRecord& before,
                    const PlayerRecord& after, bool utf8) {
  for (const Field& f : player_fields) {
    const std::string old = shown_value(f, before, utf8);
    const std::string now = shown_value(f, after, utf8);
    if (old == now) continue;
    out.append("Account ").append(std::to_string(account)).append(": ").append(f.key);
    out.append(" ").append(old).append(" -> ").append(now).append("\n");
  }
}
