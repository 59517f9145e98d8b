// heroform: moves one player's record of a LORD game's PLAYER.DAT to a text
// file of "Key value" lines (mode R) and back (mode W), reads and changes
// fields of chosen accounts (--get, --set), and lists the accounts of the
// file (--list). main parses the command line and reports; the jobs are
// run_job's (src/jobs).
//
// Exit codes: 0 the job was done, 1 the command line was wrong, 2 the job
// could not be done (a message on standard error says why), 3 the player
// file holds no record for the account, 4 another program held what the job
// needed past the wait for it, 5 --check found the file damaged.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/encodings.h"
#include "jobs/run_job.h"
#include "platform/arguments.h"
#include "platform/file.h"
#include "platform/signals.h"
#include "platform/streams.h"
#include "platform/system.h"
#include "platform/user_text.h"
#include "text/cp437.h"
#include "text/key_table.h"
#include "util/failure.h"

namespace {

// Reports why the job could not be done and gives the exit code: the
// Failure's notice on standard output first, then each of its faults on a
// line of its own.
int report(const Failure& failure) {
  if (!failure.notice().empty()) {
    // The notice is no result: a reader of it that has gone leaves the
    // message and the exit code as they are (the hold ignores the signal).
    const platform::SignalHold hold;
    platform::write_standard_output(message_text(failure.notice()));
  }
  for (const std::string& line : failure.lines())
    std::fprintf(stderr, "heroform: %s\n", message_text(line).c_str());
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

// --help and --version: their text is the result, checked as a job's is.
int print_result(std::string_view text) {
  if (const int code = platform::write_standard_output(text); code != 0) {
    std::fprintf(stderr, "heroform: standard output: %s\n", platform::error_text(code).c_str());
    return kExitNotDone;
  }
  return flush_output(0, true);
}

// A message composed in UTF-8 (the command line's texts on Windows) in the
// CP437 of the reports.
std::string message_in_cp437(std::string_view composed) { return utf8_to_cp437(composed, nullptr); }

bool result_on_standard_output(const Invocation& job) {
  using Action = Invocation::Action;
  switch (job.action) {
    case Action::export_record:
      return job.text_file == "-";
    case Action::import_record:
    case Action::set:
    case Action::import_rows:
    case Action::restore:
      return job.dry_run;
    case Action::check:
      return true;
    case Action::backup:
    case Action::add_account:
      return false;
    case Action::list:
    case Action::get:
    case Action::help:
    case Action::version:
    case Action::keys:
    case Action::recover:
      return true;
    case Action::usage:
    case Action::refused:
      break;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  platform::standard_error_as_bytes();
  const std::vector<std::string> words = platform::command_line_words(argc, argv);
  std::vector<const char*> args;
  for (const std::string& word : words) args.push_back(word.c_str());
  const Invocation job = parse_command_line(args);
  const Encodings encodings = choose_encodings(job, platform::user_text_in_utf8());
  if (encodings.arguments_utf8 && !encodings.reports_utf8) set_message_form(message_in_cp437);
  const std::string error = message_text(job.error);
  switch (job.action) {
    case Invocation::Action::usage:
      if (!error.empty()) std::fprintf(stderr, "heroform: %s\n", error.c_str());
      platform::write_standard_output(kUsageText);
      return kExitCommandLine;
    case Invocation::Action::refused:
      std::fprintf(stderr, "heroform: %s\n%s", error.c_str(), kHelpPointer);
      return kExitCommandLine;
    case Invocation::Action::help:
      return print_result(help_text());
    case Invocation::Action::version:
      return print_result("heroform " HEROFORM_VERSION "\n");
    case Invocation::Action::keys:
      return print_result(key_table());
    case Invocation::Action::export_record:
    case Invocation::Action::import_record:
    case Invocation::Action::list:
    case Invocation::Action::get:
    case Invocation::Action::set:
    case Invocation::Action::recover:
    case Invocation::Action::import_rows:
    case Invocation::Action::backup:
    case Invocation::Action::restore:
    case Invocation::Action::check:
    case Invocation::Action::add_account:
      break;
  }
  try {
    run_job(platform::operating_system(), job, encodings);
    platform::end_of_run();
  } catch (const Failure& failure) {
    return report(failure);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "heroform: %s\n", failure.what());
    return kExitNotDone;
  }
  return flush_output(0, result_on_standard_output(job));
}
