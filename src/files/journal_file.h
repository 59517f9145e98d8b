// The journal of one write as its writer holds it: created exclusively
// beside the player file, its rest written and synced before its head,
// made inert through its own handle (its head broken, synced) before its
// name goes, so that a journal renamed away, held open by another program
// or brought back later never rolls a completed change back. The handle
// stays open from the creation to the removal.
#pragma once

#include <span>
#include <string>

#include "platform/system.h"

class JournalFile {
 public:
  JournalFile(platform::System& system, std::string path)
      : system_(system), path_(std::move(path)) {}
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  ~JournalFile();

  const std::string& path() const { return path_; }
  platform::Handle handle() const { return handle_; }

  // Creates the journal (while `wait` says, another run's journal in the
  // way is waited for until `give_up_ms`), gives it `permissions`, writes
  // `journal` past its head and syncs it, then the head, synced, and makes
  // its directory entry durable: 0, or an error, and then the journal made
  // is removed again.
  int create(std::span<const char> journal, const platform::Permissions& permissions, bool wait,
             std::int64_t give_up_ms);
  // Breaks the head through the handle and syncs it: from then on the
  // journal holds no change, under whatever name it bears. `written`, if
  // given, tells whether the broken head was written (its sync may fail).
  int make_inert(bool* written);
  // Removes the journal's name, only while it is on this journal, and
  // makes the removal durable: 0; ENOENT where the name is gone or on
  // another file; or an error.
  int remove();
  // Removes what create() made, after a failure: nothing is reported.
  void abandon();
  // Whether create() made the file (a failure past that is its write's).
  bool made() const { return made_; }
  // Whether the journal's name is still on this journal: the next run
  // finds it.
  bool named();

 private:
  platform::System& system_;
  std::string path_;
  platform::Handle handle_ = platform::kNoHandle;
  platform::Identity id_;
  bool made_ = false;
};
