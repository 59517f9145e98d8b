// heroform: moves one player's record of a LORD game's PLAYER.DAT to a text
// file of "Key value" lines (mode R) and back (mode W).
//
// Exit codes: 0 the job was done, 1 the command line was wrong, 2 the job
// could not be done (a message on standard error says why).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "cli/command_line.h"
#include "platform/disk.h"
#include "record/player_file.h"
#include "text/hero_form.h"
#include "util/failure.h"

namespace {

void run(const Invocation& job) {
  platform::Disk& disk = platform::system_disk();
  if (job.action == Invocation::Action::export_record) {
    player_record record;
    read_player(disk, job.account, job.dir, record);
    write_hero_form(job.account, job.node, record);
  } else {
    const record_patch patch = read_hero_form(disk, job.node);
    update_player(disk, job.account, job.dir, patch);
  }
}

// What was asked for is on standard output only once it is flushed there:
// a help or version text that could not be written is no success.
int answered(int code) {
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
      std::fputs(kUsageText, stdout);
      return answered(0);
    case Invocation::Action::version:
      std::puts("heroform " HEROFORM_VERSION);
      return answered(0);
    case Invocation::Action::export_record:
    case Invocation::Action::import_record:
      break;
  }
  try {
    run(job);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "heroform: %s\n", failure.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "heroform: %s\n", e.what());
    return 2;
  }
  return 0;
}
