#pragma once
// The chips of a chip definition file as the window lists them: the CPU list's texts, and for
// each entry the parameters, the Start, End and Bytes texts and the Speed list the window shows
// when it is chosen. The window and the command line both read a file through these, so that a
// chip is the same chip in either.

#include "chipdef/chip_params.h"
#include "chipdef/profile.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

/// One CPU list entry and what the window shows when it is chosen.
struct ChipEntry {
    std::string name; ///< the CPU list text: the section's name in upper case
    ChipParams params;
    std::string start;               ///< the Start text
    std::string end;                 ///< the End text
    std::string bytes;               ///< the Bytes text
    std::vector<std::string> speeds; ///< the Speed list entries, in order; empty: no clocks
};

/// The CPU list: every section name, in file order, in upper case.
std::vector<std::string> cpuListEntries(const Profile& chipDef);

/// What the window shows for the CPU list entry `name`: the section's parameters (read in any
/// letter case; zeros where a key or the section is missing), their texts, and the Speed list
/// from its Clock text cut to kRateListChars.
ChipEntry chipEntry(const Profile& chipDef, const std::string& name);

/// Every CPU list entry of `chipDef` with what chipEntry gives for it, in the CPU list's order.
std::vector<ChipEntry> chipList(const Profile& chipDef);

/// chipList of the file at `chipDefPath`, read once. nullopt when the file does not exist, is
/// not a plain file (a folder, a device, a FIFO), is over kMaxProfileBytes or cannot be read; an
/// empty or section-less file gives an empty list. Writes nothing.
std::optional<std::vector<ChipEntry>> readChipList(const std::string& chipDefPath);

/// Index of the entry whose name equals `name` in any letter case, or -1.
int findChip(const std::vector<ChipEntry>& chips, std::string_view name);

} // namespace zelvo
