#include "chipdef/flash_walk.h"

#include <algorithm>

namespace zelvo {
namespace {

constexpr std::uint32_t address(unsigned bank, unsigned offsetHigh) {
    return (bank << 16) | (offsetHigh << 8);
}

bool hasHalfBank(std::string_view chipName, unsigned bank) {
    return chipName == kChipWithHalfBanks && (bank == 0xFC || bank == 0xFE);
}

/// The bank the walk really enters when it comes to `bank`.
unsigned enteredBank(std::string_view chipName, unsigned bank) {
    return bank == 0xFC && chipName == kChipWithoutBankFC ? 0xFD : bank;
}

} // namespace

std::uint8_t defaultUnits(std::int32_t flashSize) {
    return flashSize <= 65536 ? 4 : 8;
}

std::vector<FlashPiece> blockWalk(std::int32_t startAddress, std::string_view chipName) {
    std::vector<FlashPiece> pieces;
    for (unsigned bank = (static_cast<std::uint32_t>(startAddress) >> 16) & 0xFF; bank <= 0xFF;
         ++bank) {
        bank = enteredBank(chipName, bank);
        for (unsigned offsetHigh = 0; offsetHigh <= 0xFE; offsetHigh += 2) {
            if (hasHalfBank(chipName, bank) && offsetHigh < 0x80) {
                offsetHigh = 0x80;
            }
            pieces.push_back({address(bank, offsetHigh), 2});
        }
    }
    return pieces;
}

std::vector<FlashPiece> chunkWalk(std::int32_t startAddress, std::int32_t flashSize,
                                  std::string_view chipName) {
    std::vector<FlashPiece> pieces;
    const std::uint8_t normal = defaultUnits(flashSize);
    std::uint8_t units = normal;
    for (unsigned bank = (static_cast<std::uint32_t>(startAddress) >> 16) & 0xFF; bank <= 0xFF;
         ++bank) {
        bank = enteredBank(chipName, bank);
        for (unsigned offsetHigh = 0; offsetHigh < 0x100; offsetHigh += units) {
            if (hasHalfBank(chipName, bank)) {
                if (offsetHigh < 0x80) {
                    offsetHigh = 0x80;
                }
            } else if (bank == 0xFF) {
                if (offsetHigh == 0xBC || offsetHigh == 0xBE) {
                    units = 2;
                } else if (offsetHigh >= 0xBF) {
                    units = normal;
                }
            }
            pieces.push_back({address(bank, offsetHigh), units});
        }
    }
    return pieces;
}

std::vector<FlashPiece> copyWalk(std::uint32_t start, std::uint32_t end, std::int32_t flashSize,
                                 std::string_view chipName, std::uint32_t flashEnd) {
    std::vector<FlashPiece> pieces;
    const std::uint8_t normal = defaultUnits(flashSize);
    // Frames address whole pages of the 24-bit address space.
    const std::uint32_t top = std::min<std::uint32_t>(flashEnd, 0x1000000) & ~0xFFU;
    for (std::uint32_t a = start; a < end;) {
        if (a == 0xFE0000 && chipName == kChipWithHalfBanks) {
            a = 0xFE8000;
        } else if (a == 0xFC0000 && chipName == kChipWithoutBankFC) {
            a = 0xFD0000;
        }
        if (a >= top) {
            break;
        }
        const unsigned bank = (a >> 16) & 0xFF;
        const unsigned offsetHigh = (a >> 8) & 0xFF;
        std::uint8_t units =
            bank == 0xFF && (offsetHigh == 0xBC || offsetHigh == 0xBE) ? 2 : normal;
        const std::uint32_t pagesLeft = (top - a) / 256;
        while (units > pagesLeft && units > 2) {
            units = static_cast<std::uint8_t>(units / 2);
        }
        if (units > pagesLeft) {
            // One page left, and the loader reads 2, 4 or 8: the page before comes along again.
            if (top >= 512) {
                pieces.push_back({top - 512, 2});
            }
            break;
        }
        pieces.push_back({a, units});
        a += units * 256U;
    }
    return pieces;
}

bool walkMatchesFlashSize(const ChipParams& chip, std::string_view chipName) {
    const std::size_t blocks = blockWalk(chip.StartAddress, chipName).size();
    return blocks <= static_cast<std::size_t>(kMaxBlocks) &&
           static_cast<long long>(blocks) * kBlockBytes == chip.FlashSize;
}

std::vector<BlockRun> joinDataBlocks(const std::vector<FlashPiece>& walk,
                                     const std::vector<bool>& hasData, std::uint8_t maxUnits) {
    std::vector<BlockRun> runs;
    const std::size_t count = std::min(walk.size(), hasData.size());
    std::size_t k = 0;
    while (k < count) {
        if (!hasData[k]) {
            ++k;
            continue;
        }
        // The blocks from k on that follow each other in one bank and all hold data.
        std::size_t last = k;
        while (last + 1 < count && hasData[last + 1] &&
               walk[last + 1].address == walk[last].address + walk[last].bytes() &&
               walk[last + 1].bank() == walk[k].bank()) {
            ++last;
        }
        while (k <= last) {
            const std::uint32_t address = walk[k].address;
            const std::size_t blocksLeft = last - k + 1;
            std::uint8_t units = 2;
            const bool lowPages = address == 0xFFBC00 || address == 0xFFBE00;
            for (const std::uint8_t candidate : {std::uint8_t{8}, std::uint8_t{4}}) {
                if (!lowPages && candidate <= maxUnits && blocksLeft * 2 >= candidate &&
                    address % (candidate * 256U) == 0) {
                    units = candidate;
                    break;
                }
            }
            runs.push_back({{address, units}, k});
            k += units / 2U;
        }
    }
    return runs;
}

} // namespace zelvo
