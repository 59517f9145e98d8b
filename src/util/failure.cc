#include "util/failure.h"

#include <cstdio>

#include "platform/file.h"

Failure system_failure(std::string_view what, int code) {
  return Failure(what, platform::error_text(code));
}

void warn(std::string_view message) {
  std::fprintf(stderr, "heroform: warning: %.*s\n", static_cast<int>(message.size()),
               message.data());
}
