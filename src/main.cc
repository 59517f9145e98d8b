// heroform: moves one player's record of a LORD game's PLAYER.DAT to a text
// file of "Key value" lines (mode R) and back (mode W), reads and changes
// fields of chosen accounts (--get, --set), and lists the accounts of the
// file (--list). main parses the command line and reports; the jobs are
// run_job's (src/jobs).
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
#include "jobs/run_job.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "util/failure.h"

namespace {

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
    case Action::recover:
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
    case Invocation::Action::recover:
      break;
  }
  try {
    run_job(platform::operating_system(), job);
  } catch (const Failure& failure) {
    return report(failure);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "heroform: %s\n", failure.what());
    return kExitNotDone;
  }
  return flush_output(0, result_on_standard_output(job));
}
