// The export where no file can be made beside the text file: another user
// (a bare uid through setpriv) runs it in a directory it may not write,
// over a text file it may write. Each case is a real process of the binary
// and checks the exit code, the whole message and every entry and byte of
// the scene afterwards: the player file, the text file, the user's private
// file, and no temporary file left.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/process.h"
#include "support/tree.h"
#include "text/text_form.h"

namespace {

using testing_support::exists;
using testing_support::finish;
using testing_support::read_file;
using testing_support::snapshot;
using testing_support::start;
using testing_support::TempDir;
using testing_support::Tree;
using testing_support::write_file;

constexpr uid_t kUser = 5001;  // no account of the machine: a bare uid and gid
const std::string kSetpriv = "/usr/bin/setpriv";
const std::string kStrace = "/usr/bin/strace";
const std::string kPrlimit = "/usr/bin/prlimit";

std::vector<std::string> as_user() {
  return {kSetpriv, "--reuid=5001", "--regid=5001", "--clear-groups"};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The binary, copied where the user can reach it: the build tree may lie
// below a directory of mode 0700 (a home directory, mktemp -d).
struct Binary {
  TempDir dir;
  std::string path = dir / "heroform";
  Binary() {
    ::chmod(dir.path().c_str(), 0755);
    std::filesystem::copy_file(HEROFORM_BINARY, path);
    ::chmod(path.c_str(), 0755);
  }
  // Whether the user can run it: not where $TMPDIR lies below a directory
  // that only root may enter.
  bool reachable() const {
    const std::vector<std::string> args = {"--reuid=5001",  "--regid=5001", "--clear-groups",
                                           "/usr/bin/test", "-x",           path};
    return testing_support::run_program(kSetpriv, args, "/").exit_code == 0;
  }
};

// The scene: lord/PLAYER.DAT that the user may write (as the game's nodes
// do), node/ that only root may write, the run's directory, and private/,
// the user's own directory with a file nobody else may read.
struct Scene {
  TempDir dir;
  TempDir outputs;
  std::string players = testing_support::player_file_bytes(4);

  std::string node() const { return dir / "node"; }
  std::string text() const { return dir / "node/heroform.1"; }
  std::string secret() const { return dir / "private/secret"; }
  std::string out() const { return outputs / "run"; }
  std::string err() const { return read_file(out() + ".err"); }
  // The export of account 2, which every case asks for.
  std::string exported() const {
    return format_text_form(2, testing_support::record_at(players, 2));
  }

  Scene() {
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir((dir / "lord").c_str(), 0777);
    ::chmod((dir / "lord").c_str(), 0777);
    write_file(dir / "lord/PLAYER.DAT", players);
    ::chmod((dir / "lord/PLAYER.DAT").c_str(), 0666);
    ::mkdir(node().c_str(), 0555);
    ::mkdir((dir / "private").c_str(), 0700);
    write_file(secret(), "the user's own notes\n");
    ::chmod(secret().c_str(), 0600);
    ::chown((dir / "private").c_str(), kUser, kUser);
    ::chown(secret().c_str(), kUser, kUser);
  }

  // A text file of the user's in node/.
  void own_text(const std::string& bytes) const {
    write_file(text(), bytes);
    ::chown(text().c_str(), kUser, kUser);
    ::chmod(text().c_str(), 0644);
  }
};

// Mounts a 64 KiB tmpfs on node/, of mode 0555, and fills it; the user's
// text file on it is sparse, 3000 bytes without a block. Empty, or why it
// could not be made.
std::string full_disk(Scene& s) {
  if (::mount("heroform-test", s.node().c_str(), "tmpfs", 0, "size=64k,mode=0555") != 0) {
    return std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
  }
  s.own_text("");
  ::truncate(s.text().c_str(), 3000);
  const std::string filler = s.node() + "/filler";
  std::FILE* f = std::fopen(filler.c_str(), "w");
  if (f == nullptr) return "cannot fill the tmpfs";
  const std::string block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
  }
  std::fclose(f);
  return "";
}

std::function<std::string(Scene&)> with_text(std::string bytes) {
  return [bytes](Scene& s) {
    s.own_text(bytes);
    return std::string();
  };
}

std::vector<std::string> traced(const std::string& inject) {
  return {kStrace, "-qq", "-o", "/dev/null", "-e", "inject=" + inject};
}

const std::string kOlder = "an older export\r\n";  // shorter than the export
const std::string kLonger(2000, 'o');              // longer than it

struct InPlace {
  const char* name;
  // Lays out the text file; empty, or why the case is skipped.
  std::function<std::string(Scene&)> setup;
  // What the run is started under, given the export's length.
  std::function<std::vector<std::string>(std::size_t)> wrapper;
  int exit_code;
  std::string err;
  // node/heroform.1 afterwards, given the scene; nullptr: the scene as it
  // was before, byte for byte.
  std::function<std::string(const Scene&)> text_after;
};

const auto kPlain = [](std::size_t) { return std::vector<std::string>(); };
const auto kTheExport = [](const Scene& s) { return s.exported(); };

std::function<std::vector<std::string>(std::size_t)> size_limit(long below_export) {
  return [below_export](std::size_t length) {
    return std::vector<std::string>{
        kPrlimit, "--fsize=" + std::to_string(static_cast<long>(length) - below_export)};
  };
}

std::function<std::vector<std::string>(std::size_t)> injected(const std::string& inject) {
  return [inject](std::size_t) { return traced(inject); };
}

TEST(ExportInPlace, WritesTheWholeNewFileOrLeavesTheOldOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a test as another user";
  if (!exists(kSetpriv)) GTEST_SKIP() << "setpriv is missing";
  const std::string linked =
      "heroform: heroform.1: the file has more than one name (a hard link), and no new file can "
      "be made beside it: left as it was\n";
#ifdef HEROFORM_SANITIZED
  const std::string strace_missing = "the sanitizers' runtime does not work under strace";
#else
  const std::string strace_missing = exists(kStrace) ? "" : "strace is missing";
#endif
  const auto strace_and_text = [&strace_missing](std::string bytes) {
    return [&strace_missing, bytes](Scene& s) {
      s.own_text(bytes);
      return strace_missing;
    };
  };
  const InPlace cases[] = {
      {"over a shorter file", with_text(kOlder), kPlain, 0, "", kTheExport},
      {"over a longer file, cut to the export", with_text(kLonger), kPlain, 0, "", kTheExport},
      {"a hard link of the player file",
       [](Scene& s) {
         return ::link((s.dir / "lord/PLAYER.DAT").c_str(), s.text().c_str()) == 0
                    ? std::string()
                    : std::string("cannot link the player file");
       },
       kPlain, 1, "heroform: heroform.1: is the player file ../lord/PLAYER.DAT\n", nullptr},
      {"a hard link of the user's private file",
       [](Scene& s) {
         return ::link(s.secret().c_str(), s.text().c_str()) == 0
                    ? std::string()
                    : std::string("cannot link the private file");
       },
       kPlain, 2, linked, nullptr},
      {"a symbolic link to the user's private file",
       [](Scene& s) {
         return ::symlink("../private/secret", s.text().c_str()) == 0
                    ? std::string()
                    : std::string("cannot make the link");
       },
       kPlain, 2, "heroform: heroform.1: not a regular file\n", nullptr},
      {"file-size limit of 100 bytes", with_text(kOlder),
       [](std::size_t) {
         return std::vector<std::string>{kPrlimit, "--fsize=100"};
       },
       2, "heroform: heroform.1: File too large\n", nullptr},
      {"file-size limit one byte short of the export", with_text(kOlder), size_limit(1), 2,
       "heroform: heroform.1: File too large\n", nullptr},
      {"file-size limit of exactly the export", with_text(kOlder), size_limit(0), 0, "",
       kTheExport},
      {"file-size limit of the export, over an old file beyond it", with_text(kLonger),
       size_limit(0), 0, "", kTheExport},
      {"full disk under the sparse text file", [](Scene& s) { return full_disk(s); }, kPlain, 2,
       "heroform: heroform.1: No space left on device\n", nullptr},
      {"full disk, no reservation: the write fails",
       [&strace_missing](Scene& s) {
         return strace_missing.empty() ? full_disk(s) : strace_missing;
       },
       injected("fallocate:error=EOPNOTSUPP"), 2, "heroform: heroform.1: No space left on device\n",
       nullptr},
      {"file-size limit, and no length could be set back: nothing is written",
       strace_and_text(kOlder),
       [](std::size_t) {
         return concat({kPrlimit, "--fsize=100"}, traced("ftruncate:error=EIO"));
       },
       2, "heroform: heroform.1: File too large\n", nullptr},
      {"the write fails", strace_and_text(kLonger), injected("pwrite64:error=EIO:when=1"), 2,
       "heroform: heroform.1: Input/output error\n", nullptr},
      {"the cut after the write fails: the old bytes go back", strace_and_text(kLonger),
       injected("ftruncate:error=EIO:when=1"), 2, "heroform: heroform.1: Input/output error\n",
       nullptr},
      {"the length after the write fails: the old length comes back", strace_and_text(kOlder),
       injected("ftruncate:error=EIO:when=1"), 2, "heroform: heroform.1: Input/output error\n",
       nullptr},
      {"the length cannot be set, nor the old one", strace_and_text(kOlder),
       injected("ftruncate:error=EIO"), 2,
       "heroform: heroform.1: rewritten in place but left incomplete: Input/output error\n",
       [](const Scene& s) { return kOlder + s.exported().substr(kOlder.size()); }},
      {"the sync fails", strace_and_text(kOlder), injected("fsync:error=EIO"), 2,
       "heroform: heroform.1: rewritten in place but not confirmed on the disk: Input/output "
       "error\n",
       kTheExport},
  };
  const Binary binary;
  if (!binary.reachable()) GTEST_SKIP() << "uid 5001 cannot run " << binary.path;
  for (const InPlace& c : cases) {
    Scene scene;
    const std::string why = c.setup(scene);
    if (!why.empty()) {
      std::printf("export: skipped \"%s\": %s\n", c.name, why.c_str());
      ::umount2(scene.node().c_str(), MNT_DETACH);
      continue;
    }
    const Tree before = snapshot(scene.dir.path());
    const std::vector<std::string> argv =
        concat(concat(as_user(), c.wrapper(scene.exported().size())),
               {binary.path, "R", "1", "2", "../lord"});
    const auto end = finish(start(argv, scene.node(), scene.out()), 60000);
    EXPECT_FALSE(end.timed_out) << c.name;
    EXPECT_EQ(end.exit_code, c.exit_code) << c.name << ": " << scene.err();
    EXPECT_EQ(scene.err(), c.err) << c.name;
    EXPECT_EQ(read_file(scene.out() + ".out"), "") << c.name;
    Tree after = before;
    if (c.text_after) after["node/heroform.1"] = c.text_after(scene);
    EXPECT_EQ(snapshot(scene.dir.path()), after) << c.name;
    ::umount2(scene.node().c_str(), MNT_DETACH);
  }
}

// A symbolic link to a file of the user's that spells the text file's name
// in another case is found as the text file, and refused as no regular
// file: neither it nor the file it leads to changes, and no second spelling
// is made.
TEST(ExportNames, ASymbolicLinkInAnotherCaseIsRefused) {
  TempDir dir;
  const std::string players = testing_support::player_file_bytes(3);
  testing_support::lay_out(
      dir.path(),
      {{"lord/", ""}, {"lord/player.dat", players}, {"notes.txt", "the user's own notes\n"}});
  ASSERT_EQ(::symlink("notes.txt", (dir / "HEROFORM.3").c_str()), 0);
  const Tree before = snapshot(dir.path());
  const auto result = testing_support::run_heroform({"R", "3", "1", "lord"}, dir.path());
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "heroform: HEROFORM.3: not a regular file\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// Another user (root) swapping node/heroform.1 between a regular file of
// the user's and a symbolic link to the user's private file, in a process
// of its own, until stopped.
struct Swapper {
  std::string regular, link;
  pid_t pid;
  explicit Swapper(const Scene& scene)
      : regular(scene.node() + "/regular"), link(scene.node() + "/link"), pid(::fork()) {
    if (pid != 0) return;
    for (;;) {
      write_file(regular, kOlder);
      ::chown(regular.c_str(), kUser, kUser);
      ::rename(regular.c_str(), scene.text().c_str());
      ::symlink("../private/secret", link.c_str());
      ::rename(link.c_str(), scene.text().c_str());
    }
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
  }
  ~Swapper() { stop(); }
};

// Another user swaps heroform.1 between a regular file and a symbolic link
// to the user's private file, as fast as it can, while the user exports
// again and again: no run ever writes through the link. Each run exports
// into the regular file, or refuses, leaving what is there as it was.
TEST(ExportInPlace, ASymbolicLinkSwappedInIsNeverWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a test as another user";
  if (!exists(kSetpriv)) GTEST_SKIP() << "setpriv is missing";
  const Binary binary;
  if (!binary.reachable()) GTEST_SKIP() << "uid 5001 cannot run " << binary.path;
  Scene scene;
  const std::string secret = read_file(scene.secret());
  Swapper swapper(scene);
  const std::string not_regular = "heroform: heroform.1: not a regular file\n";
  const std::string changed =
      "heroform: heroform.1: another file took its place while it was opened: left as it was\n";
  // A file caught in the middle of a rename may show a second name, or,
  // rarely and under load, none: then the user, who may make no file in
  // the directory, is refused.
  const std::string linked =
      "heroform: heroform.1: the file has more than one name (a hard link), and no new file can "
      "be made beside it: left as it was\n";
  const std::string absent = "heroform: heroform.1: Permission denied\n";
  int written = 0, refused_link = 0, refused_changed = 0;
  for (int run = 0; run < 300; ++run) {
    const auto end = finish(start(concat(as_user(), {binary.path, "R", "1", "2", "../lord"}),
                                  scene.node(), scene.out()),
                            60000);
    const std::string err = scene.err();
    if (end.exit_code == 0 && err.empty()) {
      ++written;
    } else if (end.exit_code == 2 && err == not_regular) {
      ++refused_link;
    } else if (end.exit_code == 2 && (err == changed || err == linked || err == absent)) {
      ++refused_changed;
    } else {
      ADD_FAILURE() << "run " << run << ": exit " << end.exit_code << ": " << err;
    }
    ASSERT_EQ(read_file(scene.secret()), secret) << "run " << run << " wrote through the link";
  }
  swapper.stop();
  std::printf(
      "export: 300 runs against a swapped link: %d exported, %d refused a link, %d "
      "refused a file put in its place or caught in a rename\n",
      written, refused_link, refused_changed);
  // Nothing else changed, and no run left a file of its own.
  for (const std::string& name : {scene.text(), swapper.regular, swapper.link}) {
    ::unlink(name.c_str());
  }
  Tree expected = {{"lord/", ""},
                   {"lord/PLAYER.DAT", scene.players},
                   {"node/", ""},
                   {"private/", ""},
                   {"private/secret", secret}};
  EXPECT_EQ(snapshot(scene.dir.path()), expected);
}

}  // namespace
