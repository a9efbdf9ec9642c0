#include "chipdef/chip_checks.h"

#include "chipdef/flash_walk.h"
#include "messages/catalogue.h"

namespace zelvo {

bool checkChipValues(const ChipParams& chip, const std::string& chipName, Language language,
                     Reporter& reporter) {
    struct Value {
        const char* key;
        std::int32_t value;
    };
    for (const Value v :
         {Value{"StartAddress", chip.StartAddress}, Value{"EndAddress", chip.EndAddress},
          Value{"FlashSize", chip.FlashSize}}) {
        if (v.value < 0 || v.value > 0xFFFFFF) {
            reporter.ReportMessage(msg::ChipValueOutOfRange, Severity::Error, Outcome::None,
                                   formatText(msg::ChipValueDetail, language,
                                              {chipName, v.key, addressText(v.value)}));
            return false;
        }
    }
    return true;
}

bool checkChipDefinition(const ChipParams& chip, const std::string& chipName, Language language,
                         Reporter& reporter) {
    if (!checkChipValues(chip, chipName, language, reporter)) {
        return false;
    }
    if (walkMatchesFlashSize(chip, chipName)) {
        return true;
    }
    reporter.ReportMessage(msg::ChipDefinitionMismatch, Severity::Error, Outcome::None);
    return false;
}

} // namespace zelvo
