#include "platform/user_text.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace platform {

// The environment's character set is asked of the C library, which is
// put back to the "C" locale at once: nothing else of the run depends on
// the locale.
bool user_text_in_utf8() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr &&
                    (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

}  // namespace platform
