#include "jobs/transaction.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "files/player_edit.h"
#include "files/player_file.h"
#include "files/player_list.h"
#include "files/player_store.h"
#include "platform/streams.h"
#include "platform/system_failure.h"
#include "record/player_record.h"
#include "record/record_version.h"
#include "text/convert.h"
#include "text/field_value.h"
#include "text/reports.h"
#include "text/shell_words.h"
#include "util/decimal.h"
#include "util/failure.h"

namespace {

// "what" of a message about `line`: the line's place, then `what`.
std::string about(const EditLine& line, const std::string& what) {
  return line.place.empty() ? what : line.place + ": " + what;
}

// The value of an option on a line, from "--name=value" or the next word.
bool line_option(const std::vector<std::string>& words, std::size_t& at, std::string_view name,
                 std::string* value) {
  const std::string& word = words[at];
  if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
    *value = word.substr(name.size() + 1);
    return true;
  }
  if (word != name || at + 1 == words.size()) return false;
  *value = words[++at];
  return true;
}

EditLine parse_line(const std::vector<std::string>& words, std::string place) {
  EditLine line;
  line.place = std::move(place);
  const auto fail = [&line](const std::string& why) { throw Failure(line.place, why); };
  for (std::size_t at = 0; at < words.size(); ++at) {
    const std::string& word = words[at];
    std::string value;
    std::string why;
    if (line_option(words, at, "--set", &value)) {
      auto edit = parse_edit(value, &why);
      if (!edit) fail("--set '" + value + "': " + why);
      line.edits.push_back(std::move(*edit));
    } else if (line_option(words, at, "--where", &value) ||
               line_option(words, at, "--require", &value)) {
      const bool where = word.starts_with("--where");
      auto condition = parse_condition(value, &why);
      if (!condition) fail(std::string(where ? "--where '" : "--require '") + value + "': " + why);
      (where ? line.where : line.require).push_back(std::move(*condition));
    } else if (word.starts_with("-") && word.size() > 1) {
      fail("'" + word + "': a line holds --set EDIT, --where COND, --require COND and accounts");
    } else if (const auto choice = parse_account(word)) {
      line.accounts.push_back(*choice);
    } else {
      fail("account '" + word + "': must be N, N-M, all or @NAME, with N and M from 0 to 32767");
    }
  }
  if (line.edits.empty()) fail("no --set EDIT");
  if (line.accounts.empty()) fail("no ACCOUNT");
  return line;
}

// The edit that gives `v` to its field: into `edit`, whose strings keep
// their room from one value to the next. The edit's text shows the value
// as the list does, so that a control byte that the form carries is no
// byte typed by mistake.
void as_edit(const FieldValue& v, FieldEdit& edit) {
  edit.field = &v.field();
  edit.op = FieldEdit::Op::assign;
  edit.value.clear();
  v.append_text(edit.value);
  edit.text.assign(v.field().key).append("=");
  const bool plain = std::none_of(edit.value.begin(), edit.value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || c == '\\';
  });
  if (plain) {
    edit.text.append(edit.value);
  } else {
    edit.text.append(shown_text(edit.value, true));
  }
}

// Whether the field's bytes can hold `v` at all: a record may hold a
// number beyond the range that an edit keeps, or a name ending in a
// space, and a value refuses only where it is not the record's.
bool storable(const FieldValue& v) {
  const Field& f = v.field();
  if (f.kind == FieldKind::text) return v.bytes().size() <= f.capacity;
  const auto number = v.number();
  KeptRange range = kept_range(f);
  if (f.clamp == Clamp::int16) range.low = -32768;
  if (f.clamp == Clamp::int32) range.low = -2147483648LL;
  return number && range.low <= *number && *number <= range.high;
}

// Whether the record's field holds `v` already, as the list shows it.
bool holds_already(const FieldValue& v, const PlayerRecord& record) {
  const Field& f = v.field();
  if (f.kind != FieldKind::text) return v.number() == number_value(f, record);
  // Names are short: compared here rather than by a call.
  const std::string_view held = stored_text(f, record);
  const std::string_view given = v.bytes();
  if (held.size() != given.size()) return false;
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (held[i] != given[i]) return false;
  }
  return true;
}

