#include "files/text_file.h"

#include <cstddef>
#include <span>
#include <string>

#include "lock/lock_file.h"
#include "lock/range_lock.h"
#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/streams.h"
#include "platform/system.h"
#include "platform/system_failure.h"
#include "text/dos_text.h"
#include "text/text_form.h"

std::string text_file_name(std::int16_t node) { return "heroform." + std::to_string(node); }

// The file replaced is the one the import would read: the name as found
// ignoring case. Written in place, it is under its exclusive range lock, so
// that an import that reads it under its shared one sees the old lines or
// all the new ones.
void write_text_form(platform::System& system, std::int16_t account, const std::string& name,
                     const PlayerRecord& record, bool utf8, const platform::Deadline& deadline) {
  std::string found = name;
  const auto lock_whole = [&found, &deadline](const platform::File& file) {
    lock_range(file, 0, platform::kToAnyEnd, platform::File::Lock::exclusive, found, deadline);
  };
  platform::Unfinished unfinished;
  const int code = platform::replace_file(system, name, format_text_form(account, record, utf8),
                                          lock_whole, &unfinished, &found, deadline);
  switch (unfinished) {
    case platform::Unfinished::nothing_written:
      return check(found, code, deadline);
    case platform::Unfinished::rewritten_incomplete:
      return check(found + ": rewritten in place but left incomplete", code);
    case platform::Unfinished::rewritten_unconfirmed:
      return check(found + ": rewritten in place but not confirmed on the disk", code);
    case platform::Unfinished::written_unconfirmed:
      return check(found + ": written but not confirmed on the disk", code);
  }
}

void write_text_form_output(std::int16_t account, const PlayerRecord& record, bool utf8) {
  check("standard output",
        platform::write_standard_output(format_text_form(account, record, utf8)));
}

RecordPatch read_text_form(platform::System& system, const std::string& name, bool strict,
                           bool utf8, LockPolicy& locks, bool messages_utf8) {
  LockGuard lock(system, name, locks);
  platform::File file(system);
  if (const int code = file.open_existing(name, platform::File::Access::read, lock.data_spelling(),
                                          locks.deadline);
      code != 0) {
    throw UnopenedTextFile(name, code, locks.deadline);
  }
  lock_range(file, 0, platform::kToAnyEnd, platform::File::Lock::shared, file.name(),
             locks.deadline);
  // The lock holds back the signals that end a run; a read of a text file
  // of any size still gives way to one, looked for once each reader's
  // buffer of the file (so never in a file of one buffer): the read gives
  // up, and the lock's end lets the signal take effect.
  std::size_t unchecked = 0;
  const auto read_block = [&file, &unchecked](std::span<char> buffer, std::size_t* got) {
    if (unchecked >= DosTextReader::kBufferSize) {
      unchecked = 0;
      if (!file.system().pause(0, platform::Pause::unless_ending))
        throw Failure(file.name(), "interrupted");
    }
    const int code = file.read_some(buffer, got);
    if (code == 0) unchecked += *got;
    return code;
  };
  const RecordPatch patch = import_lines(read_block, file.name(), strict, utf8, messages_utf8);
  file.close();  // read only: nothing of ours can be lost in the close
  return patch;
}

RecordPatch read_text_form_input(bool strict, bool utf8, bool messages_utf8) {
  return import_lines(platform::read_standard_input, "standard input", strict, utf8, messages_utf8);
}

UnopenedTextFile::UnopenedTextFile(const std::string& name, int code,
                                   const platform::Deadline& deadline)
    : Failure(system_failure(name, code, deadline)) {
  set_notice("Shared open of " + name + " failed!\nNotify the sysop!\n\n");
}
