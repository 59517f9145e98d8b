/*
 * Parses one edit, finds its faults and applies it to the bytes of a record. parse_edit() refuses
 * only what is badly formed; a key it cannot find stays a null pointer, which edit_fault() puts
 * into words. copy_fault() is separate because it needs the record, where the copied value lies.
 * apply_edit() then changes the record in place and reports a result that had to be clamped, and
 * append_changes() lists what differs between two states of a record.
 */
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
  // Eighteen digits stay below 10^18, while an int64 reaches about 9.2 * 10^18, so apply_edit()
  // can add the amount to a field's value or take it away without overflow. The test of number.end
  // refuses anything left over after the digits.
  const SignedDigits number = read_signed_digits(text);
  if (number.digits == 0 || number.significant > 18 || number.end != text.size()) {
    return std::nullopt;
  }
  return number.value;
}

// The places of a factor's fraction and its unit, a million.
constexpr std::size_t kFactorPlaces = 6;
constexpr std::int64_t kFactorUnit = 1'000'000;

// A factor in millionths: an optional sign, at most 9 digits, and a point
// with 1 to 6 more after it; read the same in every locale.
std::optional<std::int64_t> factor(std::string_view text) {
  // The sign is set aside and put back at the end: in "-0.5" the whole part is 0, which could not
  // carry it.
  const bool negative = text.starts_with('-');
  if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
  // Without a point, npos becomes the text's size, so all of the text is the whole part. "5" and
  // "5.0" pass; ".5" is refused for its empty whole part and "5." for its point with nothing after
  // it.
  const std::size_t point = std::min(text.find('.'), text.size());
  const std::string_view whole = text.substr(0, point);
  const std::string_view places = point < text.size() ? text.substr(point + 1) : "";
  const auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || whole.size() > 9 || !digits(whole) || !digits(places)) return std::nullopt;
  if (places.size() > kFactorPlaces || (point < text.size() && places.empty())) return std::nullopt;
  std::int64_t millionths = 0;
  for (const char c : whole) millionths = millionths * 10 + (c - '0');
  // Runs six times whatever was typed, with zeros for the places not given: "1.05" becomes
  // 1050000. Nine digits and six places stay below 10^15.
  for (std::size_t i = 0; i < kFactorPlaces; ++i) {
    millionths = millionths * 10 + (i < places.size() ? places[i] - '0' : 0);
  }
  return negative ? -millionths : millionths;
}

// `value` times `millionths` / 10^6, exact and rounded toward zero: the
// magnitudes' product in two parts, neither of which can overflow.
std::int64_t times(std::int64_t value, std::int64_t millionths) {
  const bool negative = (value < 0) != (millionths < 0);
  const std::int64_t a = value < 0 ? -value : value;
  const std::int64_t b = millionths < 0 ? -millionths : millionths;
  // The first product is exact, so only the second one rounds. For 7 times 1.5, b is 1500000: 7 *
  // 1 + 7 * 500000 / 1000000 gives 7 + 3 = 10. As the sign is put on afterwards, -7 gives -10, not
  // -11. The bounds hold for values of 32 bits and factors from factor().
  const std::int64_t product = a * (b / kFactorUnit) + a * (b % kFactorUnit) / kFactorUnit;
  return negative ? -product : product;
}

// A factor in millionths as it was typed, without the zeros a point adds.
std::string factor_text(std::int64_t millionths) {
  const std::int64_t b = millionths < 0 ? -millionths : millionths;
  // Adding the unit keeps the leading zeros of the fraction: for 1050000 the rest is 50000, the
  // sum 1050000, and without its first digit "050000", which is then trimmed to "05".
  std::string places = std::to_string(kFactorUnit + b % kFactorUnit).substr(1);
  while (!places.empty() && places.back() == '0') places.pop_back();
  return (millionths < 0 ? "-" : "") + std::to_string(b / kFactorUnit) +
         (places.empty() ? "" : "." + places);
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
    // Where char is signed, bytes from 0x80 on are negative and would pass for control bytes
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", byte);
      return std::string("holds a control byte, ") + hex;
    }
  }
  // Tested on the value and not on what was typed, since an escape can put a CR or LF at the end
  // that the loop above does not see.
  if (value.ends_with(' ') || value.ends_with('\r') || value.ends_with('\n')) {
    return std::string("ends in ") +
           (value.back() == ' '    ? "a space"
            : value.back() == '\r' ? "a CR"
                                   : "an LF") +
           ", which a text field does not keep";
  }
  // Counts bytes of the CP437 value, one for each character; the typed form may be longer.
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
  // The digit count is tested first, so that the value of a number too long to be held is not
  // relied on.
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
  // The first '=' splits the edit, so a value may hold more of them: "Key=a=b" assigns "a=b".
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    *why = "must be Key=value, Key+=n, Key-=n, Key*=FACTOR or Key:=Other";
    return std::nullopt;
  }
  std::string_view key = text.substr(0, equals);
  // Only the character right before the '=' makes an operator: "Key-=5" subtracts 5, while
  // "Key=-5" assigns -5.
  if (key.ends_with('+') || key.ends_with('-') || key.ends_with('*') || key.ends_with(':')) {
    edit.op = key.ends_with('+')   ? FieldEdit::Op::add
              : key.ends_with('-') ? FieldEdit::Op::subtract
              : key.ends_with('*') ? FieldEdit::Op::multiply
                                   : FieldEdit::Op::copy;
    key.remove_suffix(1);
  }
  if (key.empty()) {
    *why = "no key before the '='";
    return std::nullopt;
  }
  const std::string_view value = text.substr(equals + 1);
  if (edit.op == FieldEdit::Op::assign) {
    // Kept as text, since whether it is a number or a string depends on the field, which
    // edit_fault() looks at.
    edit.value = value;
  } else if (edit.op == FieldEdit::Op::copy) {
    edit.source_key = value;
    edit.source = find_field(value);
  } else if (edit.op == FieldEdit::Op::multiply) {
    const auto f = factor(value);
    if (!f) {
      *why = "FACTOR must be a decimal of at most 9 digits and 6 places, such as 1.05";
      return std::nullopt;
    }
    edit.amount = *f;
  } else {
    // The amount may have a sign of its own, so "Key-=-5" adds 5.
    const auto n = amount(value);
    if (!n) {
      *why = "n must be a whole number of at most 18 digits";
      return std::nullopt;
    }
    edit.amount = *n;
  }
  // Null for an unknown key, and the edit is still returned; callers must ask edit_fault() to
  // learn of it.
  edit.field = find_field(key);
  return edit;
}

