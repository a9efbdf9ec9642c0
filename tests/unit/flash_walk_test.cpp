// The block, chunk and copy walks over the flash, for the five memory layouts the image
// preparation knows, with the two chips whose maps have holes and the small pieces of bank 0xFF.

#include "chipdef/flash_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace zelvo {
namespace {

struct Layout {
    const char* chip;
    std::int32_t startAddress;
    std::int32_t flashSize;
    std::set<unsigned> banks; ///< the banks the walks visit
};

const Layout kLayouts[] = {
    {"ZV1064", 0xFF0000, 0x10000, {0xFF}},
    {"ZV1128", 0xFE0000, 0x20000, {0xFE, 0xFF}},
    {"ZV1256", 0xFC0000, 0x40000, {0xFC, 0xFD, 0xFE, 0xFF}},
    {"QK7010", 0xFC8000, 0x30000, {0xFC, 0xFD, 0xFE, 0xFF}},
    {"QK7020", 0xF90000, 0x60000, {0xF9, 0xFA, 0xFB, 0xFD, 0xFE, 0xFF}},
};

/// Every 256-byte page a walk covers, in walk order.
std::vector<std::uint32_t> pagesOf(const std::vector<FlashPiece>& walk) {
    std::vector<std::uint32_t> pages;
    for (const FlashPiece& piece : walk) {
        for (unsigned u = 0; u < piece.units; ++u) {
            pages.push_back(piece.address + u * 256U);
        }
    }
    return pages;
}

std::uint64_t bytesOf(const std::vector<FlashPiece>& walk) {
    std::uint64_t bytes = 0;
    for (const FlashPiece& piece : walk) {
        bytes += piece.bytes();
    }
    return bytes;
}

std::set<unsigned> banksOf(const std::vector<FlashPiece>& walk) {
    std::set<unsigned> banks;
    for (const FlashPiece& piece : walk) {
        banks.insert(piece.bank());
    }
    return banks;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", value);
    return text;
}

TEST(DefaultUnits, FourUpTo64KiBEightAbove) {
    EXPECT_EQ(defaultUnits(0), 4);
    EXPECT_EQ(defaultUnits(65536), 4);
    EXPECT_EQ(defaultUnits(65537), 8);
    EXPECT_EQ(defaultUnits(0x60000), 8);
}

TEST(BlockWalk, CoversEachLayoutInAscending512ByteBlocks) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.chip);
        const auto walk = blockWalk(l.startAddress, l.chip);
        EXPECT_EQ(walk.size(), static_cast<std::size_t>(l.flashSize / 512));
        EXPECT_EQ(bytesOf(walk), static_cast<std::uint64_t>(l.flashSize));
        EXPECT_EQ(banksOf(walk), l.banks);
        for (std::size_t k = 0; k < walk.size(); ++k) {
            ASSERT_EQ(walk[k].units, 2) << "block " << k;
            if (k > 0) {
                ASSERT_LT(walk[k - 1].address, walk[k].address) << "block " << k;
            }
        }
        EXPECT_EQ(walk.back(), (FlashPiece{0xFFFE00, 2}));
    }
}

TEST(BlockWalk, StartsAtOffsetZeroOfTheStartBank) {
    EXPECT_EQ(blockWalk(0xFF0000, "ZV1064").front(), (FlashPiece{0xFF0000, 2}));
    EXPECT_EQ(blockWalk(0xFF0000, "ZV1064")[1], (FlashPiece{0xFF0200, 2}));
    // Bits 0-15 of the start address play no part.
    EXPECT_EQ(blockWalk(0xFE1234, "ZV1128"), blockWalk(0xFE0000, "ZV1128"));
    EXPECT_EQ(blockWalk(0xFC0000, "ZV1256").front(), (FlashPiece{0xFC0000, 2}));
    EXPECT_EQ(blockWalk(0xF90000, "QK7020").front(), (FlashPiece{0xF90000, 2}));
}

TEST(BlockWalk, QK7010HalfBanksStartAtOffset8000) {
    const auto walk = blockWalk(0xFC8000, "QK7010");
    ASSERT_EQ(walk.size(), 384u);
    EXPECT_EQ(walk[0], (FlashPiece{0xFC8000, 2}));
    EXPECT_EQ(walk[63], (FlashPiece{0xFCFE00, 2}));
    EXPECT_EQ(walk[64], (FlashPiece{0xFD0000, 2}));
    EXPECT_EQ(walk[191], (FlashPiece{0xFDFE00, 2}));
    EXPECT_EQ(walk[192], (FlashPiece{0xFE8000, 2}));
    EXPECT_EQ(walk[256], (FlashPiece{0xFF0000, 2}));
    for (const FlashPiece& piece : walk) {
        if (piece.bank() == 0xFC || piece.bank() == 0xFE) {
            ASSERT_GE(piece.offsetHigh(), 0x80) << hex(piece.address);
        }
    }
    // The start bank's lower half is skipped even when StartAddress names it.
    EXPECT_EQ(blockWalk(0xFC0000, "QK7010"), walk);
}

