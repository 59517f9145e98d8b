/*
 * Reads the whole player file into memory under one shared range lock, tests that copy record by
 * record, and then looks at the journal and the lock files beside it before the file is closed.
 * Each test adds its Findings to one Report, which counts the faults and renders everything as
 * text or as one JSON object. check_report returns that rendering and hands the fault count back
 * through a pointer. check_player_file prints the report first and throws afterwards, so a damaged
 * file still gets its full report.
 */
#include "jobs/check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "files/accounts.h"
#include "files/game_files.h"
#include "files/journal.h"
#include "files/player_list.h"
#include "files/player_store.h"
#include "lock/lock_file.h"
#include "lock/range_lock.h"
#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/looks.h"
#include "platform/streams.h"
#include "platform/system_failure.h"
#include "text/cp437.h"
#include "text/field_edit.h"
#include "text/reports.h"
#include "util/failure.h"

namespace {

// Indexed by one hex digit, 0 to 15; json_path and hex_byte both split a byte into two such
// digits.
constexpr char kHex[] = "0123456789abcdef";

// A path as a JSON string: its bytes as they are, quotes, backslashes and
// control bytes escaped.
std::string json_path(std::string_view path) {
  std::string out = "\"";
  for (const char ch : path) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// One thing the check found: a fault, or a note of what is as it should be
// (a lock file that a running program holds).
struct Finding {
  std::string file;  // the file it is about
  std::string text;  // the text report's words after the file's name
  std::string kind;  // the JSON object's "kind"
  std::string json;  // its other members, each after a comma
  // False makes the finding a note: it is still printed, but it neither counts towards "damaged"
  // nor goes into the JSON faults. A lock file that is held is the one case that sets it.
  bool fault = true;
};

// Keeps the findings in the order the tests add them, which is also the order of both renderings.
// utf8 affects the names shown in the text report; the JSON form does not consult it.
class Report {
 public:
  explicit Report(bool utf8) : utf8_(utf8) {}

  void add(Finding finding) { findings_.push_back(std::move(finding)); }
  bool utf8() const { return utf8_; }
  std::size_t faults() const {
    return static_cast<std::size_t>(std::count_if(findings_.begin(), findings_.end(),
                                                  [](const Finding& f) { return f.fault; }));
  }

  std::string text(const std::string& head) const {
    std::string out = head;
    for (const Finding& f : findings_) out += f.file + ": " + f.text + "\n";
    const std::size_t n = faults();
    // The verdict rests on the faults alone, so a report can list a held lock file and still end
    // in "sound".
    out += n == 0 ? std::string("sound\n")
                  : "damaged: " + std::to_string(n) + (n == 1 ? " fault\n" : " faults\n");
    return out;
  }

  // `head` is a run of finished members without braces. It must not be empty, since a comma
  // follows it at once; likewise each Finding's json starts with its own comma or is empty.
  std::string json(const std::string& head) const {
    std::string faults;
    std::string notes;
    for (const Finding& f : findings_) {
      std::string& into = f.fault ? faults : notes;
      if (!into.empty()) into += ",";
      into += "{\"kind\":\"" + f.kind + "\",\"file\":" + json_path(f.file) + f.json + "}";
    }
    return "{" + head + ",\"sound\":" + (this->faults() == 0 ? "true" : "false") + ",\"faults\":[" +
           faults + "],\"notes\":[" + notes + "]}\n";
  }

 private:
  bool utf8_;
  std::vector<Finding> findings_;
};

std::string account_member(std::int64_t account) {
  return ",\"account\":" + std::to_string(account);
}

// The key goes in unescaped, so this relies on field keys that hold no quote, backslash or control
// byte.
std::string key_member(const Field& f) { return ",\"key\":\"" + std::string(f.key) + "\""; }

// `b` must be below 256, or the first index runs past kHex; 27 gives "0x1b".
std::string hex_byte(unsigned b) { return std::string("0x") + kHex[b >> 4] + kHex[b & 0xF]; }

// The faults of one record's fields.
void check_fields(const std::string& file, std::int64_t account, const PlayerRecord& record,
                  Report& report) {
  const std::string where = "account " + std::to_string(account) + ": ";
  for (const Field& f : player_fields) {
    const std::uint8_t* p = record.bytes.data() + f.pos;
    // Number fields are judged by their value against field_range, both ends included, and are
    // then done: they have no length byte for the text tests below.
    if (f.kind != FieldKind::text) {
      std::int64_t low = 0;
      std::int64_t high = 0;
      field_range(f, &low, &high);
      const std::int64_t value = number_value(f, record);
      if (value >= low && value <= high) continue;
      report.add({file,
                  where + std::string(f.key) + " is " + std::to_string(value) +
                      ", beyond the field's range, " + std::to_string(low) + " to " +
                      std::to_string(high),
                  "range",
                  account_member(account) + key_member(f) + ",\"value\":" + std::to_string(value) +
                      ",\"low\":" + std::to_string(low) + ",\"high\":" + std::to_string(high)});
      continue;
    }
    // A text field starts with its length byte, and its characters follow from p[1].
    const unsigned length = p[0];
    if (length > f.capacity) {
      report.add({file,
                  where + std::string(f.key) + "'s length byte is " + std::to_string(length) +
                      ", beyond its " + std::to_string(f.capacity) + " characters",
                  "length",
                  account_member(account) + key_member(f) + ",\"length\":" +
                      std::to_string(length) + ",\"capacity\":" + std::to_string(f.capacity)});
    }
    // A length byte beyond the capacity has been reported already; without this bound the loop
    // would read on into the bytes of the next field. With a length of 40 and a capacity of 30, 30
    // characters are looked at.
    const unsigned used = std::min<unsigned>(length, f.capacity);
    // The text ends at a zero byte for every reader of it.
    for (unsigned i = 0; i < used && p[1 + i] != 0; ++i) {
      const unsigned b = p[1 + i];
      // Bytes from 0x80 up pass, as they are printable characters in CP437.
      if (b >= 0x20 && b != 0x7F) continue;
      report.add({file,
                  where + std::string(f.key) + " holds a control byte, " + hex_byte(b) +
                      ", at character " + std::to_string(i + 1),
                  "control",
                  account_member(account) + key_member(f) + ",\"byte\":" + std::to_string(b) +
                      ",\"character\":" + std::to_string(i + 1)});
      // One finding for a field is enough: the first control byte is named and the rest of the
      // text is skipped.
      break;
    }
  }
}

// The players who share a Name (in any case, as @NAME matches it), an
// empty Name left out: a fault for each such Name.
void check_names(const std::string& file, std::span<const PlayerRecord> records, Report& report) {
  constexpr const Field& kName = field_named("Name");
  std::unordered_map<std::string, std::vector<std::int64_t>> by_name;
  // The folded names that turned out to be shared, in the order in which their second holder was
  // met. An unordered_map has no order of its own to rely on, so the report walks this list
  // instead.
  std::vector<std::string> order;
  for (std::size_t a = 0; a < records.size(); ++a) {
    const std::string_view name = stored_text(kName, records[a]);
    if (name.empty()) continue;
    std::string folded(name.size(), '\0');
    std::transform(name.begin(), name.end(), folded.begin(), [](char c) {
      return static_cast<char>(cp437_capital(static_cast<unsigned char>(c)));
    });
    auto& accounts = by_name[folded];
    // Tested before the account is added, so a size of 1 means that this is the second holder. For
    // accounts 3, 7 and 9 with one name, the sizes seen are 0, 1 and 2, and the name is listed
    // once, at 7.
    if (accounts.size() == 1) order.push_back(folded);
    accounts.push_back(static_cast<std::int64_t>(a));
  }
  for (const std::string& folded : order) {
    const std::vector<std::int64_t>& accounts = by_name[folded];
    // The name is shown as the lowest account spells it, not in its folded form.
    const std::string_view name =
        stored_text(kName, records[static_cast<std::size_t>(accounts.front())]);
    std::string list;
    std::string json_list;
    for (const std::int64_t a : accounts) {
      if (!list.empty()) list += ", ", json_list += ",";
      list += std::to_string(a);
      json_list += std::to_string(a);
    }
    std::string json = ",\"accounts\":[" + json_list + "],\"name\":";
    append_json_string(json, name);
    report.add({file, "accounts " + list + " share the name " + shown_text(name, report.utf8()),
                "shared name", json});
  }
}

// The owner of the file `path`, or none where it cannot be told.
std::optional<std::uint32_t> owner_of(platform::System& system, const std::string& path) {
  platform::Permissions owner;
  platform::Identity ignored;
  // A return of 0 with an unknown owner is how check_replaceable tells that nothing is there, so
  // both tests are needed.
  if (platform::check_replaceable(system, path, &owner, &ignored) != 0 || !owner.known) {
    return std::nullopt;
  }
  return owner.user;
}

// A journal beside the player file: a run that ended part way left it.
// It is judged as the store's opening judges it (PlayerStore::roll_back):
// whether it is a regular file of one name, whose, and what it holds.
void check_journal(platform::System& system, const std::string& player, std::int64_t records,
                   Report& report) {
  const std::string journal = journal_path(player);
  platform::Permissions owner;
  platform::Identity id;
  const int code = platform::check_replaceable(system, journal, &owner, &id);
  if (code == 0 && !owner.known) return;  // none there
  // Something stands in the journal's place that is not a regular file. That is a fault by itself,
  // and there is nothing to read or parse.
  if (code != 0) {
    report.add({journal,
                "in the journal's place, and no journal: " +
                    std::string(code == EISDIR ? "a directory" : "no regular file"),
                "journal", ",\"applied\":false"});
    return;
  }
  const bool this_users = owner.user == system.user_id();
  // Where the player file's owner cannot be told, owner_of gives no value, which compares unequal
  // to any user, so the journal is then not taken for the owner's.
  const bool player_owners = owner_of(system, player) == owner.user;
  const std::string left = "a journal left behind, of user " + std::to_string(owner.user) +
                           (this_users      ? ", this user"
                            : player_owners ? ", the player file's owner"
                                            : ", neither this user nor the player file's owner");
  const std::string members = ",\"user\":" + std::to_string(owner.user);
  // The first reason why no run would apply the journal. Each later step runs only while this is
  // empty, so a journal with a second name or a foreign owner is never opened, and the reason told
  // is the earliest one.
  std::string why;
  if (id.links != 1) {
    why = "has more than one name";
  } else if (!this_users && !player_owners) {
    why = "belongs to another user";
  }
  std::string bytes;
  if (why.empty()) {
    platform::File file(system);
    int read = file.open_existing(journal, platform::File::Access::read);
    if (read == 0) {
      bytes.resize(static_cast<std::size_t>(file.size()));
      read = file.read_at({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, 0);
    }
    if (read != 0) why = "cannot be read: " + platform::error_text(read);
  }
  // Still a fault, though harmless to the records: "applied" is true with 0 records, which sets it
  // apart in the JSON from a journal that is refused.
  if (why.empty() && holds_no_change(bytes)) {
    report.add({journal,
                left + ", that holds no change (its head never reached the disk, or its run made "
                       "it inert): the next run removes it",
                "journal", members + ",\"applied\":true,\"records\":0"});
    return;
  }
  std::optional<RecordChanges> changes;
  // On a journal that does not parse, `why` is filled in and the loop below is passed over, as
  // `changes` is then empty.
  if (why.empty()) changes = parse_journal(bytes, &why);
  // An append's records lie past the file's old end.
  for (std::size_t i = 0; changes && changes->appended_to < 0 && i < changes->size(); ++i) {
    // Accounts count from 0, so with 100 records account 99 is the last that a journal may name,
    // and 100 is refused.
    if (changes->accounts[i] >= records) {
      why = "names account " + std::to_string(changes->accounts[i]) + ", beyond the player file";
      break;
    }
  }
  if (!why.empty()) {
    report.add({journal, left + ", that no run applies: " + why, "journal",
                members + ",\"applied\":false"});
    return;
  }
  report.add({journal,
              left + ", of a change of the " + records_text(changes->accounts) +
                  " that a run left unfinished: the next run that opens the player file rolls "
                  "it back (--recover does so now)",
              "journal",
              members + ",\"applied\":true,\"records\":" + std::to_string(changes->size())});
}

// Whether a running program holds the open lock file: its record lock
// (heroform's proof of life) or an flock of it. Only asked: a lock taken
// to ask is given back at once.
bool held_by_another(platform::System& system, platform::Handle handle) {
  // Two kinds of lock are asked for in turn, as a holder may have taken either. Only EBUSY counts
  // as held; any other error leaves the question to the next test or ends in "not held".
  const int flocked = system.try_flock(handle);
  if (flocked == 0) system.release_flock(handle);
  if (flocked == EBUSY) return true;
  // A shared lock is enough to ask with: it is refused while another process holds an exclusive
  // one, and it suits a handle opened for reading.
  const int code =
      system.try_range_lock(handle, 0, platform::kToAnyEnd, platform::RangeLock::shared);
  if (code == 0) system.release_range_lock(handle, 0, platform::kToAnyEnd);
  return code == EBUSY;
}

// `data` is the file that the lock file guards; check_report calls this for the player file and
// for the history file. No lock file, or something that is not a regular file under its name, adds
// no finding.
void check_lock_file(platform::System& system, const std::string& data, Report& report) {
  platform::Identity found;
  if (platform::look_at_name_as_dos(system, lock_name(data), &found) != 0 || !found.regular()) {
    return;
  }
  platform::Handle handle = platform::kNoHandle;
  bool held = false;
  if (system.open(found.name, platform::OpenMode::read, &handle) == 0) {
    held = held_by_another(system, handle);
    system.close(handle);
  }
  if (held) {
    report.add({found.name, "a lock file, held by a running program", "lock file", ",\"held\":true",
                false});
  } else {
    report.add({found.name, "a lock file left behind: no running program shows that it holds it",
                "lock file", ",\"held\":false"});
  }
}

}  // namespace

// `*faults` is set only once all tests are done, so it keeps its old value if this throws.
std::string check_report(platform::System& system, const std::string& dir,
                         const CheckOptions& options, std::size_t* faults) {
  platform::File file(system);
  const std::string path = player_path(dir);
  if (const int code = file.open_existing(path, platform::File::Access::read); code != 0) {
    throw system_failure(platform::name_as_found(system, path), code);
  }
  const std::string& name = file.name();
  // Locked before the size is taken, so that the size, the record count and the bytes read all
  // belong to one moment.
  lock_range(file, 0, platform::kToAnyEnd, platform::RangeLock::shared, name, options.deadline);
  const std::int64_t size = file.size();
  const std::int64_t records = whole_records(size);
  // If a record were 100 bytes, a file of 250 would give 2 whole records and a tail of 50.
  const std::int64_t tail = size - record_offset(records);
  std::vector<PlayerRecord> all(static_cast<std::size_t>(records));
  // One read fills the whole vector, which needs the records to lie back to back at kRecordSize
  // bytes each. An empty vector has no all[0] to point at, hence the test.
  if (!all.empty()) check(name, file.read_at({all[0].bytes.data(), all.size() * kRecordSize}, 0));

  Report report(options.utf8);
  if (tail != 0) {
    report.add({name,
                std::to_string(tail) + (tail == 1 ? " byte" : " bytes") +
                    " after the last whole record: its length is no whole number of records of " +
                    std::to_string(kRecordSize) + " bytes",
                "tail", ",\"bytes\":" + std::to_string(tail)});
  }
  // Accounts run from 0 to kLastAccount, one more than its value. With a last account of 32767, a
  // file of 32770 records has 2 beyond it.
  if (records > kLastAccount + 1) {
    report.add({name,
                std::to_string(records - kLastAccount - 1) + " records beyond account " +
                    std::to_string(kLastAccount) + ", which no account number names",
                "beyond", ",\"records\":" + std::to_string(records - kLastAccount - 1)});
  }
  for (std::size_t a = 0; a < all.size(); ++a) {
    check_fields(name, static_cast<std::int64_t>(a), all[a], report);
  }
  // Needs all records at once, unlike the field tests, and runs after them, so shared names follow
  // the field faults in the report.
  check_names(name, all, report);
  // Looked for under the range lock: a writer still at work holds its
  // records' locks until its journal is gone.
  check_journal(system, name, records, report);
  check_lock_file(system, name, report);
  check_lock_file(system, history_path(dir), report);
  check(name, file.close());

  *faults = report.faults();
  if (options.json) {
    return report.json("\"file\":" + json_path(name) + ",\"size\":" + std::to_string(size) +
                       ",\"records\":" + std::to_string(records) +
                       ",\"tail\":" + std::to_string(tail));
  }
  return report.text(
      name + ": " + std::to_string(records) + (records == 1 ? " record" : " records") + " of " +
      std::to_string(kRecordSize) + " bytes" +
      (tail != 0 ? ", and " + std::to_string(tail) + " bytes after them" : "") + "\n");
}

void check_player_file(platform::System& system, const std::string& dir,
                       const CheckOptions& options) {
  std::size_t faults = 0;
  const std::string report = check_report(system, dir, options, &faults);
  // Printed before the throw below; the other way round, a damaged file would end the job without
  // showing what is wrong with it.
  check("standard output", platform::write_standard_output(report));
  if (faults != 0) {
    throw Failure(platform::name_as_found(system, player_path(dir)),
                  "damaged: " + std::to_string(faults) + (faults == 1 ? " fault" : " faults"),
                  kExitDamage);
  }
}