std::string edit_fault(const FieldEdit& edit) {
  if (edit.field == nullptr) {
    // The edit does not keep its key apart, so it is cut out of the text again: "Kye+=5" gives
    // "Kye".
    return unknown_key(edit.text.substr(0, edit.text.find_first_of("+-*:=")));
  }
  const Field& f = *edit.field;
  const bool text = f.kind == FieldKind::text;
  switch (edit.op) {
    case FieldEdit::Op::assign:
      return text ? text_fault(f, edit.text.substr(edit.text.find('=') + 1), edit.value)
                  : number_fault(f, edit.value);
    case FieldEdit::Op::add:
    case FieldEdit::Op::subtract:
    case FieldEdit::Op::multiply:
      // No range is checked for a number here, because the result depends on the record;
      // apply_edit() clamps it and says so.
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
  // Null fields are passed over, as edit_fault() already tells of them.
  if (edit.op != FieldEdit::Op::copy || edit.field == nullptr || edit.source == nullptr) return "";
  const Field& f = *edit.field;
  const Field& from = *edit.source;
  if (f.kind == FieldKind::text) {
    // Measures the text as the export gives it, cut at a NUL or line end, which is also what
    // apply_edit() stores.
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
    // A copy that does not fit is refused whole, where arithmetic is clamped. The reason is not
    // given here; copy_fault() has it.
    if (edit.source == nullptr || !copy_fault(edit, record).empty()) return "";
    if (f.kind == FieldKind::text) {
      // export_value() builds a string of its own before p is written, so a field can be copied to
      // itself.
      store_length_prefixed(export_value(*edit.source, record), p, f.capacity);
    } else {
      // The cast keeps the two's-complement bits of a negative number, so -1 becomes 0xFFFFFFFF
      // before the field's width is stored.
      store_le(p, f.width(), static_cast<std::uint32_t>(number_value(*edit.source, record)));
    }
    return "";
  }
  if (f.kind == FieldKind::text) return "";
  std::int64_t low = 0;
  std::int64_t high = 0;
  field_range(f, &low, &high);
  const std::int64_t old = number_value(f, record);
  // Worked out in 64 bits, so a result beyond the field does not wrap before the clamp sees it.
  const std::int64_t exact = edit.op == FieldEdit::Op::add        ? old + edit.amount
                             : edit.op == FieldEdit::Op::subtract ? old - edit.amount
                                                                  : times(old, edit.amount);
  // In a field of 0 to 100 that holds 90, adding 20 gives exact 110 and kept 100; the 100 is
  // stored and the text returned names both.
  const std::int64_t kept = std::clamp(exact, low, high);
  store_le(p, f.width(), static_cast<std::uint32_t>(kept));
  if (kept == exact) return "";
  // A factor goes through factor_text(), since its amount is in millionths and would read 1050000
  // for 1.05.
  const std::string operand = edit.op == FieldEdit::Op::add ? " + " + std::to_string(edit.amount)
                              : edit.op == FieldEdit::Op::subtract
                                  ? " - " + std::to_string(edit.amount)
                                  : " * " + factor_text(edit.amount);
  return std::string(f.key) + " " + std::to_string(old) + operand + " is " + std::to_string(exact) +
         ", beyond the field's " + std::to_string(low) + " to " + std::to_string(high) +
         "; it would be stored as " + std::to_string(kept);
}

std::size_t append_changes(std::string& out, std::int64_t account, const PlayerRecord& before,
                           const PlayerRecord& after, bool utf8) {
  std::size_t changed = 0;
  for (const Field& f : player_fields) {
    const std::string old = shown_value(f, before, utf8);
    const std::string now = shown_value(f, after, utf8);
    // Compares the values as shown, not the bytes, so a difference that does not show is neither
    // listed nor counted.
    if (old == now) continue;
    ++changed;
    out.append("Account ").append(std::to_string(account)).append(": ").append(f.key);
    out.append(" ").append(old).append(" -> ").append(now).append("\n");
  }
  return changed;
}

void append_change_totals(std::string& out, std::size_t accounts, std::size_t fields) {
  out.append("Totals: ")
      .append(std::to_string(accounts))
      .append(accounts == 1 ? " account, " : " accounts, ");
  // Zero takes the plural, as in "0 fields".
  out.append(std::to_string(fields))
      .append(fields == 1 ? " field" : " fields")
      .append(" would change\n");
}
