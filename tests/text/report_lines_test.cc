// The reports of --list and --get made whole: the order of --sort, --desc
// and --limit, --format's lines and --sum's, as tables over a few records.

#include "text/report_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/records.h"

namespace {

using testing_support::patterned_record;

// A record of the name and the two numbers.
PlayerRecord player(const std::string& name, std::int64_t level, std::int64_t gold) {
  // Adding 100 keeps the seed positive for the level of -2. Records of one level get the same
  // pattern in the fields that are not set here.
  PlayerRecord r = patterned_record(static_cast<std::uint16_t>(level + 100));
  const Field& n = field_named("Name");
  // The name is stored as a length byte followed by its characters. It must not be longer than the
  // field's capacity, as the copy below doesn't check.
  r.bytes[n.pos] = static_cast<std::uint8_t>(name.size());
  // Clears the pattern's bytes over the whole capacity, and has to come before the copy, which it
  // would otherwise wipe out.
  std::fill_n(r.bytes.begin() + n.pos + 1, n.capacity, 0);
  std::copy(name.begin(), name.end(), r.bytes.begin() + n.pos + 1);
  store_le(&r.bytes[field_named("Level").pos], 2, static_cast<std::uint16_t>(level));
  store_le(&r.bytes[field_named("GoldInBank").pos], 4, static_cast<std::uint32_t>(gold));
  return r;
}

std::vector<const Field*> keys(const std::string& list) {
  std::string unknown;
  return fields_named(list, &unknown);
}

// The report of the records, accounts 10, 11, ... in order.
std::string report_of(const std::vector<PlayerRecord>& records, const ListReport& report) {
  // Starting at 10 gives the few players accounts of two digits each, which SortDescAndLimit
  // relies on when it cuts the account from a line.
  std::vector<std::int64_t> accounts;
  for (std::size_t i = 0; i < records.size(); ++i)
    accounts.push_back(10 + static_cast<std::int64_t>(i));
  std::string out;
  write_report(
      report, accounts, [&records](std::size_t i) -> const PlayerRecord& { return records[i]; },
      [&out](std::string_view chunk) { out += chunk; });
  return out;
}

// Ä (0x8E) and ä (0x84) are one letter to the sort, as to @NAME.
const std::vector<PlayerRecord> kPlayers = {
    player("\x84nne", 3, 500), player("bob", 7, 2147483647), player("\x8enne", 3, 0),
    player("Zed", -2, 500),    player("Al", 7, 2000000000),
};

// The first key decides and later ones break its ties; what is still equal stays in account order,
// even when descending. For "Level,GoldInBank" descending, 11 and 14 share level 7, and 11 comes
// first with more gold.
TEST(ReportLines, SortDescAndLimit) {
  const ListFormat plain{keys("Name,Level,GoldInBank")};
  const struct {
    std::string sort;
    bool descending;
    // No value means no limit, 0 prints no line, and 99 prints all five. The cut comes after the
    // sort.
    std::optional<std::int64_t> limit;
    std::string accounts;  // the order of the lines, by account
  } cases[] = {
      {"", false, std::nullopt, "10 11 12 13 14"},
      {"", false, 2, "10 11"},
      {"", true, 2, "14 13"},  // --desc without --sort: the accounts from the highest
      {"Level", false, std::nullopt, "13 10 12 11 14"},
      {"Level", true, std::nullopt, "11 14 10 12 13"},  // ties keep account order
      {"level", true, 3, "11 14 10"},
      {"Level", false, 0, ""},
      {"Level", false, 99, "13 10 12 11 14"},
      {"GoldInBank", true, 1, "11"},
      {"Name", false, std::nullopt, "14 11 13 10 12"},  // Ä and ä tie: account order
      {"Name", true, std::nullopt, "10 12 13 11 14"},
      {"Level,Name", false, std::nullopt, "13 10 12 14 11"},
      {"Level,GoldInBank", true, std::nullopt, "11 14 10 12 13"},
      {"GoldInBank,Level", false, 3, "12 13 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sort + (c.descending ? " desc" : "") +
                 (c.limit ? " limit " + std::to_string(*c.limit) : ""));
    ListReport report{
        plain,
        {c.sort.empty() ? std::vector<const Field*>{} : keys(c.sort), c.descending, c.limit}};
    const std::string out = report_of(kPlayers, report);
    std::string accounts;
    // Each line has to end in a line feed. If none were found, npos + 1 would wrap to 0 and the
    // loop would start over.
    for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
      if (!accounts.empty()) accounts += ' ';
      accounts += out.substr(at, 2);
    }
    EXPECT_EQ(accounts, c.accounts);
  }
}