// What a line's edits and values would refuse whatever the records hold.
std::vector<std::string> edit_faults(const std::vector<EditLine>& lines) {
  std::vector<std::string> faults;
  FieldEdit edit;
  for (const EditLine& line : lines) {
    for (const FieldEdit& e : line.edits) {
      const std::string fault = edit_fault(e);
      if (!fault.empty()) faults.push_back(about(line, e.text) + ": " + fault);
    }
    for (const FieldValue& v : line.values) {
      if (storable(v)) continue;
      as_edit(v, edit);
      const std::string fault = edit_fault(edit);
      if (!fault.empty()) faults.push_back(about(line, edit.text) + ": " + fault);
    }
  }
  return faults;
}

// The accounts whose result an edit held at its field's range, for each
// line and edit. A set: the store may show a record to the change twice.
using Held = std::vector<std::vector<std::set<std::int64_t>>>;

void tell_held(const std::vector<EditLine>& lines, const Held& held) {
  constexpr std::size_t kNamed = 5;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    for (std::size_t e = 0; e < lines[l].edits.size(); ++e) {
      const std::set<std::int64_t>& accounts = held[l][e];
      if (accounts.empty()) continue;
      const FieldEdit& edit = lines[l].edits[e];
      std::int64_t low = 0;
      std::int64_t high = 0;
      field_range(*edit.field, &low, &high);
      std::string message = about(lines[l], edit.text) + ": held at the field's range, " +
                            std::to_string(low) + " to " + std::to_string(high) + ", for " +
                            std::to_string(accounts.size()) +
                            (accounts.size() == 1 ? " account: " : " accounts: ");
      std::size_t named = 0;
      for (const std::int64_t a : accounts) {
        if (named == kNamed) {
          message += ", ...";
          break;
        }
        if (named++ > 0) message += ", ";
        message += std::to_string(a);
      }
      warn(message);
    }
  }
}

// Which lines take each account: those that name it by number or in a
// short range, found at once; the others (all, @NAME, long ranges) asked
// account by account, in line order with the first.
class LineIndex {
 public:
  explicit LineIndex(const std::vector<EditLine>& lines) : lines_(lines) {
    constexpr std::int64_t kShortRange = 64;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      bool general = false;
      for (const AccountChoice& c : lines[l].accounts) {
        if (c.all || !c.name.empty() || c.last - c.first >= kShortRange) {
          general = true;
          continue;
        }
        if (by_account_.size() <= static_cast<std::size_t>(c.last)) {
          by_account_.resize(static_cast<std::size_t>(c.last) + 1);
        }
        for (std::int64_t a = c.first; a <= c.last; ++a) {
          auto& taking = by_account_[static_cast<std::size_t>(a)];
          if (taking.empty() || taking.back() != l) taking.push_back(l);
        }
      }
      if (general) general_.push_back(l);
    }
  }

  // The lines that take `account`, whose record as read is `record`, in order.
  void taking(std::int64_t account, const PlayerRecord& record, std::vector<std::size_t>& out) {
    out.clear();
    static const std::vector<std::size_t> kNone;
    const auto a = static_cast<std::size_t>(account);
    const std::vector<std::size_t>& named = a < by_account_.size() ? by_account_[a] : kNone;
    auto n = named.begin();
    auto g = general_.begin();
    while (n != named.end() || g != general_.end()) {
      if (g == general_.end() || (n != named.end() && *n < *g)) {
        out.push_back(*n++);
      } else if (n != named.end() && *n == *g) {
        out.push_back(*n++);
        ++g;
      } else {
        if (takes_account(lines_[*g].accounts, account, record)) out.push_back(*g);
        ++g;
      }
    }
  }

 private:
  const std::vector<EditLine>& lines_;
  std::vector<std::vector<std::size_t>> by_account_;
  std::vector<std::size_t> general_;
};

