#pragma once
// The lines of `zelvo-cli chips`: each chip of the list the window shows (chipdef/chip_list.h),
// tabbed or as JSON.

#include "chipdef/chip_list.h"

#include <string>

namespace zelvo::cli {

/// The entry's fields separated by tabs: name, start, end, bytes, then each speed.
std::string chipLine(const ChipEntry& entry);

/// The entry as one JSON object on one line: "name", "start", "end" and "bytes" as the texts of
/// chipLine, "clocks" an array of the speeds in order.
std::string chipJson(const ChipEntry& entry);

} // namespace zelvo::cli
