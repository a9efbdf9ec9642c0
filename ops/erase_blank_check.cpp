// Erase and Blank Check: one command each on the whole flash.

#include "ops/flash_session.h"

namespace zelvo {

bool FlashSession::RunErase(bool fromAuto) {
    if (fromAuto) {
        host_.operationStarted({Operation::Erase, true});
    }
    setStatus(msg::Erasing, fromAuto);
    showAndRepaint();
    waitCursor_.begin();
    const auto bank =
        static_cast<std::uint8_t>(static_cast<std::uint32_t>(sel_.chip.StartAddress) >> 16);
    const std::uint8_t result = protocol_.EraseCommand(bank);
    if (result == LoaderStatus::Done) {
        if (!fromAuto) {
            ReportMessage(msg::EraseName, Severity::Info, Outcome::Ok); // shown with the bar full
        }
        progress_.SetPosition(0);
        clearStatus();
        waitCursor_.end();
        return false;
    }
    if (result == LoaderStatus::TimedOut) {
        ReportMessage(msg::Timeout, Severity::Error, Outcome::None);
    } else {
        ReportMessage(msg::TryDownloadAgain, Severity::Info, Outcome::None);
    }
    progress_.SetPosition(0);
    waitCursor_.end();
    return true;
}

bool FlashSession::RunBlankCheck(bool fromAuto) {
    if (fromAuto) {
        host_.operationStarted({Operation::BlankCheck, true});
    }
    setStatus(msg::BlankChecking, fromAuto);
    showAndRepaint();
    waitCursor_.begin();
    const std::uint8_t result =
        protocol_.BlankCheckCommand(static_cast<std::uint32_t>(sel_.chip.StartAddress));
    if (result == LoaderStatus::TimedOut) {
        ReportMessage(msg::Timeout, Severity::Error, Outcome::None);
        waitCursor_.end();
        return true; // the bar keeps its position
    }
    flashFoundBlank_ = result == LoaderStatus::Done;
    if (result == LoaderStatus::Done) {
        progress_.SetPosition(3);
    } else if (result != LoaderStatus::NotBlank) {
        ReportFatal(msg::RetryError);
    }
    if (!fromAuto) {
        ReportMessage(msg::BlankCheckName, Severity::Info,
                      result == LoaderStatus::Done ? Outcome::Ok : Outcome::Ng);
        progress_.SetPosition(0);
        clearStatus();
        waitCursor_.end();
        return false;
    }
    if (result == LoaderStatus::NotBlank) {
        ReportMessage(msg::BlankCheckError, Severity::Error, Outcome::None);
        waitCursor_.end();
        return true;
    }
    waitCursor_.end(); // leaves the bar at 3 and the status line for the next step
    return false;
}

} // namespace zelvo
