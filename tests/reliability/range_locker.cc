// Another program that locks a range of a file the classic POSIX way (an
// fcntl lock owned by the process, as lockf and DOS emulators take them):
//
//   range_locker FILE OFFSET LENGTH r|w
//
// Waits for the lock, says "locked" on standard output, and holds it until
// it is ended by a signal.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: range_locker FILE OFFSET LENGTH r|w\n");
    return 1;
  }
  const int fd = ::open(argv[1], argv[4][0] == 'w' ? O_RDWR : O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 2;
  }
  struct flock range {};
  range.l_type = argv[4][0] == 'w' ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = std::atoll(argv[2]);
  range.l_len = std::atoll(argv[3]);
  if (::fcntl(fd, F_SETLKW, &range) != 0) {
    std::perror("fcntl");
    return 2;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
