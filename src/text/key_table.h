// heroform --keys: the keys of the record, for people and for completion
// scripts.
#pragma once

#include <string>

// A header line, then a line for each key in the export's order, the
// columns tab-separated and each line ending in LF: the key; its type
// (text, int8, uint8, int16, uint16, int32); the values it keeps, "LOW..HIGH"
// (those that --set's += and -= hold it to), or a text's capacity, "N
// characters"; the offset of its first byte in the record; and "yes" where
// mode W reads it from the text file, "no" where it does not.
std::string key_table();
