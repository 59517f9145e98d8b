/*
 * Feeds JSON objects and CSV tables to read_import as text and compares the rows it hands back, or
 * its error, with the expected ones. A helper turns each callback into a line of text and a thrown
 * Failure into "refused: " and its message, so one string stands for either outcome. Both tests
 * are tables run through that helper, and the text alone decides which format is read. The line
 * numbers are part of what is checked.
 */
#include "text/import_reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <span>
#include <string>

#include "util/failure.h"

namespace {

// What read_import makes of `text`: the rows as "line: key=text ..." each,
// or "refused: " and the error.
std::string read(const std::string& text) {
  std::string out;
  // Declared outside the call so that decoded strings outlive the callbacks. A deque grows at its
  // back without moving the strings already in it, so views of them stay valid.
  std::deque<std::string> decoded;
  try {
    read_import(text, "in", decoded, [&out](std::size_t line, std::span<const ImportCell> cells) {
      out += std::to_string(line) + ":";
      for (const ImportCell& cell : cells)
        out.append(" ").append(cell.key).append("=").append(cell.text);
      out += "\n";
    });
  } catch (const Failure& failure) {
    // Rows collected before the failure are dropped, so a good first object followed by a null in
    // the second gives the refusal alone.
    return std::string("refused: ") + failure.what();
  }
  return out;
}

TEST(ImportReader, JsonObjects) {
  const struct {
    const char* what;
    // A raw literal passes its backslashes to the reader, while an ordinary one has the compiler
    // resolve them first. The surrogates d83d and de00 join as 0x10000 + 0x3d * 0x400 + 0x200,
    // which is U+1F600.
    std::string text;
    std::string rows;
  } cases[] = {
      {"nothing", "", ""},
      {"white space alone", " \r\n\t\n", ""},
      {"lines as --json writes them",
       "{\"account\":3,\"Name\":\"Bob\",\"Level\":9}\n{\"account\":4,\"Name\":\"Ann\",\"Level\":-1}"
       "\n",
       "1: account=3 Name=Bob Level=9\n2: account=4 Name=Ann Level=-1\n"},
      {"CR LF, a UTF-8 mark, no last line end", "\xEF\xBB\xBF{\"account\":3}\r\n{\"account\":4}",
       "1: account=3\n2: account=4\n"},
      {"an object over several lines, as jq writes without -c",
       "{\n  \"account\": 3,\n  \"Level\": 10\n}\n\n{ \"account\" : 4 }\n",
       "1: account=3 Level=10\n6: account=4\n"},
      {"objects on one line", "{\"a\":1}{\"b\":2} {\"c\":3}", "1: a=1\n1: b=2\n1: c=3\n"},
      {"an empty object", "{}\n", "1:\n"},
      {"the escapes of a string",
       R"({"N":"q\" b\\ s\/ \b\f\n\r\t \u001b \u00e9 \u2591 \ud83d\ude00"})",
       "1: N=q\" b\\ s/ \b\f\n\r\t \x1b \u00e9 \u2591 \U0001F600\n"},
      {"UTF-8 as it is", "{\"N\":\"\u00c4\u2592\"}", "1: N=\u00c4\u2592\n"},
      {"an escaped key", R"({"Le\u0076el":5})", "1: Level=5\n"},
      {"numbers as written", R"({"a":0,"b":-0,"c":12.5,"d":1e3,"e":-2E-2,"f":99999999999})",
       "1: a=0 b=-0 c=12.5 d=1e3 e=-2E-2 f=99999999999\n"},
      {"a number in a string", R"({"Level":"12"})", "1: Level=12\n"},
      {"true", R"({"a":true})", "refused: in:1: the value of \"a\": must be a string or a number"},
      {"null", "{\"a\":1}\n{\"b\":null}",
       "refused: in:2: the value of \"b\": must be a string or a number"},
      {"an array", R"({"a":[1]})",
       "refused: in:1: the value of \"a\": must be a string or a number"},
      {"an object inside", R"({"a":{}})",
       "refused: in:1: the value of \"a\": must be a string or a number"},
      {"a member named twice, for the caller to judge", R"({"a":1,"a":2})", "1: a=1 a=2\n"},
      {"a key without quotes", "{a:1}", "refused: in:1: expected a member's name in double quotes"},
      {"no colon", R"({"a" 1})", "refused: in:1: expected ':' after a member's name"},
      {"a trailing comma", R"({"a":1,})",
       "refused: in:1: expected a member's name in double quotes"},
      {"no comma", R"({"a":1 "b":2})", "refused: in:1: expected ',' or '}' after a member"},
      {"not closed", "{\"a\":1\n", "refused: in:2: expected ',' or '}' after a member"},
      {"a string not closed", "{\"a\":\"x}", "refused: in:1: a string that is not closed"},
      {"a raw tab in a string", "{\"a\":\"x\ty\"}",
       "refused: in:1: a control byte inside a string"},
      {"a raw line end in a string", "{\"a\":\"x\ny\"}",
       "refused: in:1: a control byte inside a string"},
      {"an unknown escape", R"({"a":"\x41"})", "refused: in:1: an unknown escape \\x"},
      {"a short \\u", R"({"a":"\u12"})", "refused: in:1: \\u needs four hexadecimal digits"},
      {"a lone high surrogate", R"({"a":"\ud83d"})",
       "refused: in:1: a \\u escape of a lone high surrogate"},
      {"a lone low surrogate", R"({"a":"\ude00"})",
       "refused: in:1: a \\u escape of a lone low surrogate"},
      {"a leading zero", R"({"a":012})",
       "refused: in:1: a number that is not written as JSON writes one"},
      {"a bare minus", R"({"a":-})",
       "refused: in:1: a number that is not written as JSON writes one"},
      {"a point without digits", R"({"a":1.})",
       "refused: in:1: a number that is not written as JSON writes one"},
      {"a plus", R"({"a":+1})", "refused: in:1: the value of \"a\": must be a string or a number"},
      {"text after an object", "{\"a\":1}\n, {\"b\":2}", "refused: in:2: expected an object, '{'"},
      {"an array of objects", "\n [{\"a\":1}]",
       "refused: in:2: a JSON array; --import reads objects one after another, as jq -c "
       "'.[]' writes them"},
  };
  // The case's name goes into the failure message, as the rows of a table share this one line.
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.rows) << c.what;
}

