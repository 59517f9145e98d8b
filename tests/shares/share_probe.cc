// What a file system does with what the lock convention relies on, seen
// through two views A and B of one directory (two mounts, or a mount and
// the directory itself): one line of name=value pairs for docs/SHARING.md.
//
//   share_probe A B
//
// excl_both_won: of 200 races of two processes creating one name with
//   O_CREAT|O_EXCL at once, one through each view, how many both succeeded
//   (0 where exclusive creation is atomic); excl_errors: the errors other
//   than EEXIST that the loser got, with their counts.
// case_folded: a name made through A is found through B in other case.
// inotify: a removal through B wakes a watch on A (yes/no).
// fcntl, ofd, flock: a lock held through A keeps out the same lock through
//   B (honoured), lets it be taken (ignored), or fails (the error).
// gone_stat_ms, gone_open_ms: after a file seen through B is removed
//   through A, how long B's stat, and an open through B, still find it.
// same_inode_again: a file made again under the same name shows through B
//   with the old inode number; mtime_ns: B's times carry nanoseconds.
// held_nlink: the link count that fstat of a descriptor open through B
//   gives after the file was removed through A (0 where the client asks
//   the server about the open file itself).

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

std::string a;
std::string b;

std::int64_t now_ms() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void pause_ms(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

void make(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd >= 0) ::close(fd);
}

// Two children released at once through a pipe, each creating `name`
// exclusively through its own view; the result of each is its exit code
// (0 for success, else the errno).
void excl_races(int* both_won, std::map<std::string, int>* errors) {
  for (int round = 0; round < 200; ++round) {
    const std::string name = "race" + std::to_string(round) + ".X";
    int gate[2];
    if (::pipe(gate) != 0) return;
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
      kids[k] = ::fork();
      if (kids[k] == 0) {
        ::close(gate[1]);
        char byte;
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        const std::string path = (k == 0 ? a : b) + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ::_exit(fd >= 0 ? 0 : errno);
      }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int won = 0;
    for (const pid_t kid : kids) {
      int status = 0;
      ::waitpid(kid, &status, 0);
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (code == 0) {
        ++won;
      } else if (code != EEXIST) {
        ++(*errors)[code > 0 ? ::strerrorname_np(code) : "killed"];
      }
    }
    *both_won += won == 2;
    ::unlink((a + "/" + name).c_str());
  }
}

std::string case_folded() {
  make(a + "/Case.Tst");
  struct stat st;
  const bool found = ::stat((b + "/CASE.TST").c_str(), &st) == 0;
  ::unlink((a + "/Case.Tst").c_str());
  return found ? "yes" : "no";
}

std::string inotify_seen() {
  make(a + "/watched.X");
  const int fd = ::inotify_init1(IN_NONBLOCK);
  if (fd < 0 || ::inotify_add_watch(fd, a.c_str(), IN_DELETE | IN_MOVED_FROM) < 0) return "error";
  ::unlink((b + "/watched.X").c_str());
  pollfd watch{fd, POLLIN, 0};
  const bool seen = ::poll(&watch, 1, 1000) > 0;
  ::close(fd);
  ::unlink((a + "/watched.X").c_str());
  return seen ? "yes" : "no";
}

// Kind 0: a POSIX record lock, 1: an OFD lock, 2: flock; all exclusive and
// without waiting.
int take(int fd, int kind) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  if (kind == 0) return ::fcntl(fd, F_SETLK, &range);
  if (kind == 1) return ::fcntl(fd, F_OFD_SETLK, &range);
  return ::flock(fd, LOCK_EX | LOCK_NB);
}

