// Verify: after a write, only the blocks of the image that hold data are read back (consecutive
// ones joined into frames as long as Read + Compare's) and compared with the image. Write + Verify
// sends no other block, so the rest of the flash says nothing about the write: a small program on a
// large chip is checked in a fraction of the time Read + Compare takes over the whole flash. The
// result is Read + Compare's, " Compare OK !!" or " Compare NG !!" with the first differing address
// and the count of differing bytes.

#include "ops/flash_session.h"

#include <algorithm>
#include <span>

namespace zelvo {

void FlashSession::RunVerify() {
    if (!writeFileOperationMayStart()) {
        return;
    }
    const WaitCursor::Level busy(waitCursor_);
    if (!imageReadyForCompare()) {
        return;
    }
    const auto loaded = loadImage();
    if (!loaded) {
        return;
    }
    const std::vector<std::uint8_t>& image = *loaded;
    // The same table Write + Verify fills before it writes: which blocks it sent.
    // The chip definition was checked before: the image has at most kMaxBlocks blocks.
    const int blocks = std::min(sel_.chip.FlashSize / kBlockBytes, kMaxBlocks);
    BlockTable.fill(false);
    for (int k = 0; k < blocks; ++k) {
        const auto block = std::span(image).subspan(static_cast<std::size_t>(k) * kBlockBytes,
                                                    static_cast<std::size_t>(kBlockBytes));
        BlockTable[static_cast<std::size_t>(k)] =
            std::ranges::any_of(block, [](std::uint8_t b) { return b != 0xFF; });
    }
    const Differences differences = readBackDataBlocks(image, false);
    reportComparison(differences.count, differences.first);
}

} // namespace zelvo