// Which line names the account that the file does not hold: each line's
// numbers held against the file's records, its names looked up alone.
// Only on the way out of a run that changed nothing.
[[noreturn]] void name_the_line(platform::System& system, const std::string& dir,
                                const std::vector<EditLine>& lines, LockPolicy& locks,
                                const NoRecord& missing) {
  std::int64_t records = 0;
  std::string file;
  {
    PlayerStore store(system, dir, platform::File::Access::read, StoreUse::read, locks);
    records = std::min(store.records(), kLastAccount + 1);
    file = store.name();
    store.close();
  }  // its lock given back before a name's look takes it again
  for (const EditLine& line : lines) {
    try {
      std::int64_t first = 0;
      std::int64_t end = 0;
      numbered_span(line.accounts, records, file, &first, &end);
      if (needs_every_record(line.accounts)) read_chosen(system, dir, line.accounts, true, locks);
    } catch (const NoRecord& e) {
      throw Failure(line.place, e.lines().front() + "; nothing changed");
    }
  }
  throw missing;
}

// A record that no longer has the version a line was made from.
class StaleVersion : public Failure {
 public:
  StaleVersion(const EditLine& line, std::int64_t account)
      : Failure(line.place, "account " + std::to_string(account) +
                                " changed since its version was read; nothing changed") {}
};

// Which records no longer have their lines' versions: all of them named,
// from the records read again. Only on the way out of a run that changed
// nothing.
[[noreturn]] void name_the_changed(platform::System& system, const std::string& dir,
                                   const std::vector<EditLine>& lines,
                                   const std::vector<AccountChoice>& choices, LockPolicy& locks,
                                   const StaleVersion& first) {
  const ChosenRecords chosen = read_chosen(system, dir, choices, true, locks);
  LineIndex index(lines);
  std::vector<std::size_t> taking;
  std::vector<std::int64_t> changed;
  for (const std::int64_t account : chosen.accounts) {
    const PlayerRecord& record = chosen.records[static_cast<std::size_t>(account - chosen.first)];
    index.taking(account, record, taking);
    const bool stale = std::any_of(taking.begin(), taking.end(), [&](std::size_t l) {
      return !lines[l].version.empty() && !has_version(record, lines[l].version);
    });
    if (stale) changed.push_back(account);
  }
  if (changed.empty()) throw first;
  constexpr std::size_t kNamed = 10;
  std::string accounts;
  for (std::size_t i = 0; i < changed.size() && i < kNamed; ++i) {
    accounts += (i == 0 ? "" : ", ") + std::to_string(changed[i]);
  }
  if (changed.size() > kNamed) accounts += ", ...";
  throw Failure(chosen.file, std::to_string(changed.size()) +
                                 (changed.size() == 1 ? " record" : " records") +
                                 " changed since their version was read (" +
                                 (changed.size() == 1 ? "account " : "accounts ") + accounts +
                                 "); nothing changed (--force applies the edits all the same)");
}

}  // namespace

FieldValue::FieldValue(const Field& f, std::string_view value)
    : data_(value.data()),
      size_(static_cast<std::uint32_t>(value.size())),
      field_(static_cast<std::uint16_t>(&f - player_fields.data())) {
  if (f.kind == FieldKind::text) return;
  const SignedDigits number = read_signed_digits(value);
  if (number.digits == 0 || number.digits > 18 || number.end != value.size()) return;
  number_ = number.value;
  whole_ = true;
}

void FieldValue::append_text(std::string& out) const {
  if (whole_) {
    append_number(out, number_);
  } else {
    out.append(data_, size_);
  }
}

bool meets_all(const std::vector<Condition>& conditions, const PlayerRecord& record) {
  return std::all_of(conditions.begin(), conditions.end(), [&record](const Condition& c) {
    return condition_holds(c, record, same_name);
  });
}

