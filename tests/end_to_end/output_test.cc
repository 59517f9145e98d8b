// Output that carries the job's result and cannot be delivered is no
// success: each job that prints its result into /dev/full ends with exit 2
// and one message; into a pipe whose reader has gone, it ends quietly by
// the broken pipe's signal (status 141), as the tools it is piped to end.
// Neither changes a file.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/process.h"
#include "support/records.h"
#include "support/tree.h"

namespace {

using namespace testing_support;

TEST(Output, UndeliveredOutputIsAFailure) {
  const std::vector<std::string> jobs = {
      "--help",       "--version",  "--get Name,Level . all", "--set Kids+=1 -n . all",
      "-f - R 1 0 .", "-n W 1 0 .", "--list --json .",        "R 1 0 . --file -",
  };
  const struct {
    const char* name;
    std::string shell;  // runs heroform as $0 with the job's words $1; $2 is a scratch directory
    int exit_code;
    std::string err;
  } sinks[] = {
      {"full disk", "exec \"$0\" $1 >/dev/full", 2,
       "heroform: standard output: No space left on device\n"},
      // The reader has gone before the first write.
      {"closed pipe",
       "{ sleep 0.2; \"$0\" $1 2>\"$2/err\"; echo $? >\"$2/code\"; } | true; "
       "cat \"$2/err\" >&2; exit $(cat \"$2/code\")",
       128 + SIGPIPE, ""},
  };
  const std::string players = sound_file(300);
  for (const auto& sink : sinks) {
    for (const std::string& job : jobs) {
      SCOPED_TRACE(std::string(sink.name) + ": " + job);
      TempDir dir;
      TempDir scratch;
      const Tree before = {{"player.dat", players}, {"heroform.1", "Gems 5\r\n"}};
      lay_out(dir.path(), before);
      const RunResult r = run_program(
          "/bin/sh", {"-c", sink.shell, HEROFORM_BINARY, job, scratch.path()}, dir.path());
      EXPECT_EQ(r.exit_code, sink.exit_code);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, sink.err);
      EXPECT_EQ(snapshot(dir.path()), before);
    }
  }
}

// A new account is made once its change is on the disk: a print of its
// number that fails leaves it made, says the number on standard error and
// ends with 0, into a full disk and into a pipe whose reader has gone.
TEST(Output, ANewAccountsNumberUndeliveredLeavesTheAccountMade) {
  const std::string players = sound_file(3);
  for (const std::string sink :
       {"exec \"$0\" --add-account . >/dev/full",
        "{ sleep 0.2; \"$0\" --add-account . 2>\"$1/err\"; echo $? >\"$1/code\"; } | true; "
        "cat \"$1/err\" >&2; exit $(cat \"$1/code\")"}) {
    SCOPED_TRACE(sink);
    TempDir dir;
    TempDir scratch;
    lay_out(dir.path(), {{"player.dat", players}});
    const RunResult r =
        run_program("/bin/sh", {"-c", sink, HEROFORM_BINARY, scratch.path()}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("heroform: standard output: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("; the new account is 3\n")) << r.err;
    EXPECT_EQ(snapshot(dir.path()), (Tree{{"player.dat", players + std::string(236, '\0')}}));
  }
}
}  // namespace