TEST(BlockWalk, QK7020NeverEntersBankFC) {
    const auto walk = blockWalk(0xF90000, "QK7020");
    ASSERT_EQ(walk.size(), 768u);
    EXPECT_EQ(walk[383], (FlashPiece{0xFBFE00, 2}));
    EXPECT_EQ(walk[384], (FlashPiece{0xFD0000, 2}));
    // Also when bank 0xFC is the first one.
    const auto fromFC = blockWalk(0xFC0000, "QK7020");
    EXPECT_EQ(fromFC.front(), (FlashPiece{0xFD0000, 2}));
    EXPECT_EQ(banksOf(fromFC), (std::set<unsigned>{0xFD, 0xFE, 0xFF}));
}

TEST(ChipRules, NamesMatchExactlyAndCaseSensitively) {
    for (const char* name : {"QK7010A", "qk7010", "QK701", " QK7010", ""}) {
        SCOPED_TRACE(name);
        const auto walk = blockWalk(0xFC8000, name);
        EXPECT_EQ(walk.size(), 512u);
        EXPECT_EQ(walk.front(), (FlashPiece{0xFC0000, 2}));
        EXPECT_EQ(copyWalk(0xFE0000, 0xFE0400, 0x30000, name).front().address, 0xFE0000u);
    }
    for (const char* name : {"QK7020A", "qk7020"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(banksOf(blockWalk(0xF90000, name)).count(0xFC));
        EXPECT_EQ(copyWalk(0xFC0000, 0xFC0400, 0x60000, name).front().address, 0xFC0000u);
    }
}

TEST(ChunkWalk, Bank0xFFOf64KiBHasTwoSmallPieces) {
    const auto walk = chunkWalk(0xFF0000, 0x10000, "ZV1064");
    ASSERT_EQ(walk.size(), 65u);
    for (std::size_t i = 0; i < 47; ++i) {
        EXPECT_EQ(walk[i], (FlashPiece{0xFF0000 + static_cast<std::uint32_t>(i) * 0x400, 4}));
    }
    EXPECT_EQ(walk[46].address, 0xFFB800u);
    EXPECT_EQ(walk[47], (FlashPiece{0xFFBC00, 2}));
    EXPECT_EQ(walk[48], (FlashPiece{0xFFBE00, 2}));
    for (std::size_t i = 49; i < 65; ++i) {
        EXPECT_EQ(walk[i], (FlashPiece{0xFFC000 + static_cast<std::uint32_t>(i - 49) * 0x400, 4}));
    }
    EXPECT_EQ(walk.back().address, 0xFFFC00u);
}

TEST(ChunkWalk, AllPiecesAre8UnitsAbove64KiB) {
    for (const Layout& l : kLayouts) {
        if (l.flashSize <= 0x10000) {
            continue;
        }
        SCOPED_TRACE(l.chip);
        const auto walk = chunkWalk(l.startAddress, l.flashSize, l.chip);
        EXPECT_EQ(walk.size(), static_cast<std::size_t>(l.flashSize / 2048));
        for (const FlashPiece& piece : walk) {
            ASSERT_EQ(piece.units, 8) << hex(piece.address);
        }
    }
    // One byte above 64 KiB is enough, also for a walk of bank 0xFF alone.
    for (const FlashPiece& piece : chunkWalk(0xFF0000, 65537, "ZV1064")) {
        ASSERT_EQ(piece.units, 8) << hex(piece.address);
    }
}

TEST(ChunkWalk, VisitsExactlyTheAddressesOfBlockWalkInOrder) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.chip);
        const auto chunks = chunkWalk(l.startAddress, l.flashSize, l.chip);
        EXPECT_EQ(pagesOf(chunks), pagesOf(blockWalk(l.startAddress, l.chip)));
        EXPECT_EQ(banksOf(chunks), l.banks);
        for (const FlashPiece& piece : chunks) {
            // A piece starts on a multiple of its own size and ends inside its bank.
            ASSERT_EQ(piece.address % piece.bytes(), 0u) << hex(piece.address);
            ASSERT_EQ((piece.address + piece.bytes() - 1) >> 16, piece.address >> 16)
                << hex(piece.address);
        }
    }
    // The property holds for the small-piece case as well, with both flash-size rules.
    for (std::int32_t size : {0x10000, 0x20000}) {
        EXPECT_EQ(pagesOf(chunkWalk(0xFE0000, size, "ZV1128")),
                  pagesOf(blockWalk(0xFE0000, "ZV1128")));
    }
}

