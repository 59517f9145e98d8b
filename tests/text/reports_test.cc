/*
 * Checks how player records are reported as text: single shown values, lines in tab-separated, CSV
 * and JSON form, field lists, record versions and escapes. Tests build a record, often with
 * with_name() and store_le(), append the output to a string and compare it with exact literals.
 * Others run through bytes 0x01 to 0xFF and turn the output back into its source bytes, with
 * unescaped(), unescaped_text() or Python's JSON reader. Byte zero stays out of those loops
 * because it ends a text. Names are stored as CP437, so UTF-8 output passes through
 * utf8_to_cp437() before it is compared with them.
 */
#include "text/reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "record/record_version.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "text/cp437.h"
#include "text/field_value.h"
#include "text/text_form.h"

namespace {

using namespace testing_support;

const Field& kName = field_named("Name");

// A patterned record whose name has the length byte `length` and the
// characters `chars` (the rest of the field zero).
PlayerRecord with_name(const std::string& chars, std::size_t length, std::uint16_t seed = 1) {
  PlayerRecord r = patterned_record(seed);
  // The length is stored without comparing it to `chars`, so a test can make it too long (200) or
  // too short (3 for "Bobby").
  r.bytes[kName.pos] = static_cast<std::uint8_t>(length);
  // Clears the pattern from the characters, so that a length byte larger than the text meets zeros
  // and not leftover pattern bytes.
  std::fill_n(r.bytes.begin() + kName.pos + 1, kName.capacity, 0);
  // Nothing cuts `chars` here: it must fit in kName.capacity, or the copy overwrites the bytes
  // behind the name.
  std::copy(chars.begin(), chars.end(), r.bytes.begin() + kName.pos + 1);
  return r;
}

PlayerRecord with_name(const std::string& chars) { return with_name(chars, chars.size()); }

// Control bytes and the backslash become escapes in both encodings, while bytes from 0x80 up stay
// as they are or become UTF-8 characters. The text stops at its length byte, at the field's end or
// at the first zero byte, whichever comes first.
TEST(Reports, ShownValueOfAText) {
  const struct {
    const char* what;
    std::string chars;
    std::size_t length;
    std::string shown;
    std::string shown_utf8;
  } cases[] = {
      {"plain", "Bob", 3, "Bob", "Bob"},
      {"empty", "", 0, "", ""},
      {"a tab", "A\tB", 3, "A\\tB", "A\\tB"},
      {"a line feed", "Axe\nHitMax 32000", 16, "Axe\\nHitMax 32000", "Axe\\nHitMax 32000"},
      {"a carriage return", "a\rb", 3, "a\\rb", "a\\rb"},
      {"an escape", "\x1b[2J", 4, "\\x1b[2J", "\\x1b[2J"},
      {"the other control bytes", "\x01\x08\x0b\x0c\x1a\x1f", 6, "\\x01\\x08\\x0b\\x0c\\x1a\\x1f",
       "\\x01\\x08\\x0b\\x0c\\x1a\\x1f"},
      {"delete", "a\x7f", 2, "a\\x7f", "a\\x7f"},
      {"a backslash", "C:\\x41", 6, "C:\\\\x41", "C:\\\\x41"},
      {"CP437 bytes", "\x8e\x99\xe1\xff", 4, "\x8e\x99\xe1\xff", "ÄÖß\u00A0"},
      {"a box drawn", "\xc9\xcd\xbb", 3, "\xc9\xcd\xbb", "╔═╗"},
      {"the length byte beyond the field", "Twenty characters!!!", 200, "Twenty characters!!!",
       "Twenty characters!!!"},
      {"the length byte short of the characters", "Bobby", 3, "Bob", "Bob"},
      {"a zero byte ends the name", std::string("Ann\0\x1b", 5), 5, "Ann", "Ann"},
  };
  for (const auto& c : cases) {
    const PlayerRecord r = with_name(c.chars, c.length);
    EXPECT_EQ(shown_value(kName, r, false), c.shown) << c.what;
    EXPECT_EQ(shown_value(kName, r, true), c.shown_utf8) << c.what;
  }
}

// The escapes read back: what a script that reads the list would do.
std::string unescaped(const std::string& shown) {
  // One pass from left to right takes each escape whole, so two backslashes followed by x41 give a
  // backslash and "x41", not the letter A.
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out += shown[i];
      continue;
    }
    // at() throws when a backslash is the last character, so a cut-off escape fails the test.
    const char e = shown.at(++i);
    if (e == 'x') {
      // For \x1b, `i` stands on the x: "1b" is read in base 16 as 27, `i` moves on to the b, and
      // the loop's ++i steps past it.
      out += static_cast<char>(std::stoi(shown.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      // A character without a meaning of its own stands for itself, which is how a doubled
      // backslash becomes one.
      out += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    }
  }
  return out;
}

TEST(Reports, EveryByteOfANameIsShownVisiblyAndReadsBack) {
  for (int b = 1; b <= 255; ++b) {
    // The backslash before z has to be shown doubled: left single, unescaped() would swallow it
    // and return a text one byte short.
    const std::string chars = std::string("a") + static_cast<char>(b) + "\\z";
    const PlayerRecord r = with_name(chars, chars.size());
    for (const bool utf8 : {false, true}) {
      const std::string shown = shown_value(kName, r, utf8);
      // Where char is signed, bytes 0x80 to 0xFF are negative and would count as below 0x20
      // without the cast.
      EXPECT_TRUE(
          std::none_of(shown.begin(), shown.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
          << "byte " << b << (utf8 ? " as UTF-8" : "");
      // Escapes can be undone before the conversion because they are pure ASCII, and no ASCII byte
      // occurs inside a multi-byte UTF-8 character.
      const std::string back = utf8 ? utf8_to_cp437(unescaped(shown), nullptr) : unescaped(shown);
      EXPECT_EQ(back, chars) << "byte " << b << (utf8 ? " as UTF-8" : "");
    }
  }
}

TEST(Reports, ShownNumbersAreTheExportsNumbers) {
  PlayerRecord lowest;
  PlayerRecord highest;
  for (const Field& f : player_fields) {
    if (f.kind == FieldKind::text) continue;
    const bool is_signed =
        f.kind == FieldKind::s8 || f.kind == FieldKind::s16 || f.kind == FieldKind::s32;
    // The shift needs 64 bits, since a four-byte field shifts by 32. Width 1 gives top = 255: a
    // signed field gets 128 (read as -128) as its lowest and 127 as its highest, an unsigned one 0
    // and 255.
    const auto top = static_cast<std::uint32_t>((1ull << (8 * f.width())) - 1);
    store_le(&lowest.bytes[f.pos], f.width(), is_signed ? (top >> 1) + 1 : 0);
    store_le(&highest.bytes[f.pos], f.width(), is_signed ? top >> 1 : top);
  }
  for (std::uint16_t seed = 0; seed < 300; ++seed) {
    const PlayerRecord patterned = patterned_record(seed);
    // as_const gives the three pointers one type, without which the braced list would not compile.
    for (const PlayerRecord* r : {&patterned, &std::as_const(lowest), &std::as_const(highest)}) {
      for (const Field& f : player_fields) {
        if (f.kind == FieldKind::text) continue;
        EXPECT_EQ(shown_value(f, *r, false), export_value(f, *r)) << f.key;
        EXPECT_EQ(shown_value(f, *r, true), export_value(f, *r)) << f.key;
      }
    }
  }
  // Fixed literals at the limits catch an error that shown_value() and export_value() might share,
  // which comparing the two cannot.
  EXPECT_EQ(shown_value(field_named("GoldInBank"), lowest, false), "-2147483648");
  EXPECT_EQ(shown_value(field_named("LastDay"), highest, false), "65535");
  EXPECT_EQ(shown_value(field_named("Class"), lowest, false), "-128");
}

// Keeps the order and repeats of `keys`. The elements are pointers, so two such lists are equal
// only if they point to the same field entries.
std::vector<const Field*> fields(std::initializer_list<const char*> keys) {
  std::vector<const Field*> out;
  for (const char* key : keys) out.push_back(&field_named(key));
  return out;
}

TEST(Reports, ListLines) {
  PlayerRecord r = with_name("Mi\"re\\lle\t\x1b\x7f\xff\x8e");
  store_le(&r.bytes[field_named("Gems").pos], 2, 0xFFFF);
  store_le(&r.bytes[field_named("GoldInBank").pos], 4, 2147483647);
  store_le(&r.bytes[field_named("Level").pos], 2, 9);
  std::string version;
  // Has to follow the edits above: the version covers the whole record, so one taken earlier would
  // not match the lines.
  append_record_version(version, r);
  const struct {
    const char* what;
    std::int64_t account;
    ListFormat format;
    std::string line;
  } cases[] = {
      {"plain", 0, {}, "0\tMi\"re\\\\lle\\t\\x1b\\x7f\xff\x8e\t9\n"},
      {"plain as UTF-8", 32767, {.utf8 = true}, "32767\tMi\"re\\\\lle\\t\\x1b\\x7f\u00A0Ä\t9\n"},
      {"chosen fields",
       12,
       {fields({"Gems", "Name", "GoldInBank"})},
       "12\t-1\tMi\"re\\\\lle\\t\\x1b\\x7f\xff\x8e\t2147483647\n"},
      {"a field twice", 1, {fields({"Level", "Level"})}, "1\t9\t9\n"},
      {"JSON",
       3,
       {.json = true},
       "{\"account\":3,\"Name\":\"Mi\\\"re\\\\lle\\t\\u001b\\u007f\u00A0Ä\",\"Level\":9}\n"},
      {"JSON is UTF-8 either way",
       3,
       {.json = true, .utf8 = true},
       "{\"account\":3,\"Name\":\"Mi\\\"re\\\\lle\\t\\u001b\\u007f\u00A0Ä\",\"Level\":9}\n"},
      {"JSON of chosen fields",
       40,
       {.fields = fields({"GoldInBank", "Gems"}), .json = true},
       "{\"account\":40,\"GoldInBank\":2147483647,\"Gems\":-1}\n"},
      {"JSON with the version",
       40,
       {.fields = fields({"Gems"}), .json = true, .version = true},
       "{\"account\":40,\"version\":\"" + version + "\",\"Gems\":-1}\n"},
      {"CSV with the version",
       40,
       {.fields = fields({"Gems"}), .csv = true, .version = true},
       "40," + version + ",-1\r\n"},
      {"the version first without the account",
       40,
       {.fields = fields({"Gems"}), .account = false, .version = true},
       version + "\t-1\n"},
      {"the plain list with the version",
       40,
       {.version = true},
       "40\t" + version + "\tMi\"re\\\\lle\\t\\x1b\\x7f\xff\x8e\t9\n"},
  };
  for (const auto& c : cases) {
    // The text already in `out` must survive, since callers build a whole list by appending to one
    // string.
    std::string out = "before";
    append_list_line(out, c.account, r, c.format);
    EXPECT_EQ(out, "before" + c.line) << c.what;
  }
}

TEST(Reports, TheCsvHeaderNamesTheVersionAfterTheAccount) {
  std::string out;
  // Both headers go into one string, which also shows that the second call appends and that
  // leaving out the account moves the version to the front.
  append_csv_header(out, {.fields = fields({"Gems", "Name"}), .csv = true, .version = true});
  append_csv_header(out,
                    {.fields = fields({"Gems"}), .csv = true, .account = false, .version = true});
  EXPECT_EQ(out, "account,version,Gems,Name\r\nversion,Gems\r\n");
}

// The version is the checksum of the 236 bytes: known values, and a
// change of any one byte changes it.
TEST(Reports, TheVersionOfARecordIsItsBytesChecksum) {
  PlayerRecord zero{};
  PlayerRecord counting{};
  for (std::size_t i = 0; i < kRecordSize; ++i) counting.bytes[i] = static_cast<std::uint8_t>(i);
  std::string out;
  append_record_version(out, zero);
  append_record_version(out, counting);
  // Two versions back to back, each a "v" and 16 lowercase hex digits, hence twice kVersionLength
  // below.
  EXPECT_EQ(out, "v1497419b26639bfdvfd032fd657234965");
  EXPECT_EQ(out.size(), 2 * kVersionLength);
  const PlayerRecord r = patterned_record(7);
  std::string own;
  append_record_version(own, r);
  EXPECT_EQ(read_version(own), record_checksum(r));
  // Each string breaks one rule: no leading v, one digit too many, a capital V, then a last digit
  // that is not hex or is uppercase. The last two keep the right length, so only the digit can be
  // the reason for refusal.
  for (const std::string& bad : {own.substr(1), own + "0", "V" + own.substr(1),
                                 own.substr(0, 16) + "g", own.substr(0, 16) + "A"}) {
    EXPECT_FALSE(read_version(bad)) << bad;
  }
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    // XOR with a nonzero mask always alters the byte: its lowest bit, its highest bit, or all
    // eight.
    for (const int flip : {0x01, 0x80, 0xFF}) {
      PlayerRecord changed = r;
      changed.bytes[i] = static_cast<std::uint8_t>(changed.bytes[i] ^ flip);
      EXPECT_NE(record_checksum(changed), record_checksum(r)) << "byte " << i;
    }
  }
}

TEST(Reports, EveryLineOfTheListIsOneAccountOfItsColumns) {
  const ListFormat formats[] = {{}, {.utf8 = true}, {fields({"Name", "WeaponName", "Gems"})}};
  for (const ListFormat& format : formats) {
    // The account column comes on top of the chosen fields, or of the two default ones: three
    // chosen fields make 4 columns and so 3 tabs.
    const std::size_t columns = 1 + (format.fields.empty() ? 2 : format.fields.size());
    std::string out;
    for (int b = 1; b <= 255; ++b) {
      // Tab, line feed and carriage return sit inside the name, so one left unescaped would add a
      // column or a line.
      PlayerRecord r =
          with_name(std::string("x") + static_cast<char>(b) + "\n\t\r" + static_cast<char>(b));
      const Field& weapon = field_named("WeaponName");
      r.bytes[weapon.pos] = 20;
      std::fill_n(r.bytes.begin() + weapon.pos + 1, 20, static_cast<std::uint8_t>(b));
      append_list_line(out, b, r, format);
    }
    std::istringstream lines(out);
    int account = 1;
    for (std::string line; std::getline(lines, line); ++account) {
      EXPECT_EQ(static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1, columns)
          << line;
      EXPECT_EQ(line.substr(0, line.find('\t')), std::to_string(account));
    }
    // `account` starts at 1 and grows once per line read, so 255 lines leave it at 256.
    EXPECT_EQ(account, 256);
  }
}

// The JSON lines as a JSON library reads them: every name's characters,
// every byte 0x01-0xFF among them, and every key in the export's order.
TEST(Reports, JsonLinesReadAsTheirRecords) {
  const std::string python = "/usr/bin/python3";
  if (!exists(python)) GTEST_SKIP() << "python3 is missing: its JSON reader checks the lines";
  std::string lines;
  std::string expected;
  const ListFormat all = {.fields = fields_named("all", nullptr), .json = true};
  for (int b = 1; b <= 255; ++b) {
    // A quote follows the tested byte, so for b = 0x5c the JSON must keep a backslash and a quote
    // apart.
    const std::string chars = std::string("<") + static_cast<char>(b) + "\">";
    PlayerRecord r = with_name(chars, chars.size(), static_cast<std::uint16_t>(b));
    append_list_line(lines, b, r, all);
    // What the reader should find: the account, then each key and value,
    // the texts as the code page's characters.
    expected += std::to_string(b);
    for (const Field& f : player_fields) {
      std::string value = export_value(f, r);
      if (f.kind == FieldKind::text) {
        const std::uint8_t* p = &r.bytes[f.pos];
        // Patterned text fields may hold any length byte, so it is capped at the capacity before
        // the text is cut at its first zero.
        std::string text(reinterpret_cast<const char*>(p + 1),
                         std::min<std::size_t>(p[0], f.capacity));
        text = text.substr(0, text.find('\0'));
        value.clear();
        // Texts are compared as decimal codes, "AB" as "65.66.", so that spaces or line feeds in
        // them cannot be mistaken for the separators of the expected output.
        for (const char c : text) value += std::to_string(static_cast<unsigned char>(c)) + ".";
      }
      expected += " " + std::string(f.key) + "=" + value;
    }
    expected += "\n";
  }
  // The script takes out the account and prints the other keys in the order they were read, so key
  // order is checked too. [:-1] drops the empty piece after the last line feed.
  const RunResult r =
      run_program(python,
                  {"-c",
                   "import json, sys\n"
                   "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
                   "    o = json.loads(line)\n"
                   "    out = [str(o.pop('account'))]\n"
                   "    for k, v in o.items():\n"
                   "        if isinstance(v, str):\n"
                   "            v = ''.join('%d.' % b for b in v.encode('cp437'))\n"
                   "        out.append('%s=%s' % (k, v))\n"
                   "    print(' '.join(out))\n"},
                  ".", lines);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

// Keys match in any case but must be whole and without extra spaces. One bad item empties the
// entire result, and an empty item reports an empty name.
TEST(Reports, FieldsNamed) {
  std::vector<const Field*> every;
  for (const Field& f : player_fields) every.push_back(&f);
  std::vector<const Field*> gems_then_every = fields({"Gems"});
  gems_then_every.insert(gems_then_every.end(), every.begin(), every.end());
  const struct {
    const char* list;
    std::vector<const Field*> fields;
    std::string unknown;
  } cases[] = {
      {"Name", fields({"Name"}), ""},
      {"name,LEVEL,goldinbank", fields({"Name", "Level", "GoldInBank"}), ""},
      {"Level,Name,Level", fields({"Level", "Name", "Level"}), ""},
      {"RealName", fields({"RealName"}), ""},
      {"all", every, ""},
      {"ALL", every, ""},
      {"Gems,all", gems_then_every, ""},
      {"Gold", {}, "Gold"},
      {"Name,Bogus,Level", {}, "Bogus"},
      {"Account", {}, "Account"},
      {"Name ", {}, "Name "},
      {"Name,,Level", {}, ""},
      {"Name,", {}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    std::string unknown = "unset";
    EXPECT_EQ(fields_named(c.list, &unknown), c.fields) << c.list;
    // On success the `unknown` string must stay untouched, which the "unset" put there beforehand
    // reveals.
    EXPECT_EQ(unknown, c.fields.empty() ? c.unknown : "unset") << c.list;
  }
  EXPECT_EQ(every.size(), 45u);
}

}  // namespace

namespace {

// The command line's escapes are the ones the list and JSON write, and
// nothing else: a backslash that begins none is itself.
TEST(Reports, TheCommandLinesEscapesAreThoseTheOutputWrites) {
  // Only the exact spelling the writers use is decoded: \x1b is, \x1B is not, and \x41 stays as
  // typed because A is written plainly.
  const struct {
    std::string typed, bytes;
  } cases[] = {
      {"Bob", "Bob"},
      {"Dr\\Who", "Dr\\Who"},
      {"Dr\\\\Who", "Dr\\Who"},
      {"a\\tb\\nc\\rd", "a\tb\nc\rd"},
      {"\\x01\\x1b\\x7f", "\x01\x1b\x7f"},
      {"\\u0001\\u001b\\u007f\\b\\f\\\"", "\x01\x1b\x7f\b\f\""},
      // Forms the writers never write.
      {"\\x41\\x0a\\x00\\x80\\x1B\\x1", "\\x41\\x0a\\x00\\x80\\x1B\\x1"},
      {"\\u0041\\u000a\\u0008\\u00e9\\u1234", "\\u0041\\u000a\\u0008\\u00e9\\u1234"},
      {"\\a\\e\\0\\/", "\\a\\e\\0\\/"},
      {"end\\", "end\\"},
      {"\\\\n", "\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescaped_text(c.typed), c.bytes) << c.typed;
}

// Every byte from 0x01 to 0xFF, shown by the list (either encoding) or as
// JSON, comes back as itself.
TEST(Reports, EveryShownByteMeansItself) {
  PlayerRecord record;
  for (int b = 1; b <= 0xFF; ++b) {
    // A real backslash and the letter n follow the byte; they must come back as two characters,
    // not as a line feed.
    const std::string bytes = "<" + std::string(1, static_cast<char>(b)) + "\\n>";
    EXPECT_EQ(unescaped_text(shown_text(bytes, false)), bytes) << b;
    EXPECT_EQ(utf8_to_cp437(unescaped_text(shown_text(bytes, true)), nullptr), bytes) << b;
    // Fills the name directly, relying on its length byte being the first byte of the record.
    record.bytes[0] = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), record.bytes.begin() + 1);
    std::string line;
    append_list_line(line, 0, record, {.fields = {&field_named("Name")}, .json = true});
    // Skips the 8 characters of "Name":" to reach the start of the value.
    const std::size_t from = line.find("\"Name\":\"") + 8;
    const std::string json = line.substr(from, line.size() - from - 3);  // before "}\n
    EXPECT_EQ(utf8_to_cp437(unescaped_text(json), nullptr), bytes) << line;
  }
}

}  // namespace