// A child takes the lock through A and holds it; the parent then tries
// the same lock through B without waiting.
std::string lock_kept(int kind) {
  const std::string name = "/locked.X";
  make(a + name);
  int ready[2];
  if (::pipe(ready) != 0) return "error";
  const pid_t kid = ::fork();
  if (kid == 0) {
    const int fd = ::open((a + name).c_str(), O_RDWR);
    const int r = take(fd, kind);
    const char byte = r == 0 ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    pause_ms(1500);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 'n';
  if (::read(ready[0], &byte, 1) != 1) byte = 'n';
  ::close(ready[0]);
  std::string result;
  if (byte != 'y') {
    result = "not-taken";
  } else {
    const int fd = ::open((b + name).c_str(), O_RDWR);
    const int r = take(fd, kind);
    const int code = errno;
    if (r == 0) {
      result = "ignored";
    } else if (code == EAGAIN || code == EACCES || code == EWOULDBLOCK) {
      result = "honoured";
    } else {
      result = std::string("fails:") + ::strerrorname_np(code);
    }
    ::close(fd);
  }
  int status;
  ::waitpid(kid, &status, 0);
  ::unlink((a + name).c_str());
  return result;
}

// How long a file removed through A is still found through B, by stat and
// by open; up to 5 s.
void still_found(std::int64_t* by_stat, std::int64_t* by_open) {
  for (int how = 0; how < 2; ++how) {
    const std::string name = "/gone" + std::to_string(how) + ".X";
    make(a + name);
    struct stat st;
    ::stat((b + name).c_str(), &st);  // B has seen it
    ::unlink((a + name).c_str());
    const std::int64_t start = now_ms();
    for (;;) {
      bool found;
      if (how == 0) {
        found = ::stat((b + name).c_str(), &st) == 0;
      } else {
        const int fd = ::open((b + name).c_str(), O_RDONLY);
        found = fd >= 0;
        if (fd >= 0) ::close(fd);
      }
      if (!found || now_ms() - start > 5000) break;
      pause_ms(1);
    }
    (how == 0 ? *by_stat : *by_open) = now_ms() - start;
  }
}

void identity(std::string* same_inode, std::string* nanoseconds) {
  const std::string name = "/again.X";
  struct stat first;
  struct stat second;
  make(a + name);
  ::stat((b + name).c_str(), &first);
  ::unlink((a + name).c_str());
  make(a + "/other.X");  // so that a reused inode number is not the file system's chance
  make(a + name);
  pause_ms(1100);  // past any attribute cache of a second
  ::stat((b + name).c_str(), &second);
  *same_inode = first.st_ino == second.st_ino ? "yes" : "no";
  *nanoseconds = second.st_mtim.tv_nsec != 0 || first.st_mtim.tv_nsec != 0 ? "yes" : "no";
  ::unlink((a + name).c_str());
  ::unlink((a + "/other.X").c_str());
}

std::string held_nlink() {
  const std::string name = "/held.X";
  make(a + name);
  const int fd = ::open((b + name).c_str(), O_RDWR);
  if (fd < 0) return "error";
  ::unlink((a + name).c_str());
  pause_ms(1100);  // past any attribute cache of a second
  struct stat st;
  const std::string count = ::fstat(fd, &st) == 0 ? std::to_string(st.st_nlink) : "error";
  ::close(fd);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: share_probe DIR_A DIR_B\n");
    return 1;
  }
  a = argv[1];
  b = argv[2];
  int both_won = 0;
  std::map<std::string, int> errors;
  excl_races(&both_won, &errors);
  std::string error_list;
  for (const auto& [text, count] : errors) {
    error_list += (error_list.empty() ? "" : ",") + text + "x" + std::to_string(count);
  }
  std::int64_t by_stat = 0;
  std::int64_t by_open = 0;
  still_found(&by_stat, &by_open);
  std::string same_inode;
  std::string nanoseconds;
  identity(&same_inode, &nanoseconds);
  std::printf(
      "excl_both_won=%d/200 excl_errors=%s case_folded=%s inotify=%s fcntl=%s ofd=%s flock=%s "
      "gone_stat_ms=%lld gone_open_ms=%lld same_inode_again=%s mtime_ns=%s held_nlink=%s\n",
      both_won, error_list.empty() ? "none" : error_list.c_str(), case_folded().c_str(),
      inotify_seen().c_str(), lock_kept(0).c_str(), lock_kept(1).c_str(), lock_kept(2).c_str(),
      static_cast<long long>(by_stat), static_cast<long long>(by_open), same_inode.c_str(),
      nanoseconds.c_str(), held_nlink().c_str());
  return 0;
}
