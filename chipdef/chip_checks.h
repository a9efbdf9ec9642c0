#pragma once
// The checks of a chip's definition before an operation uses it. Each reports what it refuses
// through `reporter` (an Error report, which returns) and gives false.

#include "chipdef/chip_params.h"
#include "messages/reporter.h"
#include "messages/severity.h"

#include <string>

namespace zelvo {

/// StartAddress, EndAddress and FlashSize fit their fields (0 to FFFFFFH); otherwise reports 236
/// naming `chipName` and the key, in `language`.
bool checkChipValues(const ChipParams& chip, const std::string& chipName, Language language,
                     Reporter& reporter);
/// checkChipValues, and the chip's walk agrees with its FlashSize (else 230).
bool checkChipDefinition(const ChipParams& chip, const std::string& chipName, Language language,
                         Reporter& reporter);

} // namespace zelvo
