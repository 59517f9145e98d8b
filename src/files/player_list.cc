#include "files/player_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "files/player_store.h"
#include "platform/file.h"
#include "platform/streams.h"
#include "platform/system_failure.h"

namespace {

// Records read at a time: a few large reads rather than one per record.
constexpr std::int64_t kBlockRecords = 1024;

// Writes a chunk of the list to standard output, as every other line the
// program prints goes, and checks that it got there.
void print(std::string_view chunk) {
  check("standard output", platform::write_standard_output(chunk));
}

}  // namespace

void read_all_players(platform::System& system, const std::string& dir, LockPolicy& locks,
                      const std::function<void(std::int64_t, const PlayerRecord&)>& each) {
  PlayerStore store(system, dir, platform::File::Access::read, StoreUse::read, locks);
  const std::int64_t records = std::min(store.records(), kLastAccount + 1);
  store.lock(0, records, platform::RangeLock::shared, store.name());
  std::vector<PlayerRecord> block(static_cast<std::size_t>(kBlockRecords));
  for (std::int64_t first = 0; first < records; first += kBlockRecords) {
    const auto count = static_cast<std::size_t>(std::min(kBlockRecords, records - first));
    store.read(first, std::span(block).first(count));
    for (std::size_t i = 0; i < count; ++i) each(first + static_cast<std::int64_t>(i), block[i]);
  }
  store.close();
}

void list_players(platform::System& system, const std::string& dir, const ListReport& report,
                  LockPolicy& locks,
                  const std::function<bool(std::int64_t, const PlayerRecord&)>& selected) {
  // Of each record taken, only the bytes of the fields that the report
  // reads are kept (the whole record where its version is shown): a
  // fraction of the record for the plain list, so that the memory it
  // touches, and the time that takes, stay small.
  struct Span {
    std::size_t pos, width;
  };
  std::vector<Span> spans;
  if (report.format.version) {
    spans.push_back({0, kRecordSize});
  } else {
    for (const Field* f : report_fields(report)) spans.push_back({f->pos, f->width()});
  }
  std::size_t kept_width = 0;
  for (const Span& span : spans) kept_width += span.width;
  std::vector<std::int64_t> accounts;
  accounts.reserve(static_cast<std::size_t>(kLastAccount + 1));
  std::vector<std::uint8_t> kept;
  kept.reserve(static_cast<std::size_t>(kLastAccount + 1) * kept_width);
  read_all_players(system, dir, locks, [&](std::int64_t account, const PlayerRecord& record) {
    if (!selected(account, record)) return;
    accounts.push_back(account);
    for (const Span& span : spans) {
      const auto* from = record.bytes.data() + span.pos;
      kept.insert(kept.end(), from, from + span.width);
    }
  });

  // The lock is given back: the lines are made and printed, each row's
  // record made again, in one record, from the bytes kept of it.
  PlayerRecord record;
  const auto row = [&](std::size_t i) -> const PlayerRecord& {
    const std::uint8_t* next = kept.data() + i * kept_width;
    for (const Span& span : spans) {
      std::copy_n(next, span.width, record.bytes.begin() + span.pos);
      next += span.width;
    }
    return record;
  };
  write_report(report, accounts, row, print);
}
