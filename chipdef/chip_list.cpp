#include "chipdef/chip_list.h"

#include "platform/files.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>

namespace zelvo {
namespace {

std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

std::vector<std::string> cpuListEntries(const Profile& chipDef) {
    std::vector<std::string> entries;
    // Every section is a chip, however many come before it and however long their names.
    for (const std::string& name : chipDef.sectionNames()) {
        entries.push_back(upperCase(name));
    }
    return entries;
}

ChipEntry chipEntry(const Profile& chipDef, const std::string& name) {
    ChipEntry entry;
    entry.name = name;
    entry.params = readChipParams(chipDef, name);
    entry.start = addressText(entry.params.StartAddress);
    entry.end = addressText(entry.params.EndAddress);
    entry.bytes = addressText(entry.params.FlashSize);
    entry.speeds = speedListEntries(chipDef.getString(name, "Clock", "", kRateListChars));
    return entry;
}

std::vector<ChipEntry> chipList(const Profile& chipDef) {
    std::vector<ChipEntry> chips;
    for (const std::string& name : cpuListEntries(chipDef)) {
        chips.push_back(chipEntry(chipDef, name));
    }
    return chips;
}

std::optional<std::vector<ChipEntry>> readChipList(const std::string& chipDefPath) {
    // Only a plain file of a sane size: a device or a FIFO in its place would never end.
    const auto info = lookUpFile(chipDefPath);
    if (!isReadableFile(chipDefPath) || !info || info->size > kMaxProfileBytes) {
        return std::nullopt;
    }
    return chipList(Profile::load(chipDefPath));
}

int findChip(const std::vector<ChipEntry>& chips, std::string_view name) {
    for (std::size_t i = 0; i < chips.size(); ++i) {
        if (equalsIgnoreCase(chips[i].name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace zelvo
