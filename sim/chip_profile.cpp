#include "sim/chip_profile.h"

#include "chipdef/profile.h"
#include "platform/text.h"

namespace zelvo::sim {
namespace {

/// The blanks around a list's pieces and a clock's name.
constexpr std::string_view kBlanksAround = " \t\r";

/// Leading decimal digits of a rate; 0 when there are none.
std::uint32_t rateOf(std::string_view text) {
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 100'000'000) {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const auto comma = text.find(',', pos);
        const auto end = comma == std::string_view::npos ? text.size() : comma;
        const auto piece = trimmed(text.substr(pos, end - pos), kBlanksAround);
        if (!piece.empty()) {
            pieces.emplace_back(piece);
        }
        pos = end + 1;
    }
    return pieces;
}

std::optional<std::size_t> ChipProfile::clockIndex(std::string_view clock) const {
    const std::string_view wanted = trimmed(clock, kBlanksAround);
    for (std::size_t i = 0; i < clocks.size(); ++i) {
        if (equalsIgnoreCase(clocks[i], wanted)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<ChipProfile> readChipProfile(const std::string& chipdefPath, std::string_view chip,
                                           std::string& error) {
    const Profile file = Profile::load(chipdefPath);
    ChipProfile profile;
    for (const auto& section : file.sectionNames()) {
        if (equalsIgnoreCase(section, chip)) {
            profile.name = section;
            break;
        }
    }
    if (profile.name.empty()) {
        std::string known;
        for (const auto& section : file.sectionNames()) {
            known += (known.empty() ? "" : ", ") + section;
        }
        error = "chip " + std::string(chip) + " is not in " + chipdefPath +
                (known.empty() ? " (no chips found)" : " (chips: " + known + ")");
        return std::nullopt;
    }
    const std::string& name = profile.name;
    profile.startAddress = static_cast<std::uint32_t>(file.getInt(name, "StartAddress", 0));
    profile.clocks = splitList(file.value(name, "Clock").value_or(""));
    for (const auto& piece : splitList(file.value(name, "Baud").value_or(""))) {
        profile.bootRates.push_back(rateOf(piece));
    }
    const auto second = splitList(file.value(name, "Baud2").value_or(""));
    for (std::size_t i = 0; i < profile.bootRates.size(); ++i) {
        const std::uint32_t given = i < second.size() ? rateOf(second[i]) : 0;
        profile.secondRates.push_back(given != 0 ? given : 2 * profile.bootRates[i]);
    }
    if (profile.bootRates.empty()) {
        error = "chip " + name + " has no Baud list";
        return std::nullopt;
    }
    for (const auto rate : profile.bootRates) {
        if (rate == 0) {
            error = "chip " + name + " has a Baud entry that is not a rate";
            return std::nullopt;
        }
    }
    auto layout = flashLayout(profile.startAddress, name);
    if (!layout) {
        error = "chip " + name + ": no flash layout is known for StartAddress " + "0x" +
                hexText(profile.startAddress, 6);
        return std::nullopt;
    }
    profile.layout = std::move(*layout);
    return profile;
}

} // namespace zelvo::sim
