// The words for the error codes of the platform layer's own (platform/system.h),
// the same on every system; each system's error_text() adds its own codes.
#pragma once

#include "platform/system.h"

namespace platform {

// The words for one of the layer's own codes, or null for a system's code.
inline const char* own_error_text(int code) {
  switch (code) {
    case kNotRegular:
      return "not a regular file";
    case kShortRead:
      return "unexpected end of file";
    case kLinked:
      return "the file has more than one name (a hard link), and no new file can be made beside "
             "it: left as it was";
    case kChanged:
      return "another file took its place while it was opened: left as it was";
    case kNoTemporaryName:
      return "another program took each name tried for the new file beside it";
    // The words Windows has for its sharing violation (which its
    // error_text() asks the system for, in the system's language).
    case kSharedAway:
      return "The process cannot access the file because it is being used by another process";
    case kHeldTooLong:
      return "held by another program";
    default:
      return nullptr;
  }
}

}  // namespace platform
