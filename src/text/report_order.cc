#include "text/report_order.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>

#include "text/cp437.h"
#include "text/reports.h"

namespace {

// A text as the sort compares it: each byte as its capital.
std::string sort_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(cp437_capital(static_cast<unsigned char>(c)));
  return out;
}

// The values of one sort key, a row at a time.
struct KeyColumn {
  bool text = false;
  std::vector<std::int64_t> numbers;
  std::vector<std::string> texts;

  int compare(std::size_t a, std::size_t b) const {
    if (text) return texts[a].compare(texts[b]);
    return numbers[a] < numbers[b] ? -1 : numbers[a] > numbers[b] ? 1 : 0;
  }
};

}  // namespace

std::vector<std::size_t> ordered_rows(std::size_t count, const RowRecord& record,
                                      const ReportOrder& order) {
  std::vector<std::size_t> rows(count);
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  const std::size_t shown =
      order.limit ? std::min(count, static_cast<std::size_t>(*order.limit)) : count;
  if (order.keys.empty()) {
    if (order.descending) std::reverse(rows.begin(), rows.end());
    rows.resize(shown);
    return rows;
  }
  // Each key's value is taken once a row, not once a comparison.
  std::vector<KeyColumn> columns(order.keys.size());
  for (std::size_t k = 0; k < order.keys.size(); ++k) {
    columns[k].text = order.keys[k]->kind == FieldKind::text;
    (columns[k].text ? columns[k].texts.reserve(count) : columns[k].numbers.reserve(count));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const PlayerRecord& r = record(i);
    for (std::size_t k = 0; k < order.keys.size(); ++k) {
      const Field& f = *order.keys[k];
      if (columns[k].text) {
        columns[k].texts.push_back(sort_text(stored_text(f, r)));
      } else {
        columns[k].numbers.push_back(number_value(f, r));
      }
    }
  }
  // The row's place breaks every tie: the order is total, and a partial
  // sort of the first lines gives what a stable sort of all would.
  const auto before = [&columns, &order](std::size_t a, std::size_t b) {
    for (const KeyColumn& column : columns) {
      const int c = column.compare(a, b);
      if (c != 0) return order.descending ? c > 0 : c < 0;
    }
    return a < b;
  };
  if (shown < count) {
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown), rows.end(),
                      before);
  } else {
    std::sort(rows.begin(), rows.end(), before);
  }
  rows.resize(shown);
  return rows;
}
