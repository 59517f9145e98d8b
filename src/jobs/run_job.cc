#include "jobs/run_job.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/player_edit.h"
#include "files/player_file.h"
#include "files/player_list.h"
#include "files/text_file.h"
#include "files/text_identity.h"
#include "lock/lock_policy.h"
#include "platform/holder_wait.h"
#include "platform/streams.h"
#include "platform/system_failure.h"
#include "text/cp437.h"
#include "text/field_edit.h"
#include "text/reports.h"
#include "util/failure.h"

namespace {

void write_output(std::string_view text) {
  check("standard output", platform::write_standard_output(text));
}

// R: the record is read under the player file's lock, which is given back
// before the text file is written, so that the other nodes wait only for
// the read.
void export_record(platform::System& system, const Invocation& job, LockPolicy& locks) {
  PlayerRecord record;
  read_player(system, job.account, job.dir, record, locks);
  if (job.text_file == "-") {
    write_text_form_output(job.account, record, job.utf8);
  } else {
    write_text_form(system, job.account, job.text_file, record, job.utf8);
  }
}

// W: the text file is read whole and checked before the player file is
// locked, so that the lock is held only for the record's read, change and
// write, and a text file that is refused leaves the record untouched.
void import_record(platform::System& system, const Invocation& job, LockPolicy& locks) {
  const RecordPatch patch =
      job.text_file == "-" ? read_text_form_input(job.strict, job.utf8)
                           : read_text_form(system, job.text_file, job.strict, job.utf8, locks);
  // A text file that is another account's export would copy that record.
  if (patch.account && *patch.account != job.account) {
    const std::string name = job.text_file == "-" ? "standard input" : job.text_file;
    const std::string other = std::to_string(*patch.account);
    if (job.strict) {
      throw Failure(name, "is the export of account " + other + ", not of account " +
                              std::to_string(job.account) + "; nothing changed");
    }
    warn(name + " is the export of account " + other + "; applying it to account " +
         std::to_string(job.account));
  }
  if (!job.dry_run) {
    update_player(system, job.account, job.dir, patch, locks);
    return;
  }
  PlayerRecord record;
  read_player(system, job.account, job.dir, record, locks);
  write_output(describe_changes(record, patch));
}

// --list: the records are read under one hold of the lock, given back
// before the first line is printed.
void list_accounts(platform::System& system, const Invocation& job, LockPolicy& locks) {
  const ListFormat format{job.fields, job.json, job.utf8};
  list_players(system, job.dir, format, locks,
               [&job](std::int64_t account, const PlayerRecord& record) {
                 return job.accounts.empty() || takes_account(job.accounts, account, record);
               });
}

// The values of the keys, a line for each chosen account.
void get_values(platform::System& system, const Invocation& job, LockPolicy& locks) {
  ChosenRecords chosen = read_chosen(system, job.dir, job.accounts, false, locks);
  std::string out;
  for (const std::int64_t account : chosen.accounts) {
    const PlayerRecord& record = chosen.of(account);
    for (std::size_t i = 0; i < job.fields.size(); ++i) {
      if (i > 0) out += '\t';
      out += shown_value(*job.fields[i], record, job.utf8);
    }
    out += '\n';
  }
  write_output(out);
}

// Every edit on every chosen account, under one hold of the lock. What
// --strict refuses is refused before anything is written.
void set_values(platform::System& system, const Invocation& job, LockPolicy& locks) {
  std::vector<std::string> faults;
  for (const FieldEdit& edit : job.edits) {
    const std::string fault = edit_fault(edit);
    if (fault.empty()) continue;
    const std::string message = "--set " + edit.text + ": " + fault;
    if (job.strict) {
      faults.push_back(message);
    } else if (edit.field == nullptr || edit.field->kind == FieldKind::text) {
      warn(message + "; passed over");  // an edit that changes nothing
    }
  }
  if (!faults.empty()) throw Faults(std::move(faults));

  // Under --strict, a result beyond its field's range refuses the job.
  const auto change = [&job](std::int64_t account, PlayerRecord& record) {
    for (const FieldEdit& edit : job.edits) {
      const std::string fault = apply_edit(edit, record);
      if (!fault.empty() && job.strict) {
        throw Failure("--set " + edit.text, "account " + std::to_string(account) + ": " + fault);
      }
    }
  };
  if (!job.dry_run) return update_chosen(system, job.dir, job.accounts, locks, change);

  const ChosenRecords chosen = read_chosen(system, job.dir, job.accounts, true, locks);
  std::string out;
  for (const std::int64_t account : chosen.accounts) {
    const PlayerRecord& before = chosen.records[static_cast<std::size_t>(account - chosen.first)];
    PlayerRecord after = before;
    change(account, after);
    append_changes(out, account, before, after, job.utf8);
  }
  write_output(out);
}

// Under --utf8, the texts of the command line (names and values) as the
// CP437 bytes the record holds; a character without one is read as '?'
// with a warning, or under --strict refused.
Invocation in_cp437(Invocation job) {
  if (!job.utf8) return job;
  std::size_t unmapped = 0;
  for (AccountChoice& choice : job.accounts) choice.name = utf8_to_cp437(choice.name, &unmapped);
  for (FieldEdit& edit : job.edits) {
    if (edit.op == FieldEdit::Op::assign) edit.value = utf8_to_cp437(edit.value, &unmapped);
  }
  tell_unmapped("the command line", unmapped, job.strict);
  return job;
}

}  // namespace

void run_job(platform::System& system, const Invocation& given) {
  const Invocation job = in_cp437(given);
  using Action = Invocation::Action;
  if ((job.action == Action::export_record || job.action == Action::import_record) &&
      job.text_file != "-") {
    refuse_text_file_of_another_kind(system, job.text_file, player_path(job.dir), job.file_named);
  }
  // The import under --strict requires its lock files; every other job
  // goes on without one that cannot be made.
  LockPolicy locks{.files_required = job.action == Action::import_record && job.strict};
  // A job that changes records is not done with neither of their guards.
  if ((job.action == Action::import_record || job.action == Action::set) && !job.dry_run) {
    locks.changed_file = player_path(job.dir);
  }
  // --timeout bounds every wait for another party, for lock files and the rest.
  if (job.timeout_seconds) locks.timeout_ms = std::int64_t{*job.timeout_seconds} * 1000;
  const platform::HolderPatience patience(job.timeout_seconds ? *job.timeout_seconds * 1000
                                                              : platform::kHolderPatienceMs);
  if (job.action == Action::export_record) export_record(system, job, locks);
  if (job.action == Action::import_record) import_record(system, job, locks);
  if (job.action == Action::list) list_accounts(system, job, locks);
  if (job.action == Action::get) get_values(system, job, locks);
  if (job.action == Action::set) set_values(system, job, locks);
}
