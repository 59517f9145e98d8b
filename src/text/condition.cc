#include "text/condition.h"

#include <array>
#include <utility>

#include "text/field_edit.h"
#include "text/field_value.h"
#include "text/reports.h"
#include "util/decimal.h"

namespace {

// The operators, the two-letter ones first so that "<=" is not read as "<".
constexpr std::array<std::pair<std::string_view, Condition::Op>, 7> kOperators = {{
    {"!=", Condition::Op::not_equal},
    {"<=", Condition::Op::less_equal},
    {">=", Condition::Op::greater_equal},
    {"=", Condition::Op::equal},
    {"<", Condition::Op::less},
    {">", Condition::Op::greater},
    {"~", Condition::Op::contains},
}};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

template <typename T>
bool compare(Condition::Op op, const T& a, const T& b) {
  switch (op) {
    case Condition::Op::equal:
      return a == b;
    case Condition::Op::not_equal:
      return a != b;
    case Condition::Op::less:
      return a < b;
    case Condition::Op::less_equal:
      return a <= b;
    case Condition::Op::greater:
      return a > b;
    case Condition::Op::greater_equal:
      return a >= b;
    case Condition::Op::contains:
      break;
  }
  return false;
}

bool contains(std::string_view text, std::string_view part, SameText same) {
  if (part.size() > text.size()) return false;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (same(text.substr(at, part.size()), part)) return true;
  }
  return false;
}

// A text value with each \{ made a brace; every other backslash and the
// character after it are kept for the command line's escapes.
std::string with_braces(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      if (value[i + 1] != '{') out += '\\';
      out += value[++i];
      continue;
    }
    out += value[i];
  }
  return out;
}

const char* kind_name(const Field& f) { return f.kind == FieldKind::text ? "a text" : "a number"; }

// A value {Other}: the field Other, or nothing and *why set.
std::optional<const Field*> reference(const Condition& condition, std::string* why) {
  const std::string_view value = condition.value;
  if (!value.starts_with('{') || !value.ends_with('}') || value.size() < 2) return nullptr;
  const std::string_view key = value.substr(1, value.size() - 2);
  const Field* other = find_field(key);
  if (other == nullptr) {
    *why = "{" + std::string(key) + "}: " + unknown_key(key);
    return std::nullopt;
  }
  const Field& f = *condition.field;
  if ((other->kind == FieldKind::text) != (f.kind == FieldKind::text)) {
    *why = std::string(f.key) + " is " + kind_name(f) + " and " + std::string(other->key) + " " +
           kind_name(*other) + ": a field is compared with one of its kind";
    return std::nullopt;
  }
  return other;
}

}  // namespace

std::optional<Condition> parse_condition(std::string_view text, std::string* why) {
  Condition condition;
  condition.text = text;
  std::size_t key_end = 0;
  while (key_end < text.size() && is_letter(text[key_end])) ++key_end;
  const std::string_view key = text.substr(0, key_end);
  if (key.empty()) {
    *why = "must be Key OP value, OP one of = != < <= > >= ~";
    return std::nullopt;
  }
  const std::string_view rest = text.substr(key_end);
  bool found = false;
  for (const auto& [spelling, op] : kOperators) {
    if (!rest.starts_with(spelling)) continue;
    condition.op = op;
    condition.value = rest.substr(spelling.size());
    found = true;
    break;
  }
  if (!found) {
    *why = "no operator after the key: one of = != < <= > >= ~";
    return std::nullopt;
  }

  condition.field = find_field(key);
  if (condition.field == nullptr) {
    *why = unknown_key(key);
    return std::nullopt;
  }
  const bool text_field = condition.field->kind == FieldKind::text;
  const Condition::Op op = condition.op;
  if (text_field && op != Condition::Op::equal && op != Condition::Op::not_equal &&
      op != Condition::Op::contains) {
    *why = std::string(condition.field->key) + " is a text: compare it with =, != or ~";
    return std::nullopt;
  }
  if (!text_field && op == Condition::Op::contains) {
    *why = std::string(condition.field->key) + " is a number: ~ is for texts";
    return std::nullopt;
  }
  const auto other = reference(condition, why);
  if (!other) return std::nullopt;
  if (*other != nullptr) {
    condition.other = *other;
    condition.value.clear();
    return condition;
  }
  if (text_field) condition.value = with_braces(condition.value);
  if (!text_field) {
    // "=>" and "=<" are the operators written the other way round.
    if (op == Condition::Op::equal &&
        (condition.value.starts_with('>') || condition.value.starts_with('<'))) {
      *why = std::string("'=") + condition.value[0] + "' is no operator; did you mean '" +
             condition.value[0] + "='?";
      return std::nullopt;
    }
    const SignedDigits number = read_signed_digits(condition.value);
    if (number.digits == 0 || number.significant > 18 || number.end != condition.value.size()) {
      *why = "'" + echoed(condition.value) + "' is not a whole number of at most 18 digits";
      return std::nullopt;
    }
    condition.number = number.value;
  }
  return condition;
}

bool condition_holds(const Condition& condition, const PlayerRecord& record, SameText same) {
  const Field& f = *condition.field;
  const Field* other = condition.other;
  if (f.kind != FieldKind::text) {
    return compare(condition.op, number_value(f, record),
                   other ? number_value(*other, record) : condition.number);
  }
  const std::string value = export_value(f, record);
  const std::string against = other ? export_value(*other, record) : std::string();
  const std::string_view part = other ? std::string_view(against) : condition.value;
  if (condition.op == Condition::Op::contains) return contains(value, part, same);
  return compare(condition.op, std::string_view(value), part);
}
