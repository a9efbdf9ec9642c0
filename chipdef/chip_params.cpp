#include "chipdef/chip_params.h"

#include "platform/text.h"

namespace zelvo {

ChipParams readChipParams(const Profile& chipDef, std::string_view section) {
    ChipParams p;
    p.LoadAddress = chipDef.getInt(section, "LoadAddress", 0);
    p.StartAddress = chipDef.getInt(section, "StartAddress", 0);
    p.EndAddress = chipDef.getInt(section, "EndAddress", 0);
    p.FlashSize = chipDef.getInt(section, "FlashSize", 0);
    return p;
}

std::string addressText(std::uint32_t value) {
    return hexText(value, 6) + "H";
}

std::vector<std::string> splitCommaList(std::string_view text) {
    return splitSkippingEmpty(text, ',');
}

std::vector<std::string> speedListEntries(std::string_view clockText) {
    if (clockText.empty()) {
        return {};
    }
    std::vector<std::string> entries = splitCommaList(clockText);
    if (entries.empty()) {
        entries = {"4MHz", "8MHz", "16MHz"};
    }
    return entries;
}

std::vector<std::uint32_t> parseRateList(std::string_view text) {
    std::vector<std::uint32_t> rates;
    for (const std::string& piece : splitCommaList(text)) {
        std::size_t i = 0;
        while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t')) {
            ++i;
        }
        std::uint32_t value = 0;
        for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
            value = value * 10U + static_cast<std::uint32_t>(piece[i] - '0');
        }
        rates.push_back(value);
    }
    return rates;
}

} // namespace zelvo
