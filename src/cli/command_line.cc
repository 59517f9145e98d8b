#include "cli/command_line.h"

#include <optional>
#include <string_view>

#include "platform/file.h"

const char kUsageText[] =
    "HEROFORM - exports a LORD player record to text and imports it back\n"
    "Syntax: HEROFORM R/W nodenum acctnum lorddir\n"
    "        R for read from PLAYER.DAT, W for Write\n"
    "        nodenum is an integer\n"
    "        acctnum is an integer\n"
    "        lorddir is the path to the LORD directory\n";

namespace {

constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A whole decimal number from `low` to `high`: white space, an optional
// sign, digits, white space, and nothing else.
std::optional<long> whole_number(std::string_view text, long low, long high) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits = i;
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value <= high + 1L) value = value * 10 + (text[i] - '0');  // beyond is out of range anyway
  }
  if (i == digits) return std::nullopt;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i != text.size()) return std::nullopt;
  if (negative) value = -value;
  if (value < low || value > high) return std::nullopt;
  return value;
}

Invocation refuse(std::string error) {
  Invocation refused;
  refused.error = std::move(error);
  return refused;
}

}  // namespace

Invocation parse_command_line(std::span<const char* const> args) {
  Invocation run;
  if (args.size() >= 2) {
    const std::string_view first = args[1];
    if (first == "-h" || first == "--help") run.action = Invocation::Action::help;
    if (first == "--version") run.action = Invocation::Action::version;
    if (run.action != Invocation::Action::usage) return run;
  }
  if (args.size() < 5) return run;

  const std::string_view mode = args[1];
  if (mode == "R" || mode == "r") {
    run.action = Invocation::Action::export_record;
  } else if (mode == "W" || mode == "w") {
    run.action = Invocation::Action::import_record;
  } else {
    return refuse("mode '" + std::string(mode) + "': must be R or W");
  }
  const auto node = whole_number(args[2], -32768, 32767);
  if (!node) {
    return refuse("nodenum '" + std::string(args[2]) +
                  "': must be a whole number from -32768 to 32767");
  }
  const auto account = whole_number(args[3], 0, 32767);
  if (!account) {
    return refuse("acctnum '" + std::string(args[3]) + "': must be a whole number from 0 to 32767");
  }
  run.node = static_cast<std::int16_t>(*node);
  run.account = static_cast<std::int16_t>(*account);
  run.dir = args[4];
  if (!run.dir.empty() && run.dir.back() != platform::kSeparator) run.dir += platform::kSeparator;
  return run;
}