TEST(CopyWalk, QK7010SkipsOnlyTheLowerHalfOfBankFE) {
    const auto walk = copyWalk(0xFC0000, 0xFF0000, 0x30000, "QK7010");
    ASSERT_FALSE(walk.empty());
    EXPECT_EQ(walk.front(), (FlashPiece{0xFC0000, 8})) << "bank 0xFC is read from offset 0";
    std::vector<std::uint32_t> expected;
    for (std::uint32_t a = 0xFC0000; a < 0xFE0000; a += 0x800) {
        expected.push_back(a);
    }
    for (std::uint32_t a = 0xFE8000; a < 0xFF0000; a += 0x800) {
        expected.push_back(a);
    }
    std::vector<std::uint32_t> addresses;
    for (const FlashPiece& piece : walk) {
        addresses.push_back(piece.address);
        EXPECT_EQ(piece.units, 8);
    }
    EXPECT_EQ(addresses, expected);

    const auto fromInside = copyWalk(0xFE1000, 0xFE2000, 0x30000, "QK7010");
    EXPECT_EQ(fromInside, (std::vector<FlashPiece>{{0xFE1000, 8}, {0xFE1800, 8}}));
}

TEST(CopyWalk, QK7020ContinuesAtFD0000AfterBankFB) {
    const auto walk = copyWalk(0xFB0000, 0xFE0000, 0x60000, "QK7020");
    ASSERT_EQ(walk.size(), 64u);
    EXPECT_EQ(walk[31], (FlashPiece{0xFBF800, 8}));
    EXPECT_EQ(walk[32], (FlashPiece{0xFD0000, 8}));
    EXPECT_EQ(banksOf(walk), (std::set<unsigned>{0xFB, 0xFD}));
    // Only the exact address 0xFC0000 is moved: a range starting inside bank 0xFC reads it.
    EXPECT_EQ(copyWalk(0xFC1000, 0xFC1800, 0x60000, "QK7020").front().address, 0xFC1000u);
}

TEST(CopyWalk, PieceSizesInBank0xFF) {
    struct Case {
        std::uint32_t start;
        std::uint32_t end;
        std::int32_t flashSize;
        std::size_t pieces;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {0xFF0000, 0xFFFFFF, 0x10000, 65, 0x10000}, {0xFF0000, 0xFFFFFF, 0x20000, 32, 0x10000},
        {0xFF0000, 0xFF0400, 0x20000, 1, 2048},     {0xFF0000, 0xFF0000, 0x10000, 0, 0},
        {0xFF1000, 0xFF0000, 0x10000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.start) + ".." + hex(c.end) + " size " + std::to_string(c.flashSize));
        const auto walk = copyWalk(c.start, c.end, c.flashSize, "ZV1064");
        EXPECT_EQ(walk.size(), c.pieces);
        EXPECT_EQ(bytesOf(walk), c.bytes);
    }
    const auto small = copyWalk(0xFF0000, 0xFFFFFF, 0x10000, "ZV1064");
    EXPECT_EQ(small[47], (FlashPiece{0xFFBC00, 2}));
    EXPECT_EQ(small[48], (FlashPiece{0xFFBE00, 2}));
    EXPECT_EQ(pagesOf(small), pagesOf(chunkWalk(0xFF0000, 0x10000, "ZV1064")));
    for (const FlashPiece& piece : copyWalk(0xFF0000, 0xFFFFFF, 0x20000, "ZV1064")) {
        ASSERT_EQ(piece.units, 8) << hex(piece.address);
    }
    // The size is decided afresh for every piece: a 2 KiB walk that lands on 0xFFBC00 takes the
    // two small pieces there.
    EXPECT_EQ(copyWalk(0xFFBC00, 0xFFC800, 0x20000, "ZV1064"),
              (std::vector<FlashPiece>{{0xFFBC00, 2}, {0xFFBE00, 2}, {0xFFC000, 8}}));
}

// ---- Verify's frames over the data blocks ----------------------------------------------------

TEST(JoinDataBlocks, AFullImageTakesExactlyTheChunkWalksFrames) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.chip);
        const auto walk = blockWalk(layout.startAddress, layout.chip);
        const auto runs = joinDataBlocks(walk, std::vector<bool>(walk.size(), true),
                                         defaultUnits(layout.flashSize));
        std::vector<FlashPiece> pieces;
        std::size_t block = 0;
        for (const BlockRun& run : runs) {
            EXPECT_EQ(run.firstBlock, block) << "the image bytes follow the frames";
            block += run.piece.units / 2U;
            pieces.push_back(run.piece);
        }
        EXPECT_EQ(pieces, chunkWalk(layout.startAddress, layout.flashSize, layout.chip));
    }
}