// A key matches in any letter case, and "account" is accepted beside the record's fields. A line
// end is added unless the template ends in its own.
TEST(ReportLines, Templates) {
  const PlayerRecord& anne = kPlayers[0];
  const struct {
    std::string text;
    // When set, the name's CP437 bytes come out as UTF-8: 0x84 becomes the two bytes of ä.
    bool utf8;
    std::string line;
  } cases[] = {
      {"{Name} is level {Level}", false, "\x84nne is level 3\n"},
      {"{account}:{name}", true, "10:änne\n"},
      {"{ACCOUNT}\\t{GoldInBank}\\n", false, "10\t500\n"},  // ends in its own line end
      {"{Name}\\n{Level}", false, "\x84nne\n3\n"},
      {"\\{Name} {Name}", false, "{Name} \x84nne\n"},
      {"\\\\{Level}", false, "\\3\n"},
      {"a } b", false, "a } b\n"},
      {"", false, "\n"},
      {"\\x41\\q", false, "\\x41\\q\n"},  // only the escapes that the list writes
      {"{Level}{Level}", false, "33\n"},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto line = parse_template(c.text, &why);
    ASSERT_TRUE(line) << c.text << ": " << why;
    std::string out;
    append_template_line(out, 10, anne, *line, c.utf8);
    EXPECT_EQ(out, c.line) << c.text;
  }
  const struct {
    std::string text;
    std::string why;
  } faults[] = {
      {"{Nmae}", "{Nmae}: unknown key; did you mean Name?"},
      {"{Name} {Zzyzx}", "{Zzyzx}: unknown key"},
      {"{}", "{}: unknown key"},
      {"{Name", "a '{' without its '}'; \\{ is a brace"},
      {"{Name} {", "a '{' without its '}'; \\{ is a brace"},
  };
  for (const auto& f : faults) {
    std::string why;
    EXPECT_FALSE(parse_template(f.text, &why)) << f.text;
    EXPECT_EQ(why, f.why) << f.text;
  }
  std::string why;
  // Each record field is listed once, in the order of first use and whatever its case. The account
  // is left out because it isn't stored in the record.
  EXPECT_EQ(template_fields(*parse_template("{Level}{Name}{level}{account}", &why)),
            keys("Level,Name"));
}

// The five golds add up to 4147484647, and the levels 3, 7, 3, -2 and 7 to 18, whether two lines
// are printed or none. The sums follow the order of their own keys, not the format's.
TEST(ReportLines, SumsOfEveryRowWhateverTheLimit) {
  const auto sums = keys("GoldInBank,Level");
  const struct {
    const char* what;
    const char* fields;  // the format's keys
    bool json;
    bool csv;
    std::optional<std::int64_t> limit;
    std::string out;
  } cases[] = {
      {"plain", "Level", false, false, 2, "10\t3\n11\t7\nsum\tGoldInBank\t4147484647\tLevel\t18\n"},
      {"alone", "Level", false, false, 0, "sum\tGoldInBank\t4147484647\tLevel\t18\n"},
      {"JSON", "", true, false, 0, "{\"sum\":{\"GoldInBank\":4147484647,\"Level\":18}}\n"},
      {"CSV", "Level", false, true, 1,
       "account,Level\r\n10,3\r\nsum,GoldInBank,4147484647,Level,18\r\n"},
  };
  for (const auto& c : cases) {
    ListFormat format;
    // An empty list leaves the format's default fields in place.
    if (*c.fields) format.fields = keys(c.fields);
    format.json = c.json;
    format.csv = c.csv;
    ListReport report{format};
    report.order.limit = c.limit;
    report.sums = sums;
    EXPECT_EQ(report_of(kPlayers, report), c.out) << c.what;
  }
  // With no records the sum line is still written, with zeros.
  ListReport none;
  none.sums = sums;
  EXPECT_EQ(report_of({}, none), "sum\tGoldInBank\t0\tLevel\t0\n");
  // 32768 accounts of the largest gold add up beyond 32 bits, exactly.
  const std::vector<PlayerRecord> rich(32768, player("x", 1, 2147483647));
  ListReport gold;
  gold.order.limit = 0;
  gold.sums = keys("GoldInBank");
  // 32768 * 2147483647 is 2^46 - 32768, or 70368744144896.
  EXPECT_EQ(report_of(rich, gold), "sum\tGoldInBank\t70368744144896\n");
}

// The fields come in the order of format, sort keys and sums, without repeats. Name is in both the
// default format and the sort, so it appears once.
TEST(ReportLines, FieldsReadOfARecord) {
  ListReport report{ListFormat{}, {keys("GoldInBank,Name"), false, 1}, std::nullopt, keys("Gems")};
  EXPECT_EQ(report_fields(report), keys("Name,Level,GoldInBank,Gems"));
  std::string why;
  // A template takes the place of the format's fields: Level drops out, while Name stays because
  // the sort still needs it.
  report.line = parse_template("{Experience}", &why);
  EXPECT_EQ(report_fields(report), keys("Experience,GoldInBank,Name,Gems"));
}

}  // namespace
