#pragma once
// Which bytes of a write file the chip's flash can hold. The image keeps only the flash's
// addresses, so data elsewhere (an offset slip, another chip selected) would be dropped without
// a word; this tells the operations how much and where, before anything is sent.

#include "image/data_reader.h"

#include <cstdint>
#include <optional>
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
    /// The reader of the file's format took the whole file. When false the rest is empty, and
    /// `fault` says why (the converter refuses such a file and says so too).
    bool readable = false;
    srecord::Fault fault{};
    srecord::FileFormat format = srecord::FileFormat::SRecord;
    std::uint64_t bytesInFlash = 0;   ///< distinct addresses with data inside the flash
    std::uint64_t bytesOutside = 0;   ///< distinct addresses with data elsewhere
    std::vector<AddressSpan> data;    ///< every address with data, merged, ascending
    std::vector<AddressSpan> outside; ///< the part of `data` outside the flash
};

/// The flash of a chip as address spans, from its block walk (holes left out), merged.
std::vector<AddressSpan> flashSpans(std::int32_t startAddress, std::string_view chipName);

/// Reads a write file from `source` to its end, in the format its content shows (or as raw
/// binary from `binaryAddress` on, when given), and sets its data addresses against `flash`.
/// Holds one span per run of adjoining data, so a file in address order costs little memory
/// however large it is.
WriteFileCoverage coverageOf(srecord::ByteSource& source, const std::vector<AddressSpan>& flash,
                             std::optional<std::uint64_t> binaryAddress = std::nullopt);
/// The same for a file in memory.
WriteFileCoverage coverageOf(std::string_view fileBytes, const std::vector<AddressSpan>& flash,
                             std::optional<std::uint64_t> binaryAddress = std::nullopt);

/// "FE0000H-FE00FFH, FF0000H-FF0003H": at most `maxShown` spans, then ", ..." for the rest.
std::string spanListText(const std::vector<AddressSpan>& spans, std::size_t maxShown = 4);

} // namespace zelvo