TEST(JoinDataBlocks, OnlyBlocksWithDataInAlignedFramesOfOneBank) {
    // ZV1256: banks FC..FF, 8 units a frame. Block k lies at 0xFC0000 + k * 512.
    const auto walk = blockWalk(0xFC0000, "ZV1256");
    struct Case {
        const char* what;
        std::vector<std::size_t> blocks; ///< the blocks that hold data
        std::vector<BlockRun> expected;
    };
    const Case cases[] = {
        {"one block alone", {5}, {{{0xFC0A00, 2}, 5}}},
        {"three from an aligned start: 4 units, then 2",
         {0, 1, 2},
         {{{0xFC0000, 4}, 0}, {{0xFC0400, 2}, 2}}},
        {"a run from an odd block climbs to the alignment",
         {1, 2, 3, 4, 5, 6, 7, 8},
         {{{0xFC0200, 2}, 1}, {{0xFC0400, 4}, 2}, {{0xFC0800, 8}, 4}, {{0xFC1000, 2}, 8}}},
        {"a gap splits the run", {0, 1, 3}, {{{0xFC0000, 4}, 0}, {{0xFC0600, 2}, 3}}},
        {"a bank boundary splits the run",
         {126, 127, 128, 129},
         {{{0xFCFC00, 4}, 126}, {{0xFD0000, 4}, 128}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<bool> hasData(walk.size(), false);
        for (std::size_t k : c.blocks) {
            hasData[k] = true;
        }
        EXPECT_EQ(joinDataBlocks(walk, hasData, 8), c.expected);
    }
}

TEST(JoinDataBlocks, TheLowPagesOfBank0xFFAndTheHalfBanksKeepTheirOwnFrames) {
    // ZV1064, 4 units a frame: 0xFFBC00 and 0xFFBE00 are read in 2-unit frames.
    const auto small = blockWalk(0xFF0000, "ZV1064");
    std::vector<bool> tail(small.size(), false);
    for (std::size_t k = 0x5C; k < 0x62; ++k) { // 0xFFB800 .. 0xFFC3FF
        tail[k] = true;
    }
    const std::vector<BlockRun> expected = {
        {{0xFFB800, 4}, 0x5C}, {{0xFFBC00, 2}, 0x5E}, {{0xFFBE00, 2}, 0x5F}, {{0xFFC000, 4}, 0x60}};
    EXPECT_EQ(joinDataBlocks(small, tail, 4), expected);

    // QK7010: bank FD ends at 0xFDFFFF, bank FE begins at 0xFE8000; never one frame.
    const auto holes = blockWalk(0xFC8000, "QK7010");
    std::vector<bool> across(holes.size(), false);
    std::size_t lastOfFD = 0;
    for (std::size_t k = 0; k < holes.size(); ++k) {
        if (holes[k].address == 0xFDFE00) {
            lastOfFD = k;
        }
    }
    across[lastOfFD] = across[lastOfFD + 1] = true;
    const std::vector<BlockRun> split = {{{0xFDFE00, 2}, lastOfFD}, {{0xFE8000, 2}, lastOfFD + 1}};
    EXPECT_EQ(joinDataBlocks(holes, across, 8), split);
}

TEST(WalkMatchesFlashSize, OnlyForConsistentChips) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.chip);
        const ChipParams chip{0x100, l.startAddress, 0xFFFFFF, l.flashSize};
        EXPECT_TRUE(walkMatchesFlashSize(chip, l.chip));
        for (std::int32_t off : {-512, 512}) {
            ChipParams wrong = chip;
            wrong.FlashSize += off;
            EXPECT_FALSE(walkMatchesFlashSize(wrong, l.chip)) << "FlashSize off by " << off;
        }
    }
    // The QK7010 layout read under another name covers two more half banks.
    EXPECT_FALSE(walkMatchesFlashSize({0, 0xFC8000, 0xFFFFFF, 0x30000}, "qk7010"));
    // Eight banks: 1024 blocks, more than the block table holds, even with a matching size.
    EXPECT_FALSE(walkMatchesFlashSize({0, 0xF80000, 0xFFFFFF, 0x80000}, "ZV1512"));
    EXPECT_FALSE(walkMatchesFlashSize({0, 0xF90000, 0xFFFFFF, 0x70000}, "ZV1448"));
    EXPECT_TRUE(walkMatchesFlashSize({0, 0xFA0000, 0xFFFFFF, 0x60000}, "ZV1384"));
}

} // namespace
} // namespace zelvo
