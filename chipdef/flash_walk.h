#pragma once
// The three walks over the flash: where they start and end, the piece sizes, and the two chips
// whose memory maps have holes. A piece is what one Read or Write frame carries.

#include "chipdef/chip_params.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zelvo {

inline constexpr std::string_view kChipWithHalfBanks = "QK7010"; ///< banks FC, FE from 0x8000
inline constexpr std::string_view kChipWithoutBankFC = "QK7020"; ///< bank FC absent
inline constexpr int kMaxBlocks = 768;                           ///< the largest walk: six banks
inline constexpr int kBlockBytes = 512;

struct FlashPiece {
    std::uint32_t address = 0; ///< 24-bit address of the first byte; bits 0-7 are always 0
    std::uint8_t units = 0;    ///< length in 256-byte pages

    std::uint8_t bank() const { return static_cast<std::uint8_t>(address >> 16); }
    std::uint8_t offsetHigh() const { return static_cast<std::uint8_t>(address >> 8); }
    std::uint32_t bytes() const { return units * 256U; }
    bool operator==(const FlashPiece&) const = default;
};

/// 4 units (1 KiB) up to 64 KiB of flash, 8 units (2 KiB) above.
std::uint8_t defaultUnits(std::int32_t flashSize);

/// Write + Verify: 512-byte blocks from offset 0 of the start bank to the end of bank 0xFF;
/// block k of the walk is block k of the image file. `chipName` is matched exactly.
std::vector<FlashPiece> blockWalk(std::int32_t startAddress, std::string_view chipName);

/// Read + Compare: the addresses of blockWalk in pieces of defaultUnits, with 2-unit pieces at
/// 0xFFBC00 and 0xFFBE00 where a piece lands there.
std::vector<FlashPiece> chunkWalk(std::int32_t startAddress, std::int32_t flashSize,
                                  std::string_view chipName);

/// Copy: from `start` while the address is below `end`, by absolute address; the chip rules apply
/// only where the address reaches 0xFE0000 (QK7010) or 0xFC0000 (QK7020) exactly. The last piece
/// may reach beyond `end` but never beyond `flashEnd`, the first address after the flash: where
/// less than a piece is left, the piece is cut to 4 or 2 units. A single page left is read as
/// the 2-unit piece that ends at `flashEnd` (no frame reads one page); its first page was read
/// before or lies below `start`, and Copy does not write it again. The walk ends at `flashEnd`,
/// cut down to a page. The caller bounds `end`: the walk has (end - start) / 512 + 1 pieces at
/// most.
std::vector<FlashPiece> copyWalk(std::uint32_t start, std::uint32_t end, std::int32_t flashSize,
                                 std::string_view chipName, std::uint32_t flashEnd = 0x1000000);

/// A Read frame over data blocks that follow one another in the flash, and where its bytes lie in
/// the image: from byte firstBlock * kBlockBytes on.
struct BlockRun {
    FlashPiece piece;
    std::size_t firstBlock = 0;
    bool operator==(const BlockRun&) const = default;
};

/// Verify: the blocks of `walk` (blockWalk) whose `hasData` is set, joined into as few Read
/// frames as the frames allow: consecutive blocks of one bank, up to `maxUnits` (defaultUnits)
/// a frame, each frame 2, 4 or 8 units on an address that is a multiple of its length, and the
/// pages at 0xFFBC00 and 0xFFBE00 read in 2-unit frames as chunkWalk reads them.
std::vector<BlockRun> joinDataBlocks(const std::vector<FlashPiece>& walk,
                                     const std::vector<bool>& hasData, std::uint8_t maxUnits);

/// Whether the chip definition agrees with its walk: FlashSize equals the bytes blockWalk visits
/// and the walk has at most kMaxBlocks blocks. Operations refuse an inconsistent chip.
bool walkMatchesFlashSize(const ChipParams& chip, std::string_view chipName);

} // namespace zelvo
