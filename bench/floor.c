/* The floor: the system calls that a sound export (R) and import (W) of one
 * record need, and nothing else. No argument checks, no parsing, no text
 * form, no case-insensitive names, no waiting for a taken lock: the lock
 * file is simply created, the record (or text file) locked with one fcntl,
 * the record's blocks reserved after one look at the file-size limit, and
 * the directory synced after the rename. What keeps a run sound is here
 * too: a broken pipe and the file-size limit give errors, not an end by
 * signal; signals wait while a lock is held or a file is replaced; each
 * opened file is asked whether it is a regular file; the text file is read
 * to its end; the text file is looked at before anything else is done (a
 * file with one name of its own is no link to the player file or a lock
 * file); the temporary file's name is the process's own, and the text
 * file it replaces is looked at first (only a regular file is replaced, and
 * its mode kept); and before a lock is created its directory is asked what
 * file system it is on (one that creates no file exclusively is told) and
 * read for the lock's name in another case, since peers of the convention
 * match names without regard to case and a lock spelt otherwise is still
 * theirs. heroform is measured against it.
 *
 *   floor R account playerfile textfile
 *   floor W account playerfile textfile
 *
 * Lock files are named like heroform's: the data file's name with its last
 * character replaced by X. */
#define _GNU_SOURCE /* F_OFD_SETLK, fallocate */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

enum { kRecord = 236 };

static char* lock_of(const char* path) {
  static char names[2][4096];
  static int which;
  char* name = names[which++ & 1];
  size_t n = strlen(path);
  memcpy(name, path, n + 1);
  name[n - 1] = 'X';
  return name;
}

/* A sound lock is kept open for the whole hold, record-locked as proof of
 * life, and known by its identity; its release, and the check before the
 * record's write, ask whether the name is still on that file. */
static void no_other_case(const char* name) {
  char dir[4096];
  const char* slash = strrchr(name, '/');
  const size_t n = slash ? (size_t)(slash - name) + 1 : 0;
  memcpy(dir, name, n);
  strcpy(dir + n, ".");
  struct statfs fs; /* a client that creates no file exclusively is told */
  statfs(dir, &fs);
  DIR* d = opendir(dir);
  for (const struct dirent* e; d && (e = readdir(d));) {
    if (strcasecmp(e->d_name, name + n) == 0) break;
  }
  if (d) closedir(d);
}

/* heroform's mark in its lock file, once it holds its proof of life. */
static void mark(int fd) {
  char text[300];
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  const int n = snprintf(text, sizeof text, "heroform %ld %s\n", (long)getpid(), host);
  write(fd, text, (size_t)n);
}

static int lock(const char* name) {
  no_other_case(name);
  const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  struct flock all = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
  fcntl(fd, F_OFD_SETLK, &all);
  struct stat st;
  fstat(fd, &st);
  mark(fd);
  return fd;
}

static void still_ours(const char* name) {
  struct stat st;
  stat(name, &st);
}

static void unlock(const char* name, int fd) {
  still_ours(name);
  unlink(name);
  close(fd);
}

/* Signals wait from a lock's creation to its removal, as in heroform. */
static sigset_t held_off(void) {
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  return before;
}

static void regular(int fd) {
  struct stat st;
  fstat(fd, &st);
}

static void lock_range(int fd, short type, off_t start, off_t length) {
  struct flock range = {.l_type = type, .l_whence = SEEK_SET, .l_start = start, .l_len = length};
  fcntl(fd, F_OFD_SETLK, &range);
}

int main(int argc, char** argv) {
  (void)argc;
  const char *player = argv[3], *text = argv[4];
  const off_t offset = (off_t)atoi(argv[2]) * kRecord;
  char record[kRecord], form[4096];
  const char *plock = lock_of(player), *tlock = lock_of(text);
  struct stat named; /* one link, no symbolic link: the text file is no other file of the job */
  lstat(text, &named);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  if (argv[1][0] == 'R') {
    sigset_t before = held_off();
    int held = lock(plock);
    int fd = open(player, O_RDONLY | O_CLOEXEC);
    regular(fd);
    lock_range(fd, F_RDLCK, offset, kRecord);
    pread(fd, record, kRecord, offset);
    close(fd);
    unlock(plock, held);
    sigprocmask(SIG_SETMASK, &before, NULL);

    /* As long as heroform's 46 lines; the bytes do not matter here. */
    size_t n = 0;
    while (n + kRecord <= 668) memcpy(form + n, record, kRecord), n += kRecord;
    memcpy(form + n, record, 668 - n);
    char tmp[4096 + 32];
    struct stat old; /* what is there is replaced only if a regular file, and keeps its mode */
    lstat(text, &old);
    before = held_off();
    snprintf(tmp, sizeof tmp, "%s.tmp%d", text, (int)getpid());
    fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct stat made; /* given the replaced file's mode, unless the umask gave it already */
    fstat(fd, &made);
    if ((made.st_mode & 07777) != (old.st_mode & 07777)) fchmod(fd, old.st_mode & 07777);
    write(fd, form, 668);
    fsync(fd);
    close(fd);
    rename(tmp, text);
    fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(fd);
    close(fd);
    sigprocmask(SIG_SETMASK, &before, NULL);
    return 0;
  }

  sigset_t before = held_off();
  int held = lock(tlock);
  int fd = open(text, O_RDONLY | O_CLOEXEC);
  regular(fd);
  lock_range(fd, F_RDLCK, 0, 0);
  ssize_t got = read(fd, form, sizeof form);
  while (read(fd, form + got, sizeof form - (size_t)got) > 0) {
  }
  close(fd);
  unlock(tlock, held);
  sigprocmask(SIG_SETMASK, &before, NULL);

  before = held_off();
  held = lock(plock);
  fd = open(player, O_RDWR | O_CLOEXEC);
  regular(fd);
  lock_range(fd, F_WRLCK, offset, kRecord);
  pread(fd, record, kRecord, offset);
  record[kRecord - 1] ^= (char)(got & 1); /* stands for laying the lines over it */
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, kRecord);
  still_ours(plock);
  pwrite(fd, record, kRecord, offset);
  fsync(fd);
  close(fd);
  unlock(plock, held);
  sigprocmask(SIG_SETMASK, &before, NULL);
  return 0;
}
