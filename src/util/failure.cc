/*
 * Keeps one process-wide message form, which message_text applies before warn prints; while it is
 * null, a message is copied unchanged.
 */
#include "util/failure.h"

#include <cstdio>

namespace {

MessageForm message_form = nullptr;

}  // namespace

void set_message_form(MessageForm form) { message_form = form; }

std::string message_text(std::string_view composed) {
  return message_form ? message_form(composed) : std::string(composed);
}

void warn(std::string_view message) {
  const std::string text = message_text(message);
  std::fprintf(stderr, "heroform: warning: %s\n", text.c_str());
}
