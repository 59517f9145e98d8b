// heroform: moves one player's record of a LORD game's PLAYER.DAT to a text
// file of "Key value" lines (mode R) and back (mode W), and lists the
// accounts of the file (--list).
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
#include "lock/lordlock.h"
#include "lock/text_identity.h"
#include "record/player_file.h"
#include "record/player_list.h"
#include "text/hero_form.h"
#include "text/reports.h"
#include "util/failure.h"

namespace {

void export_record(const Invocation& job) {
  player_record record;
  read_player(job.account, job.dir, record);
  if (job.text_file == "-") {
    write_hero_form_output(job.account, record);
  } else if (job.text_file.empty()) {
    write_hero_form(job.account, job.node, record);
  } else {
    write_hero_form(job.account, job.text_file, record);
  }
}

void import_record(const Invocation& job) {
  require_lock_files(job.strict);
  const record_patch patch = job.text_file == "-" ? read_hero_form_input(job.strict)
                                                  : read_hero_form(text_file_name(job), job.strict);
  if (!job.dry_run) {
    update_player(job.account, job.dir, patch);
    return;
  }
  player_record record;
  read_player(job.account, job.dir, record);
  std::fputs(describe_changes(record, patch).c_str(), stdout);
}

void list_accounts(const Invocation& job) {
  list_players(job.dir, ListFormat{}, [](std::int64_t, const player_record&) { return true; });
}

void run(const Invocation& job) {
  if (job.action != Invocation::Action::list && job.text_file != "-") {
    refuse_text_file_of_another_kind(text_file_name(job), job.dir, !job.text_file.empty());
  }
  if (job.action == Invocation::Action::export_record) export_record(job);
  if (job.action == Invocation::Action::import_record) import_record(job);
  if (job.action == Invocation::Action::list) list_accounts(job);
}

// Reports why the job could not be done and gives the exit code: each fault
// on a line of its own, and for a text file that could not be opened the
// sysop notice on standard output first.
int report(const std::exception& failure) {
  if (const auto* unopened = dynamic_cast<const UnopenedTextFile*>(&failure)) {
    std::printf("Shared open of %s failed!\n", unopened->name().c_str());
    std::printf("Notify the sysop!\n\n");
    std::fflush(stdout);
  }
  if (const auto* faults = dynamic_cast<const Faults*>(&failure)) {
    for (const std::string& fault : faults->each())
      std::fprintf(stderr, "heroform: %s\n", fault.c_str());
  } else {
    std::fprintf(stderr, "heroform: %s\n", failure.what());
  }
  if (dynamic_cast<const NotATextFile*>(&failure) != nullptr) return 1;
  return dynamic_cast<const NoRecord*>(&failure) != nullptr ? 3 : 2;
}

// What was asked for is on standard output only once it is flushed there:
// a text that could not be written is no success. `code`, or 2.
int flush_output(int code) {
  if (std::fflush(stdout) == 0) return code;
  std::fprintf(stderr, "heroform: standard output: %s\n", std::strerror(errno));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const Invocation job = parse_command_line({argv, static_cast<std::size_t>(argc)});
  switch (job.action) {
    case Invocation::Action::usage:
      if (!job.error.empty()) std::fprintf(stderr, "heroform: %s\n", job.error.c_str());
      std::fputs(kUsageText, stdout);
      return 1;
    case Invocation::Action::help:
      std::fputs(kHelpText, stdout);
      return flush_output(0);
    case Invocation::Action::version:
      std::puts("heroform " HEROFORM_VERSION);
      return flush_output(0);
    case Invocation::Action::export_record:
    case Invocation::Action::import_record:
    case Invocation::Action::list:
      break;
  }
  try {
    run(job);
  } catch (const std::exception& failure) {
    return report(failure);
  }
  return flush_output(0);
}
