#include "jobs/transaction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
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
#include "text/cp437.h"
#include "text/field_value.h"
#include "text/reports.h"
#include "util/decimal.h"
#include "util/failure.h"

namespace {

// "what" of a message about `line`: the line's place, then `what`.
std::string about(const EditLine& line, const std::string& what) {
  return line.place.empty() ? echoed(what) : line.place + ": " + echoed(what);
}

// The edit that gives `v` to its field: into `edit`, whose strings keep
// their room from one value to the next. The edit's text shows the value
// as the list does (in UTF-8 where `utf8`), so that a control byte that
// the form carries is told apart from one typed raw.
void as_edit(const FieldValue& v, bool utf8, FieldEdit& edit) {
  edit.field = &v.field();
  edit.op = FieldEdit::Op::assign;
  edit.value.clear();
  v.append_text(edit.value);
  edit.text.assign(v.field().key).append("=");
  const bool plain = std::none_of(edit.value.begin(), edit.value.end(), [utf8](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || c == '\\' || (utf8 && b >= 0x80);
  });
  if (plain) {
    edit.text.append(edit.value);
  } else {
    edit.text.append(shown_text(edit.value, utf8));
  }
}

// Whether the field's bytes can hold `v` at all: a record may hold a
// number beyond the range that an edit keeps, or a name ending in a
// space, and a value refuses only where it is not the record's.
bool storable(const FieldValue& v) {
  const Field& f = v.field();
  if (f.kind == FieldKind::text) return v.bytes().size() <= f.capacity;
  // Each field's range, found once: an import asks it for every value.
  static const auto kStorable = [] {
    std::array<KeptRange, player_fields.size()> ranges{};
    for (std::size_t i = 0; i < player_fields.size(); ++i) {
      const Field& field = player_fields[i];
      ranges[i] = kept_range(field);
      if (field.clamp == Clamp::int16) ranges[i].low = -32768;
      if (field.clamp == Clamp::int32) ranges[i].low = -2147483648LL;
    }
    return ranges;
  }();
  const KeptRange& range = kStorable[static_cast<std::size_t>(&f - player_fields.data())];
  const auto number = v.number();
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
std::vector<std::string> edit_faults(const std::vector<EditLine>& lines, bool utf8) {
  std::vector<std::string> faults;
  FieldEdit edit;
  for (const EditLine& line : lines) {
    for (const FieldEdit& e : line.edits) {
      const std::string fault = edit_fault(e);
      if (!fault.empty()) faults.push_back(about(line, e.text) + ": " + fault);
    }
    for (const FieldValue& v : line.values) {
      if (storable(v)) continue;
      as_edit(v, utf8, edit);
      const std::string fault = edit_fault(edit);
      if (!fault.empty()) faults.push_back(about(line, edit.text) + ": " + fault);
    }
  }
  return faults;
}

// The accounts whose result an edit held at its field's range, by line and
// edit, in that order; only the edits that held one have an entry, so that
// a long --apply costs nothing here. A set: the store may show a record to
// the change twice.
using Held = std::map<std::pair<std::size_t, std::size_t>, std::set<std::int64_t>>;

// "EDIT: <how> the field's range, L to H, for N accounts: a, b, ...".
std::string held_text(const EditLine& line, const FieldEdit& edit,
                      const std::set<std::int64_t>& accounts, std::string_view how) {
  constexpr std::size_t kNamed = 5;
  std::int64_t low = 0;
  std::int64_t high = 0;
  field_range(*edit.field, &low, &high);
  std::string message = about(line, edit.text) + ": " + std::string(how) + " the field's range, " +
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
  return message;
}

// Under --clamp, a warning for each edit whose result was held at its
// field's range; without it, the refusal of the first such edit, naming
// its first accounts.
void tell_held(const std::vector<EditLine>& lines, const Held& held, bool clamp) {
  for (const auto& [at, accounts] : held) {
    const EditLine& line = lines[at.first];
    const FieldEdit& edit = line.edits[at.second];
    if (!clamp) {
      throw Faults({held_text(line, edit, accounts, "the result is beyond") +
                    "; nothing changed (--clamp holds it at the range)"});
    }
    warn(held_text(line, edit, accounts, "held at"));
  }
}

constexpr const Field& kName = field_named("Name");

// Which lines take each account: those that name it by number, in a short
// range or by its name, found at once (the names in an index of their
// folded forms); the others (all, long ranges) asked account by account;
// in line order.
class LineIndex {
 public:
  explicit LineIndex(const std::vector<EditLine>& lines) : lines_(lines) {
    constexpr std::int64_t kShortRange = 64;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      bool general = false;
      for (const AccountChoice& c : lines[l].accounts) {
        if (!c.name.empty()) {
          add(by_name_[folded_name(c.name)], l);
          continue;
        }
        if (c.all || c.last - c.first >= kShortRange) {
          general = true;
          continue;
        }
        if (by_account_.size() <= static_cast<std::size_t>(c.last)) {
          by_account_.resize(static_cast<std::size_t>(c.last) + 1);
        }
        for (std::int64_t a = c.first; a <= c.last; ++a) {
          add(by_account_[static_cast<std::size_t>(a)], l);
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
    const std::vector<std::size_t>& numbered = a < by_account_.size() ? by_account_[a] : kNone;
    const std::vector<std::size_t>* named = &kNone;
    if (!by_name_.empty()) {
      const auto found = by_name_.find(folded_name(stored_text(kName, record)));
      if (found != by_name_.end()) named = &found->second;
    }
    merged_.clear();
    std::merge(numbered.begin(), numbered.end(), named->begin(), named->end(),
               std::back_inserter(merged_));
    auto n = merged_.begin();
    auto g = general_.begin();
    while (n != merged_.end() || g != general_.end()) {
      if (g == general_.end() || (n != merged_.end() && *n < *g)) {
        add(out, *n++);
      } else if (n != merged_.end() && *n == *g) {
        add(out, *n++);
        ++g;
      } else {
        if (takes_account(lines_[*g].accounts, account, record)) add(out, *g);
        ++g;
      }
    }
  }

 private:
  // `line` at the end of `lines`, unless it is there already.
  static void add(std::vector<std::size_t>& lines, std::size_t line) {
    if (lines.empty() || lines.back() != line) lines.push_back(line);
  }
  const std::vector<EditLine>& lines_;
  std::vector<std::vector<std::size_t>> by_account_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
  std::vector<std::size_t> general_;
  std::vector<std::size_t> merged_;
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
      throw NoRecord(line.place, e.lines().front());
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
      return lines[l].version && *lines[l].version != record_checksum(record);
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

std::vector<EditLine> parse_edit_lines(std::string_view text, const std::string& name, bool utf8,
                                       bool words_utf8) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    throw Failure(name, "the file is UTF-16 text; save it as ANSI or UTF-8");
  }
  if (begins_with_utf8_mark(text)) {
    text.remove_prefix(kUtf8Mark.size());
    utf8 = true;
  }
  std::vector<EditLine> lines;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    EditWords read;
    read.place = name + ":" + std::to_string(number);
    EditTexts texts;
    std::string why = split_edit_line(line, texts, utf8, words_utf8);
    if (why.empty() && texts.set.empty() && texts.where.empty() && texts.require.empty() &&
        texts.accounts.empty()) {
      continue;  // blank, or a comment
    }
    if (why.empty()) why = read_edit_texts(texts, read);
    if (why.empty() && read.edits.empty()) why = "no --set EDIT";
    if (why.empty() && read.accounts.empty()) why = "no ACCOUNT";
    if (!why.empty()) throw Failure(read.place, why);
    edit_texts_in_cp437(read, words_utf8);
    static_cast<EditWords&>(lines.emplace_back()) = std::move(read);
  }
  return lines;
}

void run_edit_lines(platform::System& system, const std::string& dir,
                    const std::vector<EditLine>& lines, const EditOptions& options,
                    LockPolicy& locks) {
  if (const auto faults = edit_faults(lines, options.messages_utf8); !faults.empty())
    throw Faults(faults);
  // Every account a line takes, a choice that repeats the one before it
  // given once: the store reads each chosen record once however often it
  // is chosen.
  std::vector<AccountChoice> choices;
  for (const EditLine& line : lines) {
    for (const AccountChoice& c : line.accounts) {
      if (choices.empty() || !(choices.back() == c)) choices.push_back(c);
    }
  }
  Held held;
  bool any_held = false;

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
      std::optional<std::uint64_t> checksum;
      for (const std::size_t l : taking) {
        const EditLine& line = lines[l];
        if (!line.version) continue;
        if (!checksum) checksum = record_checksum(record);
        if (*line.version != *checksum) {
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
        held[{l, e}].insert(account);
        any_held = true;
      }
      for (const FieldValue& v : line.values) {
        if (holds_already(v, record)) continue;
        as_edit(v, options.messages_utf8, scratch);
        if (const std::string fault = edit_fault(scratch); !fault.empty()) {
          throw Failure(about(line, scratch.text), where() + fault + "; nothing changed");
        }
        apply_edit(scratch, record);
      }
    }
  };
  try {
    if (!options.dry_run) {
      // The store shows every chosen record once, in ascending order, and
      // then again each one it is to write: a result held without --clamp
      // refuses the change before that second pass, so nothing is written.
      // A pass made anew (the lock file given back and taken again) starts
      // with nothing held.
      std::int64_t last_seen = -1;
      const auto anew = [&] {
        held.clear();
        any_held = false;
        last_seen = -1;
      };
      update_chosen(
          system, dir, choices, locks,
          [&](std::int64_t account, PlayerRecord& record) {
            if (account <= last_seen && any_held && !options.clamp) tell_held(lines, held, false);
            last_seen = account;
            change(account, record);
          },
          anew);
      return tell_held(lines, held, options.clamp);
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
    tell_held(lines, held, options.clamp);
    check("standard output", platform::write_standard_output(out));
  } catch (const NoRecord& missing) {
    if (lines.front().place.empty()) throw;
    name_the_line(system, dir, lines, locks, missing);
  } catch (const StaleVersion& stale) {
    name_the_changed(system, dir, lines, choices, locks, stale);
  }
}
