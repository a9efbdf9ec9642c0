#pragma once
// Which bytes of a write file the chip's flash can hold. The image keeps only the flash's
// addresses, so data elsewhere (an offset slip, another chip selected) would be dropped without
// a word; this tells the operations how much and where, before anything is sent.

#include "image/srecord_reader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

/// The addresses first .. end - 1.
struct AddressSpan {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint64_t size() const { return end - first; }
    bool operator==(const AddressSpan&) const = default;
};

struct WriteFileCoverage {
    /// The S-record reader took the whole file. When false the rest is empty: the converter
    /// refuses such a file and says why.
    bool readable = false;
    std::uint64_t bytesInFlash = 0;   ///< distinct addresses with data inside the flash
    std::uint64_t bytesOutside = 0;   ///< distinct addresses with data elsewhere
    std::vector<AddressSpan> data;    ///< every address with data, merged, ascending
    std::vector<AddressSpan> outside; ///< the part of `data` outside the flash
};

/// The flash of a chip as address spans, from its block walk (holes left out), merged.
std::vector<AddressSpan> flashSpans(std::int32_t startAddress, std::string_view chipName);

/// Reads S-record text from `source` to its end and sets its data addresses against `flash`.
/// Holds one span per run of adjoining records, so a file in address order costs little memory
/// however large it is.
WriteFileCoverage coverageOf(srecord::ByteSource& source, const std::vector<AddressSpan>& flash);
/// The same for text in memory.
WriteFileCoverage coverageOf(std::string_view fileBytes, const std::vector<AddressSpan>& flash);

/// "FE0000H-FE00FFH, FF0000H-FF0003H": at most `maxShown` spans, then ", ..." for the rest.
std::string spanListText(const std::vector<AddressSpan>& spans, std::size_t maxShown = 4);

} // namespace zelvo
