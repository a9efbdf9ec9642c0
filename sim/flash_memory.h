#pragma once
// The flash cells of the simulated chip: only the address ranges the chip has, erased to 0xFF,
// programmed by clearing bits. Optionally backed by a file that holds the existing bytes in
// ascending address order with the holes left out (the layout of the host's image file).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::sim {

/// An inclusive address range.
struct FlashRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

/// The ranges a chip has, from its StartAddress and its section name; nullopt for a start
/// address the simulator does not know.
std::optional<std::vector<FlashRange>> flashLayout(std::uint32_t startAddress,
                                                   std::string_view chipName);

class FlashMemory {
public:
    /// `ranges` ascending and not overlapping; every cell starts erased.
    explicit FlashMemory(std::vector<FlashRange> ranges);

    std::size_t size() const { return cells_.size(); }
    /// True when all `count` bytes from `address` exist (no hole, nothing outside).
    bool holds(std::uint32_t address, std::size_t count) const;
    /// True when the 64 KiB bank has at least one existing byte.
    bool bankHasBytes(std::uint8_t bank) const;

    void erase();
    bool isBlank() const;
    /// new = old AND data for each cell; true when the cells now equal `data`. The range must be
    /// held.
    bool program(std::uint32_t address, std::span<const std::uint8_t> data);
    std::vector<std::uint8_t> read(std::uint32_t address, std::size_t count) const;

    /// Takes the cells from `path` when it exists (it must hold exactly size() bytes), otherwise
    /// creates it from the current cells. Every later change is written to the file at once.
    /// False with a reason in `error` on failure.
    bool attachFile(const std::string& path, std::string& error);
    /// Writes the whole file again (at exit). False with a reason in `error` on failure.
    bool saveAll(std::string& error) const;
    /// The reason the last write-through failed, empty when none did.
    const std::string& writeError() const { return writeError_; }

private:
    std::size_t offsetOf(std::uint32_t address) const;
    void writeThrough(std::size_t offset, std::size_t count);

    std::vector<FlashRange> ranges_;
    std::vector<std::size_t> offsets_; ///< file offset of each range's first byte
    std::vector<std::uint8_t> cells_;
    std::string path_;
    std::string writeError_;
};

} // namespace zelvo::sim
