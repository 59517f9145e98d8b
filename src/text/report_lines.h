// A report of --list and --get made whole: the rows in their order and cut
// to --limit, each as the list's line or --format's, and --sum's line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/player_record.h"
#include "text/line_template.h"
#include "text/report_order.h"
#include "text/reports.h"

struct ListReport {
  ListFormat format;
  ReportOrder order = {};
  std::optional<LineTemplate> line = {};  // --format: each line in this form
  std::vector<const Field*> sums = {};    // --sum: the numbers added up, in order
};

// The fields that the report reads of a record: those its lines show, its
// sort keys and its sums, each once.
std::vector<const Field*> report_fields(const ListReport& report);

// The report of the rows, given in account order (accounts[i] is row i's):
// the list's head (append_list_head), the line of each row that the order shows, then, with
// --sum, the sums of every row, as one line. The text goes to `print` a
// chunk of bounded size at a time.
void write_report(const ListReport& report, std::span<const std::int64_t> accounts,
                  const RowRecord& record, const std::function<void(std::string_view)>& print);

// The line of --sum's sums: "sum" then each key and its sum, separated as
// the list's values are (tabs; commas, ending in CR LF, for CSV); under
// JSON {"sum":{"Key":N,...}}.
void append_sum_line(std::string& out, const std::vector<const Field*>& keys,
                     const std::vector<std::int64_t>& sums, const ListFormat& format);
