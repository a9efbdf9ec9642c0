// Verify: after a write, only the blocks of the image that hold data are read back and compared
// with the image. Write + Verify sends no other block, so the rest of the flash says nothing
// about the write: a small program on a large chip is checked in a fraction of the time Read +
// Compare takes over the whole flash. The result is Read + Compare's, " Compare OK !!" or
// " Compare NG !!" with the first differing address and the count of differing bytes.

#include "ops/flash_session.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zelvo {

void FlashSession::RunVerify() {
    if (!writeFileOperationMayStart()) {
        return;
    }
    const WaitCursor::Level busy(waitCursor_);
    if (!imageReadyForCompare()) {
        return;
    }
    ProgressBar& bar = progress_;
    if (!imageFile.open(imageToUse(), "rb")) {
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None);
        return;
    }
    setStatus(msg::Reading, false);
    beginWork(WorkUnit::Blocks, 0); // the blocks to read are known once the image was scanned
    showAndRepaint();

    // The same table Write + Verify fills before it writes: which blocks it sent.
    // The chip definition was checked before: the image has at most kMaxBlocks blocks.
    const int blocks = std::min(sel_.chip.FlashSize / kBlockBytes, kMaxBlocks);
    BlockTable.fill(false);
    int dataBlocks = 0;
    for (int k = 0; k < blocks; ++k) {
        const bool hasData = BlockHasData();
        BlockTable[static_cast<std::size_t>(k)] = hasData;
        dataBlocks += hasData ? 1 : 0;
    }
    // The bar counts the blocks read, the part that takes the line's time.
    setWorkTotal(static_cast<std::uint64_t>(dataBlocks));
    bar.SetRange(0, progressBound(dataBlocks));
    bar.SetStep(1);
    bar.SetPosition(0);

    const std::vector<FlashPiece> walk = blockWalk(sel_.chip.StartAddress, sel_.chipName);
    std::array<std::uint8_t, kBlockBytes> expected{};
    std::uint64_t differing = 0;
    std::uint32_t firstDifference = 0;
    std::uint64_t read = 0;
    for (std::size_t k = 0; k < walk.size() && k < BlockTable.size(); ++k) {
        if (!BlockTable[k]) {
            continue;
        }
        const FlashPiece& block = walk[k];
        if (std::fseek(imageFile.get(), static_cast<long>(k) * kBlockBytes, SEEK_SET) != 0 ||
            std::fread(expected.data(), 1, expected.size(), imageFile.get()) != expected.size()) {
            ReportFatal(msg::PortReadError);
        }
        if (protocol_.ReadWriteCommand(block.bank(), block.offsetHigh(), 2, true) !=
            LoaderStatus::Done) {
            ReportFatal(msg::ReadName, Severity::FatalInOperation);
        }
        std::size_t i = 0;
        const auto compare = [&](std::uint8_t actual) {
            if (actual != expected[i] && differing++ == 0) {
                firstDifference = block.address + static_cast<std::uint32_t>(i);
            }
            ++i;
        };
        if (protocol_.ReceiveReadData(block.bytes(), compare) != LoaderStatus::Done) {
            ReportFatal(msg::ReadName, Severity::FatalInOperation);
        }
        bar.StepIt();
        advanceWork(++read);
    }
    completeWork();

    imageFile.close();
    reportComparison(differing, firstDifference);
}

} // namespace zelvo
