// The order of the lines of --list and --get: --sort's keys, --desc and
// --limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "record/player_record.h"

struct ReportOrder {
  std::vector<const Field*> keys = {};  // --sort: empty keeps the accounts' order
  bool descending = false;              // --desc: every key (or the account) from the highest
  std::optional<std::int64_t> limit;    // --limit: the most lines shown
};

// The record of row i of a report, the rows in account order. It may give
// the same object for every row: each is used before the next is asked.
using RowRecord = std::function<const PlayerRecord&(std::size_t)>;

// The rows 0 to count-1 in the order `order` asks, the first `limit` of
// them: numbers by value, texts as @NAME compares names (the code page's
// case pairs as one letter, then by byte), each key after the one before
// it; --desc turns each key's order round; rows that tie keep their order.
// Without keys the rows keep their order, which --desc turns round.
std::vector<std::size_t> ordered_rows(std::size_t count, const RowRecord& record,
                                      const ReportOrder& order);
