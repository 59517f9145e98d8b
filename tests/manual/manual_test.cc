// The manual page's list of the text file's lines against the field table
// of the code, so that neither changes without the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "support/fixtures.h"

namespace {

struct Entry {
  std::string key;
  std::string text;  // the line that follows the key
};

// The ".TP / .B key / text" entries of the subsection "The 46 lines".
std::vector<Entry> manual_entries() {
  std::istringstream page(testing_support::read_file(MANUAL_PAGE));
  std::vector<Entry> entries;
  bool inside = false;
  for (std::string line; std::getline(page, line);) {
    // rfind(x, 0) == 0 asks whether the line starts with x. Any heading ends the subsection, and
    // only the one with this exact title, its count included, opens it. A changed title leaves the
    // list empty, which fails the tests below.
    if (line.rfind(".SS", 0) == 0 || line.rfind(".SH", 0) == 0) {
      inside = line == ".SS \"The 46 lines\"";
      continue;
    }
    if (!inside || line != ".TP") continue;
    std::string key;
    std::string text;
    // The two lines after .TP are consumed whatever they hold, so of a longer description only the
    // first line is compared.
    std::getline(page, key);
    std::getline(page, text);
    // Entries with another macro, such as .BR, are passed over; a line ".B Gems" gives the key
    // "Gems".
    if (key.rfind(".B ", 0) == 0) entries.push_back({key.substr(3), text});
  }
  return entries;
}

// What the page says of a field: its kind's range, and what the import
// does beyond cutting the value to the field.
std::string described(const Field& f) {
  // Builds the wording the page must use, with roff's \- for a minus sign. An s16 field with
  // Clamp::int16 that is not read back gives "a number, \-32768 to 32767; below \-50 it becomes
  // 32000; not read back".
  std::string text;
  switch (f.kind) {
    case FieldKind::text:
      text = "text of at most " + std::to_string(f.capacity) + " characters";
      break;
    case FieldKind::s8:
      text = "a number, \\-128 to 127";
      break;
    case FieldKind::u8:
      text = "a number, 0 to 255";
      break;
    case FieldKind::s16:
      text = "a number, \\-32768 to 32767";
      break;
    case FieldKind::u16:
      text = "a number, 0 to 65535";
      break;
    case FieldKind::s32:
      text = "a number, \\-2147483648 to 2147483647";
      break;
  }
  if (f.clamp == Clamp::int16) text += "; below \\-50 it becomes 32000";
  if (f.clamp == Clamp::int32) text += "; below 0 it becomes 2000000000";
  if (!f.read_back) text += "; not read back";
  return text;
}

TEST(Manual, ListsEveryKeyOfTheFieldTableInOrder) {
  const std::vector<Entry> entries = manual_entries();
  std::vector<std::string> keys;
  for (const Entry& e : entries) keys.push_back(e.key);
  // Account opens the list on the page but is not taken from player_fields, so it is put in by
  // hand.
  std::vector<std::string> expected{"Account"};
  for (const Field& f : player_fields) expected.emplace_back(f.key);
  EXPECT_EQ(keys, expected);
}

TEST(Manual, GivesEachFieldsRangeAndClamp) {
  const std::vector<Entry> entries = manual_entries();
  // Has to stop the test on a mismatch, since the loop reads entries[i + 1]: entry 0 is Account,
  // so field 0 is found at entry 1.
  ASSERT_EQ(entries.size(), player_fields.size() + 1);
  for (std::size_t i = 0; i < player_fields.size(); ++i) {
    const std::string want = described(player_fields[i]);
    const std::string& text = entries[i + 1].text;
    EXPECT_EQ(text.substr(0, want.size()), want) << player_fields[i].key;
    // Nothing more than a note in brackets may follow.
    EXPECT_TRUE(text.size() == want.size() || text.compare(want.size(), 2, " (") == 0)
        << player_fields[i].key << ": " << text;
  }
}

// The record's layout as the field table gives it: a line for each field
// and each carried range, in the order of their bytes.
std::vector<std::string> layout_from_the_field_table() {
  struct Part {
    std::size_t pos, width;
    std::string type, what;
  };
  std::vector<Part> parts;
  for (const Field& f : player_fields) {
    std::string type;
    std::string what(f.key);
    switch (f.kind) {
      case FieldKind::text:
        type = "text";
        what += " (length byte, " + std::to_string(f.capacity) + " characters)";
        break;
      case FieldKind::s8:
        type = "int8";
        break;
      case FieldKind::u8:
        type = "uint8";
        break;
      case FieldKind::s16:
        type = "int16";
        break;
      case FieldKind::u16:
        type = "uint16";
        break;
      case FieldKind::s32:
        type = "int32";
        break;
    }
    if (!f.read_back) what += ", not read back";
    parts.push_back({f.pos, f.width(), type, what});
  }
  for (const CarriedRange& r : carried_ranges) {
    parts.push_back({r.first, r.width(), "bytes", "carried through unchanged"});
  }
  // The carried ranges were appended after all the fields; sorting by position puts them in the
  // gaps where they belong.
  std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.pos < b.pos; });
  std::vector<std::string> lines;
  for (const Part& p : parts) {
    char line[128];
    // Has to match the page's columns to the space: a two-byte int16 field Gems at byte 156 gives
    // "   156     2  int16  Gems". The type names have at most six characters, so seven columns
    // leave a gap. A line of more than 127 characters would be cut to fit the buffer.
    std::snprintf(line, sizeof line, "%6zu %5zu  %-7s%s", p.pos, p.width, p.type.c_str(),
                  p.what.c_str());
    lines.emplace_back(line);
  }
  return lines;
}

