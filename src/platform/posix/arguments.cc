/*
 * Copies the first argc words of argv into owned strings.
 */
#include "platform/arguments.h"

namespace platform {

std::vector<std::string> command_line_words(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace platform
