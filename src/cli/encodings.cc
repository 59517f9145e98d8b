/*
 * Derives the three encoding flags of a run; --utf8 wins over --cp437 if a job has both.
 */
#include "cli/encodings.h"

Encodings choose_encodings(const Invocation& job, bool user_text_utf8,
                           bool arguments_are_characters) {
  const bool shown_utf8 = job.utf8 || (user_text_utf8 && !job.cp437);
  return {.arguments_utf8 = shown_utf8 || arguments_are_characters,
          .reports_utf8 = shown_utf8,
          .files_utf8 = job.utf8};
}
