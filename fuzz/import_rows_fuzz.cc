// The reading of --import's JSON Lines and CSV: any bytes at all, read by
// read_import. Beside the sanitizers' own checks, what must hold for
// every input that it reads:
// - each row begins on a line of the input, the rows in order;
// - the rows written again, as JSON objects or as CSV with every field
//   quoted, read back to the same keys and values.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/import_reader.h"
#include "util/failure.h"

namespace {

struct Cell {
  std::string key;
  std::string text;
  bool operator==(const Cell&) const = default;
};

struct Row {
  std::size_t line = 0;
  std::vector<Cell> cells;
};

// The rows of `text` as read_import hands them out, copied.
std::vector<Row> rows_of(std::string_view text, const std::string& name) {
  std::vector<Row> rows;
  std::deque<std::string> decoded;
  read_import(text, name, decoded, [&rows](std::size_t line, std::span<const ImportCell> cells) {
    Row& row = rows.emplace_back();
    row.line = line;
    for (const ImportCell& c : cells)
      row.cells.push_back({std::string(c.key), std::string(c.text)});
  });
  return rows;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "import rows fuzz: %s\n", what);
  std::abort();
}

void append_json_string(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void append_csv_field(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string as_json(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& row : rows) {
    out += '{';
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      if (i > 0) out += ',';
      append_json_string(out, row.cells[i].key);
      out += ':';
      append_json_string(out, row.cells[i].text);
    }
    out += "}\n";
  }
  return out;
}

std::string as_csv(const std::vector<Row>& rows) {
  std::string out;
  const auto line = [&out](const std::vector<Cell>& cells, bool keys) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += ',';
      append_csv_field(out, keys ? cells[i].key : cells[i].text);
    }
    out += "\r\n";
  };
  line(rows.front().cells, true);
  for (const Row& row : rows) line(row.cells, false);
  return out;
}

bool same_cells(const std::vector<Row>& a, const std::vector<Row>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t r = 0; r < a.size(); ++r) {
    if (a[r].cells != b[r].cells) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<Row> rows;
  try {
    rows = rows_of(text, "fuzz");
  } catch (const Failure&) {
    return 0;
  }
  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  std::size_t last = 1;
  for (const Row& row : rows) {
    if (row.line < last || row.line > lines)
      fail("a row's line is out of order or beyond the text");
    last = row.line;
  }
  if (rows.empty()) return 0;
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  const bool json = first != std::string_view::npos && body[first] == '{';
  if (!json) {
    for (const Row& row : rows) {
      if (row.cells.size() != rows.front().cells.size()) fail("a CSV row of another length");
    }
  }
  try {
    if (!same_cells(rows, rows_of(json ? as_json(rows) : as_csv(rows), "again"))) {
      fail("the rows written again read back otherwise");
    }
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    fail("the rows written again are refused");
  }
  return 0;
}