TEST(ImportReader, CsvRows) {
  const struct {
    const char* what;
    std::string text;
    // Nothing is trimmed, so " Name" keeps its space as a key. A quote opens a quoted field only
    // at the field's start, where a doubled one stands for a single quote; further in, as in a"b,
    // it is plain text.
    std::string rows;
  } cases[] = {
      {"the header alone", "account,Name,Level\r\n", ""},
      {"rows as --csv writes them", "account,Name,Level\r\n3,Bob,9\r\n4,\"A,\"\"b\"\"\",-1\r\n",
       "2: account=3 Name=Bob Level=9\n3: account=4 Name=A,\"b\" Level=-1\n"},
      {"LF line ends, no last one", "account,Level\n3,9\n4,8",
       "2: account=3 Level=9\n3: account=4 Level=8\n"},
      {"a spreadsheet's: UTF-8 mark, CR LF, every field quoted",
       "\xEF\xBB\xBF\"account\",\"Name\"\r\n\"3\",\"B\u00f6b\"\r\n",
       "2: account=3 Name=B\u00f6b\n"},
      {"line ends inside quotes", "account,Name\r\n3,\"a\r\nb\nc\"\r\n4,d\r\n",
       "2: account=3 Name=a\r\nb\nc\n5: account=4 Name=d\n"},
      {"empty fields", "account,Name,Level\r\n3,,\r\n", "2: account=3 Name= Level=\n"},
      {"an empty quoted field", "account,Name\r\n3,\"\"\r\n", "2: account=3 Name=\n"},
      {"blank lines and empty rows passed over", "\r\naccount,Level\r\n\r\n3,9\r\n,\r\n\r\n",
       "4: account=3 Level=9\n"},
      {"a lone CR inside a field", "account,Name\r\n3,a\rb\r\n", "2: account=3 Name=a\rb\n"},
      {"a quote inside an unquoted field", "account,Name\r\n3,a\"b\r\n",
       "2: account=3 Name=a\"b\n"},
      {"spaces kept", "account, Name\r\n3, Bob \r\n", "2: account=3  Name= Bob \n"},
      {"a field too many", "account,Level\r\n3,9,1\r\n",
       "refused: in:2: 3 fields, but the header row has 2"},
      {"a field too few", "account,Level\r\n3,9\r\n4\r\n",
       "refused: in:3: 1 fields, but the header row has 2"},
      {"a quote not closed", "account,Name\r\n3,\"Bob\r\n",
       "refused: in:2: a quoted field that is not closed"},
      {"text behind a closing quote", "account,Name\r\n3,\"Bob\"x\r\n",
       "refused: in:2: a closing quote followed by more than a comma or a line end"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.rows) << c.what;
}

}  // namespace
