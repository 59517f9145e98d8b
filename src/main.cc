// heroform: moves one player's record of a LORD game's PLAYER.DAT to a text
// file of "Key value" lines (mode R) and back (mode W), reads and changes
// fields of chosen accounts (--get, --set), and lists the accounts of the
// file (--list).
//
// Exit codes: 0 the job was done, 1 the command line was wrong, 2 the job
// could not be done (a message on standard error says why), 3 the player
// file holds no record for the account.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli/command_line.h"
#include "files/player_edit.h"
#include "files/player_file.h"
#include "files/player_list.h"
#include "files/text_file.h"
#include "lock/lock_policy.h"
#include "lock/text_identity.h"
#include "platform/signals.h"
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

void export_record(const Invocation& job, LockPolicy& locks) {
  PlayerRecord record;
  read_player(platform::operating_system(), job.account, job.dir, record, locks);
  if (job.text_file == "-") {
    write_text_form_output(job.account, record, job.utf8);
  } else {
    write_text_form(platform::operating_system(), job.account, job.text_file, record, job.utf8);
  }
}

void import_record(const Invocation& job, LockPolicy& locks) {
  const RecordPatch patch = job.text_file == "-"
                                ? read_text_form_input(job.strict, job.utf8)
                                : read_text_form(platform::operating_system(), job.text_file,
                                                 job.strict, job.utf8, locks);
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
    update_player(platform::operating_system(), job.account, job.dir, patch, locks);
    return;
  }
  PlayerRecord record;
  read_player(platform::operating_system(), job.account, job.dir, record, locks);
  write_output(describe_changes(record, patch));
}

void list_accounts(const Invocation& job, LockPolicy& locks) {
  const ListFormat format{job.fields, job.json, job.utf8};
  list_players(platform::operating_system(), job.dir, format, locks,
               [&job](std::int64_t account, const PlayerRecord& record) {
                 return job.accounts.empty() || takes_account(job.accounts, account, record);
               });
}

// The values of the keys, a line for each chosen account.
void get_values(const Invocation& job, LockPolicy& locks) {
  ChosenRecords chosen =
      read_chosen(platform::operating_system(), job.dir, job.accounts, false, locks);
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
void set_values(const Invocation& job, LockPolicy& locks) {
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
  if (!job.dry_run)
    return update_chosen(platform::operating_system(), job.dir, job.accounts, locks, change);

  const ChosenRecords chosen =
      read_chosen(platform::operating_system(), job.dir, job.accounts, true, locks);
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

void run(const Invocation& given) {
  const Invocation job = in_cp437(given);
  using Action = Invocation::Action;
  if ((job.action == Action::export_record || job.action == Action::import_record) &&
      job.text_file != "-") {
    refuse_text_file_of_another_kind(platform::operating_system(), job.text_file,
                                     player_path(job.dir), job.file_named);
  }
  // The import under --strict requires its lock files; every other job
  // goes on without one that cannot be made.
  LockPolicy locks{.files_required = job.action == Action::import_record && job.strict};
  if (job.action == Invocation::Action::export_record) export_record(job, locks);
  if (job.action == Invocation::Action::import_record) import_record(job, locks);
  if (job.action == Invocation::Action::list) list_accounts(job, locks);
  if (job.action == Invocation::Action::get) get_values(job, locks);
  if (job.action == Invocation::Action::set) set_values(job, locks);
}

// Reports why the job could not be done and gives the exit code: the
// Failure's notice on standard output first, then each of its faults on a
// line of its own.
int report(const Failure& failure) {
  if (!failure.notice().empty()) {
    std::fputs(failure.notice().c_str(), stdout);
    std::fflush(stdout);
  }
  for (const std::string& line : failure.lines())
    std::fprintf(stderr, "heroform: %s\n", line.c_str());
  return failure.exit_code();
}

// What was asked for is on standard output only once it is flushed there,
// and, where standard output carries the job's result, the stream closed:
// a text that could not be written is no success. `code`, or 2. (A close
// that a signal interrupted has still given the bytes to the system.)
int flush_output(int code, bool result) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout) &&
      (!result || std::fclose(stdout) == 0 || errno == EINTR)) {
    return code;
  }
  std::fprintf(stderr, "heroform: standard output: %s\n", std::strerror(errno));
  return kExitNotDone;
}

bool result_on_standard_output(const Invocation& job) {
  using Action = Invocation::Action;
  switch (job.action) {
    case Action::export_record:
      return job.text_file == "-";
    case Action::import_record:
    case Action::set:
      return job.dry_run;
    case Action::list:
    case Action::get:
    case Action::help:
    case Action::version:
      return true;
    case Action::usage:
    case Action::bad_option:
      break;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of the output that has gone is an error to report.
  platform::ignore_broken_pipe();
  const Invocation job = parse_command_line({argv, static_cast<std::size_t>(argc)});
  switch (job.action) {
    case Invocation::Action::usage:
      if (!job.error.empty()) std::fprintf(stderr, "heroform: %s\n", job.error.c_str());
      std::fputs(kUsageText, stdout);
      return 1;
    case Invocation::Action::bad_option:
      std::fprintf(stderr, "heroform: %s\n%s", job.error.c_str(), kHelpPointer);
      return 1;
    case Invocation::Action::help:
      std::fputs(kHelpText, stdout);
      return flush_output(0, true);
    case Invocation::Action::version:
      std::puts("heroform " HEROFORM_VERSION);
      return flush_output(0, true);
    case Invocation::Action::export_record:
    case Invocation::Action::import_record:
    case Invocation::Action::list:
    case Invocation::Action::get:
    case Invocation::Action::set:
      break;
  }
  try {
    run(job);
  } catch (const Failure& failure) {
    return report(failure);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "heroform: %s\n", failure.what());
    return kExitNotDone;
  }
  return flush_output(0, result_on_standard_output(job));
}
