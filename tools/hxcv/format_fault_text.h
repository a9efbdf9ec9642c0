#pragma once
// The texts of faults that read differently in Intel HEX and ELF files than in S-records: each
// format's own, in English or Japanese; nullopt where the S-record text fits as it is.

#include "tools/hxcv/fault_text.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zelvo::hxcv {

/// "0x3C": upper-case hexadecimal with at least `minDigits` digits.
std::string faultHex(std::uint64_t value, int minDigits = 2);
/// An address: faultHex with at least four digits.
std::string faultAddress(std::uint64_t value);
/// A byte of the input: printable ASCII in quotes, anything else as faultHex.
std::string faultCharacter(std::uint64_t byte, Language language);

std::optional<std::string> intelHexFaultText(const Fault& fault, Language language);
std::optional<std::string> elfFaultText(const Fault& fault, Language language);

} // namespace zelvo::hxcv
