/*
 * Builds a report as text and hands it on in chunks. Sums are taken first, over every account;
 * then the rows are ordered and cut, and each one left becomes a line in a shared buffer, flushed
 * as it fills. The sum line comes last.
 */
#include "text/report_lines.h"

#include <algorithm>

#include "text/field_value.h"

namespace {

// Output gathered before each write.
constexpr std::size_t kChunkBytes = 64 * 1024;

void add_once(std::vector<const Field*>& fields, const std::vector<const Field*>& more) {
  for (const Field* f : more) {
    // Repeats within `more` are dropped too; a field both shown and sorted by keeps its first
    // place.
    if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
  }
}

}  // namespace

std::vector<const Field*> report_fields(const ListReport& report) {
  std::vector<const Field*> fields;
  add_once(fields, report.line ? template_fields(*report.line) : listed_fields(report.format));
  add_once(fields, report.order.keys);
  add_once(fields, report.sums);
  return fields;
}

void append_sum_line(std::string& out, const std::vector<const Field*>& keys,
                     const std::vector<std::int64_t>& sums, const ListFormat& format) {
  if (format.json) {
    out += "{\"sum\":{";
    for (std::size_t k = 0; k < keys.size(); ++k) {
      out.append(k == 0 ? "\"" : ",\"").append(keys[k]->key).append("\":");
      append_number(out, sums[k]);
    }
    out += "}}\n";
    return;
  }
  const char separator = format.csv ? ',' : '\t';
  out += "sum";
  for (std::size_t k = 0; k < keys.size(); ++k) {
    out.append(1, separator).append(keys[k]->key).append(1, separator);
    append_number(out, sums[k]);
  }
  out += format.csv ? "\r\n" : "\n";
}

void write_report(const ListReport& report, std::span<const std::int64_t> accounts,
                  const RowRecord& record, const std::function<void(std::string_view)>& print) {
  std::string out;
  append_list_head(out, report.format);
  std::vector<std::int64_t> sums(report.sums.size(), 0);
  if (!report.sums.empty()) {
    // A limit cuts lines, not sums: for levels 5, 7 and 9 with a limit of 1, the sum is still 21.
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      const PlayerRecord& r = record(i);
      for (std::size_t k = 0; k < sums.size(); ++k) sums[k] += number_value(*report.sums[k], r);
    }
  }
  for (const std::size_t row : ordered_rows(accounts.size(), record, report.order)) {
    if (report.line) {
      append_template_line(out, accounts[row], record(row), *report.line, report.format.utf8);
    } else {
      append_list_line(out, accounts[row], record(row), report.format);
    }
    // Tested after a whole line, so a chunk can pass the bound but never splits a line. The view
    // given to `print` holds only until the clear.
    if (out.size() >= kChunkBytes) {
      print(out);
      out.clear();
    }
  }
  if (!report.sums.empty()) append_sum_line(out, report.sums, sums, report.format);
  // Runs even when the buffer is empty, so `print` is called at least once.
  print(out);
}
