/* The floor of a change to every record made all or nothing, as a sound run
 * must: take the player file's lock (locked as proof of life and marked as
 * heroform's), read the whole file, write its old bytes to a journal beside
 * it after a head block and sync them, then write the head and sync it (the
 * head made durable last), sync the journal's directory,
 * write the changed records (Kids + 1 in every record), sync the file,
 * break the journal's head through its handle and sync it (the journal made
 * inert), remove the journal, sync the directory, let the lock go. No
 * argument checks, no accounts to choose, no saturation, no undo, no
 * journal checksum. heroform's --set of every account is measured against
 * it.
 *
 *   floor_journal playerfile
 *
 * The lock file is named like heroform's: the data file's name with its
 * last character replaced by X; the journal is the name with "JNL" for its
 * last three characters. */
#define _GNU_SOURCE /* F_OFD_SETLK */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kRecord = 236, kKids = 210 };

static void sync_directory(const char* path) {
  char* dir = strdup(path);
  char* slash = strrchr(dir, '/');
  if (slash != NULL) {
    *slash = '\0';
  } else {
    strcpy(dir, ".");
  }
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fsync(fd);
  close(fd);
  free(dir);
}

int main(int argc, char** argv) {
  (void)argc;
  const char* player = argv[1];
  const size_t n = strlen(player);
  char* lock = malloc(n + 1);
  memcpy(lock, player, n + 1);
  lock[n - 1] = 'X';
  char* journal = malloc(n + 1);
  memcpy(journal, player, n + 1);
  memcpy(journal + n - 3, "JNL", 3);

  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  const int held = open(lock, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  /* The proof of life, then heroform's mark. */
  struct flock proof = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
  fcntl(held, F_OFD_SETLK, &proof);
  char text[300];
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  write(held, text, (size_t)snprintf(text, sizeof text, "heroform %ld %s\n", (long)getpid(), host));
  const int fd = open(player, O_RDWR | O_CLOEXEC);
  struct stat st;
  fstat(fd, &st);
  struct flock range = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_len = st.st_size};
  fcntl(fd, F_OFD_SETLK, &range);
  char* bytes = malloc((size_t)st.st_size);
  pread(fd, bytes, (size_t)st.st_size, 0);

  const int saved = open(journal, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  char head[kRecord];
  memset(head, 0, sizeof head);
  pwrite(saved, bytes, (size_t)st.st_size, kRecord);
  fsync(saved);
  memcpy(head, "HFJRNL4\x1A", 8);
  pwrite(saved, head, sizeof head, 0);
  fsync(saved);
  sync_directory(journal);

  for (off_t at = 0; at + kRecord <= st.st_size; at += kRecord) {
    short kids;
    memcpy(&kids, bytes + at + kKids, 2);
    kids++;
    memcpy(bytes + at + kKids, &kids, 2);
  }
  pwrite(fd, bytes, (size_t)st.st_size, 0);
  fsync(fd);
  memset(head, 0, sizeof head);
  pwrite(saved, head, sizeof head, 0);
  fsync(saved);
  close(saved);
  unlink(journal);
  sync_directory(journal);
  close(fd);
  unlink(lock);
  close(held);
  sigprocmask(SIG_SETMASK, &before, NULL);
  return 0;
}