std::vector<EditLine> parse_edit_lines(std::string_view text, const std::string& name) {
  std::vector<EditLine> lines;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string place = name + ":" + std::to_string(number);
    std::string why;
    const auto words = split_words(line, &why);
    if (!words) throw Failure(place, why);
    if (words->empty()) continue;
    lines.push_back(parse_line(*words, place));
  }
  return lines;
}

void run_edit_lines(platform::System& system, const std::string& dir,
                    const std::vector<EditLine>& lines, const EditOptions& options,
                    LockPolicy& locks) {
  if (const auto faults = edit_faults(lines); !faults.empty()) throw Faults(faults);
  std::vector<AccountChoice> choices;
  for (const EditLine& line : lines) {
    choices.insert(choices.end(), line.accounts.begin(), line.accounts.end());
  }
  Held held(lines.size());
  for (std::size_t l = 0; l < lines.size(); ++l) held[l].resize(lines[l].edits.size());

  // Each account as the lines take it, the record changing line by line.
  LineIndex index(lines);
  std::vector<std::size_t> taking;
  FieldEdit scratch;
  const auto change = [&](std::int64_t account, PlayerRecord& record) {
    if (lines.size() == 1) {
      taking.assign(1, 0);  // the one line takes every account chosen
    } else {
      index.taking(account, record, taking);
    }
    // Versions are those of the record as read, before any line changes it.
    if (!options.force) {
      for (const std::size_t l : taking) {
        const EditLine& line = lines[l];
        if (!line.version.empty() && !has_version(record, line.version)) {
          throw StaleVersion(line, account);
        }
      }
    }
    for (const std::size_t l : taking) {
      const EditLine& line = lines[l];
      if (!meets_all(line.where, record)) continue;
      for (const Condition& c : line.require) {
        if (!condition_holds(c, record, same_name)) {
          throw Failure(
              about(line, "--require " + c.text),
              "account " + std::to_string(account) + " does not meet it; nothing changed");
        }
      }
      // The account's words are made only for a message: the edits run on
      // every record.
      const auto where = [account] { return "account " + std::to_string(account) + ": "; };
      for (std::size_t e = 0; e < line.edits.size(); ++e) {
        const FieldEdit& edit = line.edits[e];
        if (const std::string fault = copy_fault(edit, record); !fault.empty()) {
          throw Failure(about(line, edit.text), where() + fault + "; nothing changed");
        }
        const std::string fault = apply_edit(edit, record);
        if (fault.empty()) continue;
        if (options.strict) throw Failure(about(line, edit.text), where() + fault);
        held[l][e].insert(account);
      }
      for (const FieldValue& v : line.values) {
        if (holds_already(v, record)) continue;
        as_edit(v, scratch);
        if (const std::string fault = edit_fault(scratch); !fault.empty()) {
          throw Failure(about(line, scratch.text), where() + fault + "; nothing changed");
        }
        apply_edit(scratch, record);
      }
    }
  };
  try {
    if (!options.dry_run) {
      const auto anew = [&held] {
        for (auto& edits : held) {
          for (auto& accounts : edits) accounts.clear();
        }
      };
      update_chosen(system, dir, choices, locks, change, anew);
      return tell_held(lines, held);
    }
    const ChosenRecords chosen = read_chosen(system, dir, choices, true, locks);
    std::string out;
    std::size_t accounts = 0;
    std::size_t fields = 0;
    for (const std::int64_t account : chosen.accounts) {
      const PlayerRecord& before = chosen.records[static_cast<std::size_t>(account - chosen.first)];
      PlayerRecord after = before;
      change(account, after);
      const std::size_t changed = append_changes(out, account, before, after, options.utf8);
      fields += changed;
      accounts += changed > 0 ? 1 : 0;
    }
    append_change_totals(out, accounts, fields);
    tell_held(lines, held);
    check("standard output", platform::write_standard_output(out));
  } catch (const NoRecord& missing) {
    if (lines.front().place.empty()) throw;
    name_the_line(system, dir, lines, locks, missing);
  } catch (const StaleVersion& stale) {
    name_the_changed(system, dir, lines, choices, locks, stale);
  }
}