// The lines of the no-fill block in the subsection "The record layout".
std::vector<std::string> manual_layout() {
  std::istringstream page(testing_support::read_file(MANUAL_PAGE));
  std::vector<std::string> lines;
  bool inside = false;
  bool table = false;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SS", 0) == 0 || line.rfind(".SH", 0) == 0) {
      inside = line == ".SS \"The record layout\"";
      continue;
    }
    if (!inside) continue;
    if (line == ".nf" || line == ".fi") {
      table = line == ".nf";
      continue;
    }
    // The row of column titles, which starts with "offset", is no part of the layout.
    if (table && line.rfind("offset", 0) != 0) lines.push_back(line);
  }
  return lines;
}

TEST(Manual, GivesTheRecordLayoutOfTheFieldTable) {
  const std::vector<std::string> want = layout_from_the_field_table();
  EXPECT_EQ(manual_layout(), want);
}

TEST(Manual, NamesThisVersion) {
  const std::string page = testing_support::read_file(MANUAL_PAGE);
  // The first quoted "heroform " on the page must stand in its first line, with this version after
  // it. If neither search found anything, both sides would be npos and equal, so the next check
  // rules that out.
  EXPECT_EQ(page.substr(0, page.find('\n')).find("\"heroform " HEROFORM_VERSION "\""),
            page.find("\"heroform "));
  EXPECT_NE(page.find("\"heroform " HEROFORM_VERSION "\""), std::string::npos);
}

TEST(Manual, FilledInByTheBuild) {
  const std::string page = testing_support::read_file(MANUAL_PAGE);
  EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder left in the page";
}

// Each option of --help has its entry under OPTIONS, and each exit code
// its entry under EXIT STATUS.
TEST(Manual, DescribesEveryOptionAndExitCode) {
  const std::string page = testing_support::read_file(MANUAL_PAGE);
  const auto section = [&page](const std::string& name) {
    const std::size_t start = page.find(".SH " + name + "\n");
    EXPECT_NE(start, std::string::npos) << name;
    // Runs up to the next .SH. For the last section find() gives npos, and npos - start is still
    // large enough for substr to take the rest of the page.
    return page.substr(start, page.find("\n.SH ", start + 1) - start);
  };
  const std::string options = section("OPTIONS");
  for (const char* entry :
       {".BI \\-f \" file\\fR, \" \\-\\-file= file", ".BR \\-n \", \" \\-\\-dry\\-run",
        ".B \\-\\-strict", ".BI \\-\\-list \" lorddir\"", ".BR \\-h \", \" \\-\\-help",
        ".B \\-\\-version", ".BI \\-\\-set \" edit\"", ".B \\-\\-json", ".B \\-\\-utf8",
        ".B \\-\\-cp437", ".B \\-\\-bom",
        ".BI \\-\\-recover \" lorddir\"", ".BI \\-\\-get \" key\\fR[\\fP,key\\fR...]\\fP\"",
        ".BI \\-\\-fields \" key\\fR[\\fP,key\\fR...]|\\fPall\"",
        ".BI \\-\\-timeout \" seconds\\fR, \" \\-\\-timeout= seconds"}) {
    // The .TP before and the line end after make the match exact: a longer entry that merely
    // starts the same does not count. The list above is kept by hand, so a new option has to be
    // added to it.
    EXPECT_NE(options.find(std::string(".TP\n") + entry + "\n"), std::string::npos) << entry;
  }
  const std::string status = section("\"EXIT STATUS\"");
  for (const char* code : {"0", "1", "2", "3", "4", "5"}) {
    EXPECT_NE(status.find(std::string(".TP\n.B ") + code + "\n"), std::string::npos) << code;
  }
}

}  // namespace
