#include "jobs/run_job.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/player_edit.h"
#include "files/player_file.h"
#include "files/player_list.h"
#include "files/player_store.h"
#include "files/text_file.h"
#include "files/text_identity.h"
#include "jobs/add_account.h"
#include "jobs/backup.h"
#include "jobs/check.h"
#include "jobs/import_job.h"
#include "jobs/restore.h"
#include "jobs/transaction.h"
#include "lock/lock_policy.h"
#include "platform/file.h"
#include "platform/holder_wait.h"
#include "platform/streams.h"
#include "platform/system_failure.h"
#include "text/cp437.h"
#include "text/field_edit.h"
#include "text/report_lines.h"
#include "text/reports.h"
#include "util/failure.h"

namespace {

void write_output(std::string_view text) {
  check("standard output", platform::write_standard_output(text));
}

// The bytes of the file `name`, read whole.
std::string read_whole(platform::System& system, const std::string& name) {
  platform::File file(system);
  check(name, file.open_existing(name, platform::File::Access::read));
  std::string bytes(static_cast<std::size_t>(file.size()), '\0');
  check(name, file.read_at({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, 0));
  check(name, file.close());
  return bytes;
}

// Standard input, read to its end.
std::string read_all_input() {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    std::size_t got = 0;
    check("standard input", platform::read_standard_input(buffer, &got));
    if (got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

// R: the record is read under the player file's lock, which is given back
// before the text file is written, so that the other nodes wait only for
// the read.
void export_record(platform::System& system, const Invocation& job, const Encodings& encodings,
                   LockPolicy& locks) {
  PlayerRecord record;
  read_player(system, job.account, job.dir, record, locks);
  if (job.text_file == "-") {
    write_text_form_output(job.account, record, encodings.files_utf8);
  } else {
    write_text_form(system, job.account, job.text_file, record, encodings.files_utf8,
                    locks.deadline);
  }
}

// W: the text file is read whole and checked before the player file is
// locked, so that the lock is held only for the record's read, change and
// write, and a text file that is refused leaves the record untouched.
void import_record(platform::System& system, const Invocation& job, const Encodings& encodings,
                   LockPolicy& locks) {
  const bool utf8 = encodings.files_utf8;
  // A message is composed in the command line's encoding.
  const bool said_utf8 = encodings.arguments_utf8;
  const RecordPatch patch = job.text_file == "-" ? read_text_form_input(job.strict, utf8, said_utf8)
                                                 : read_text_form(system, job.text_file, job.strict,
                                                                  utf8, locks, said_utf8);
  // A text file that is another account's export would copy that record:
  // only --to-account says that is meant.
  if (patch.account && *patch.account != std::to_string(job.account) && !job.to_account) {
    const std::string name = job.text_file == "-" ? "standard input" : job.text_file;
    throw Failure(name, "is the export of account " + *patch.account + ", not of account " +
                            std::to_string(job.account) +
                            "; nothing changed (--to-account applies it)");
  }
  if (!job.dry_run) {
    update_player(system, job.account, job.dir, patch, locks);
    return;
  }
  PlayerRecord record;
  read_player(system, job.account, job.dir, record, locks);
  std::string out = describe_changes(record, patch);
  // A line for each field that changes.
  const auto fields = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  append_change_totals(out, fields > 0 ? 1 : 0, fields);
  write_output(encodings.reports_utf8 ? cp437_to_utf8(out) : out);
}

// The report of the chosen accounts that meet every condition of `where`.
void write_lines(const ChosenRecords& chosen, const std::vector<Condition>& where,
                 const ListReport& report) {
  std::vector<std::int64_t> accounts;
  std::vector<const PlayerRecord*> records;
  for (const std::int64_t account : chosen.accounts) {
    const PlayerRecord& record = chosen.records[static_cast<std::size_t>(account - chosen.first)];
    if (!meets_all(where, record)) continue;
    accounts.push_back(account);
    records.push_back(&record);
  }
  write_report(
      report, accounts, [&records](std::size_t i) -> const PlayerRecord& { return *records[i]; },
      write_output);
}

// The report that the options ask for, in `format`.
ListReport report_of(const Invocation& job, const ListFormat& format) {
  return ListReport{.format = format, .order = job.order, .line = job.line, .sums = job.sums};
}

// --list: the records are read under one hold of the lock, given back
// before the first line is printed. Every account named must be there:
// the chosen ones are read as --get reads them (a name may be several
// players'); the whole list as CSV is all of them.
void list_accounts(platform::System& system, const Invocation& job, const Encodings& encodings,
                   LockPolicy& locks) {
  const ListReport report = report_of(job, ListFormat{.fields = job.fields,
                                                      .json = job.json,
                                                      .utf8 = encodings.reports_utf8,
                                                      .csv = job.csv,
                                                      .bom = job.bom,
                                                      .version = job.with_version});
  if (job.accounts.empty() && !job.csv) {
    return list_players(
        system, job.dir, report, locks,
        [&job](std::int64_t, const PlayerRecord& r) { return meets_all(job.where, r); });
  }
  std::vector<AccountChoice> choices = job.accounts;
  if (choices.empty()) choices.push_back(*parse_account("all"));
  write_lines(read_chosen(system, job.dir, choices, false, locks), job.where, report);
}

// The values of the keys, a line for each chosen account; a name must be
// one player's, so that a script's value is that player's.
void get_values(platform::System& system, const Invocation& job, const Encodings& encodings,
                LockPolicy& locks) {
  const ListFormat format{.fields = job.fields,
                          .json = job.json,
                          .utf8 = encodings.reports_utf8,
                          .csv = job.csv,
                          .account = job.with_account || job.json,
                          .bom = job.bom,
                          .version = job.with_version};
  write_lines(read_chosen(system, job.dir, job.accounts, true, locks), job.where,
              report_of(job, format));
}

// Every edit on every chosen account, under one hold of the lock: the
// command line's --set is one line of edits, --apply's file many.
void set_values(platform::System& system, const Invocation& job, const Encodings& encodings,
                LockPolicy& locks) {
  const EditOptions options{.dry_run = job.dry_run,
                            .strict = job.strict,
                            .clamp = job.clamp,
                            .utf8 = encodings.reports_utf8,
                            .messages_utf8 = encodings.arguments_utf8};
  if (job.apply_file.empty()) {
    EditLine line;
    line.edits = job.edits;
    line.where = job.where;
    line.require = job.require;
    line.accounts = job.accounts;
    return run_edit_lines(system, job.dir, {line}, options, locks);
  }
  const std::string name = job.apply_file == "-" ? "standard input" : job.apply_file;
  // The text is given back once its lines are read, before the lock is taken.
  std::vector<EditLine> lines;
  {
    const std::string text =
        job.apply_file == "-" ? read_all_input() : read_whole(system, job.apply_file);
    lines = parse_edit_lines(text, name, encodings.files_utf8, encodings.arguments_utf8);
  }
  run_edit_lines(system, job.dir, lines, options, locks);
}

// --import: the file (or standard input, read whole first) is read and
// checked before the player file is locked; its objects or rows are the
// lines of one transaction, as --apply's are.
void import_rows(platform::System& system, const Invocation& job, const Encodings& encodings,
                 LockPolicy& locks) {
  const EditOptions options{.dry_run = job.dry_run,
                            .strict = job.strict,
                            .utf8 = encodings.reports_utf8,
                            .messages_utf8 = encodings.arguments_utf8,
                            .force = job.force};
  const bool input = job.import_file == "-";
  const std::string name = input ? "standard input" : job.import_file;
  const std::string text = input ? read_all_input() : read_whole(system, job.import_file);
  const ImportLines import = import_lines_of(text, name, job.strict, encodings.arguments_utf8);
  run_edit_lines(system, job.dir, import.lines, options, locks);
}

// --recover: the store's opening for writing rolls back a journal left
// behind, and says so; nothing else is done.
void recover_store(platform::System& system, const Invocation& job, LockPolicy& locks) {
  PlayerStore store(system, job.dir, platform::File::Access::read_write,
                    job.set_aside ? StoreUse::set_aside : StoreUse::recover, locks);
  const Recovery& done = store.recovery();
  std::string said = store.name();
  if (!done.set_aside.empty()) {
    said += ": set the journal aside as " + done.set_aside;
  } else if (!done.found) {
    said += ": nothing to roll back";
  } else {
    said += ": rolled back " + std::to_string(done.restored) +
            (done.restored == 1 ? " record" : " records") + " of a change a run left unfinished";
    if (!done.kept.empty()) {
      said += "; kept " + std::to_string(done.kept.size()) + " changed by another program since";
    }
  }
  store.close();
  write_output(said + "\n");
}

// The texts of the command line (@NAME words, --set's values, the
// conditions' values) as the bytes they mean, as each line of --apply reads
// them (edit_texts_in_cp437), in the command line's encoding; messages show
// a name as the list does, in that encoding (which main turns into the
// reports').
Invocation in_cp437(Invocation job, const Encodings& encodings) {
  EditWords words{.place = "",
                  .edits = std::move(job.edits),
                  .where = std::move(job.where),
                  .require = std::move(job.require),
                  .accounts = std::move(job.accounts)};
  edit_texts_in_cp437(words, encodings.arguments_utf8);
  job.edits = std::move(words.edits);
  job.where = std::move(words.where);
  job.require = std::move(words.require);
  job.accounts = std::move(words.accounts);
  // --format's own text is printed: in the encoding of the lines.
  const bool utf8 = encodings.arguments_utf8;
  if (job.line && utf8 != encodings.reports_utf8) {
    std::size_t unmapped = 0;
    for (LineTemplate::Piece& piece : job.line->pieces) {
      piece.text = utf8 ? utf8_to_cp437(piece.text, &unmapped) : cp437_to_utf8(piece.text);
    }
    tell_unmapped("the command line", unmapped, job.strict);
  }
  return job;
}

}  // namespace

void run_job(platform::System& system, const Invocation& given, const Encodings& encodings) {
  const Invocation job = in_cp437(given, encodings);
  using Action = Invocation::Action;
  if ((job.action == Action::export_record || job.action == Action::import_record) &&
      job.text_file != "-") {
    refuse_text_file_of_another_kind(system, job.text_file, player_path(job.dir), job.file_named);
  }
  // The import under --strict requires its lock files; every other job
  // goes on without one that cannot be made.
  LockPolicy locks{.files_required = job.action == Action::import_record && job.strict};
  // A job that changes records is not done with neither of their guards.
  if ((job.action == Action::import_record || job.action == Action::set ||
       job.action == Action::import_rows || job.action == Action::restore ||
       job.action == Action::add_account) &&
      !job.dry_run) {
    locks.changed_file = player_path(job.dir);
  }
  // --timeout bounds the whole run's waits for others, for lock files and
  // the rest; without it the run has 60 s, each wait for a record 10 s.
  if (job.timeout_seconds) {
    locks.deadline = platform::Deadline(std::int64_t{*job.timeout_seconds} * 1000);
  }
  if (job.action == Action::export_record) export_record(system, job, encodings, locks);
  if (job.action == Action::import_record) import_record(system, job, encodings, locks);
  if (job.action == Action::list) list_accounts(system, job, encodings, locks);
  if (job.action == Action::get) get_values(system, job, encodings, locks);
  if (job.action == Action::set) set_values(system, job, encodings, locks);
  if (job.action == Action::recover) recover_store(system, job, locks);
  if (job.action == Action::import_rows) import_rows(system, job, encodings, locks);
  if (job.action == Action::backup) back_up(system, job.copy_file, job.dir, locks);
  if (job.action == Action::restore) {
    restore_accounts(system, job.copy_file, job.dir, job.accounts,
                     {.dry_run = job.dry_run, .utf8 = encodings.reports_utf8}, locks);
  }
  if (job.action == Action::check) {
    check_player_file(
        system, job.dir,
        {.json = job.json, .utf8 = encodings.reports_utf8, .deadline = locks.deadline});
  }
  if (job.action == Action::add_account) {
    add_account(system, job.dir, {.from = job.from, .edits = job.edits, .strict = job.strict},
                locks);
  }
}
