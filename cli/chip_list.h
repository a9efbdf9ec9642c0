#pragma once
// The chips of a chip definition file as the window lists them: CPU list text, the Start, End
// and Bytes texts, and the Speed list of each.

#include "app/writer_dialog.h"

#include <optional>
#include <string>
#include <vector>

namespace zelvo::cli {

struct ChipEntry {
    std::string name; ///< the CPU list text (upper case)
    std::string start;
    std::string end;
    std::string bytes;
    std::vector<std::string> speeds; ///< the Speed list entries, in order
};

/// Reads `chipDefPath` as the window fills its controls for each CPU list entry: the CPU list
/// through the window's controller, the texts and Speed list of each entry as LoadChipParams
/// makes them, from a single reading of the file. Writes nothing (no recent settings). nullopt when
/// the file does not exist, is a folder or cannot be read; an empty or section-less file gives an
/// empty list.
std::optional<std::vector<ChipEntry>> readChipList(const std::string& chipDefPath);

/// The chip definition file a window made with `config` reads (its initialisation only reads).
std::string windowChipDefPath(DialogConfig config);

/// What a window made with `config` hands its session after the user chose CPU list entry
/// `chipIndex`, Speed list entry `speedIndex` (-1: none), COM list entry `comIndex` (-1: none)
/// and typed `writeFile` (empty: none). Writes nothing when `config` remembers no settings.
SessionSelection windowSelection(DialogConfig config, int chipIndex, int speedIndex, int comIndex,
                                 const std::string& writeFile);

/// The entry's fields separated by tabs: name, start, end, bytes, then each speed.
std::string chipLine(const ChipEntry& entry);

/// The entry as one JSON object on one line: "name", "start", "end" and "bytes" as the texts of
/// chipLine, "clocks" an array of the speeds in order.
std::string chipJson(const ChipEntry& entry);

/// Index of the entry whose name equals `name` in any letter case, or -1.
int findChip(const std::vector<ChipEntry>& chips, const std::string& name);

} // namespace zelvo::cli
