// What heroform prints on standard output besides the text file: the lines
// of --list and of --dry-run, values as the export writes them.
#pragma once

#include <cstdint>
#include <string>

#include "record/player_record.h"
#include "record/record_patch.h"

// "account<TAB>name<TAB>level\n".
void append_list_line(std::string& out, std::int64_t account, const player_record& record);

// "Key old -> new\n" for each field that `patch` would change in `record`,
// in the record's order.
std::string describe_changes(const player_record& record, const record_patch& patch);
