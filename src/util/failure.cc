/*
 * Formats by explicit length, so the message needs no terminating null.
 */
#include "util/failure.h"

#include <cstdio>

void warn(std::string_view message) {
  std::fprintf(stderr, "heroform: warning: %.*s\n", static_cast<int>(message.size()),
               message.data());
}
