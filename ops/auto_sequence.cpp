// Auto: image, download, erase, blank check and write in one go; stops at the first failure.

#include "ops/flash_session.h"

namespace zelvo {

void FlashSession::RunAuto() {
    if (!writeFileOperationMayStart()) {
        return;
    }
    const WaitCursor::Level busy(waitCursor_);
    if (PrepareImage(true) && RunDownload(true) == 0 && takeBoardImage() && !RunErase(true) &&
        !RunBlankCheck(true)) {
        RunWriteVerify(true);
    }
}

} // namespace zelvo
