// A run's one bound for its waits for others, across the text file's lock,
// the lock file, record locks and held files, counted from its first look:
// `--timeout N` bounds the whole run; without it the run's bound is 60 s,
// and each wait for another program's record lock or held file within it
// at most 10 s. Passed to every wait; nothing else keeps it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

inline constexpr std::int64_t kRunLimitMs = 60000;
inline constexpr int kHolderPatienceMs = 10000;
inline constexpr int kHolderPollMs = 10;

class Deadline {
 public:
  // 60 s for the run, 10 s for each wait for another program.
  Deadline() = default;
  // --timeout: `timeout_ms` for the whole run.
  explicit Deadline(std::optional<std::int64_t> timeout_ms) : timeout_ms_(timeout_ms) {}

  // The run's end on the clock that reads `now`, counted from the first
  // time any wait asks.
  std::int64_t end(std::int64_t now) const {
    if (end_ < 0) end_ = now + run_ms();
    return std::min(end_, cut_);
  }
  // When a wait for another program's range lock or held file, begun at
  // `now`, gives up.
  std::int64_t wait_end(std::int64_t now) const {
    const std::int64_t run = end(now);
    return timeout_ms_ ? run : std::min(run, now + kHolderPatienceMs);
  }
  // This deadline, ending no later than `until`.
  Deadline cut_at(std::int64_t until) const {
    Deadline cut = *this;
    cut.cut_ = std::min(cut_, until);
    return cut;
  }
  // The bounds, for messages: the run's, and a wait's for another program.
  std::int64_t run_ms() const { return timeout_ms_.value_or(kRunLimitMs); }
  std::int64_t wait_ms() const { return timeout_ms_.value_or(kHolderPatienceMs); }
  // How a wait for another program ended at its bound, in words.
  std::string gave_up() const {
    return timeout_ms_ == 0 ? "not waited for (--timeout 0)"
                            : "gave up after " + std::to_string(wait_ms() / 1000) + " s";
  }

 private:
  std::optional<std::int64_t> timeout_ms_;
  mutable std::int64_t end_ = -1;
  std::int64_t cut_ = INT64_MAX;
};

}  // namespace platform
