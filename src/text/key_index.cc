/*
 * Looks up a line's leading key among the fields, setting key_end even when the answer is null.
 */
#include "text/key_index.h"

#include <algorithm>

const Field* find_read_back(std::string_view text, std::size_t* key_end) {
  *key_end = std::min(text.find(' '), text.size());
  const Field* field = find_field(text.substr(0, *key_end));
  return field != nullptr && field->read_back ? field : nullptr;
}
