// Write + Verify: the image goes to the loader block by block along the block walk; empty blocks
// are skipped, a refused block is tried again after a resynchronisation, three attempts at most.

#include "ops/flash_session.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdio>

namespace zelvo {

void FlashSession::writeVerifyButton() {
    if (!writeFileOperationMayStart()) {
        return;
    }
    const WaitCursor::Level busy(waitCursor_);
    if (PrepareImage(false) && takeBoardImage()) {
        RunWriteVerify(false);
    }
}

bool FlashSession::takeBoardImage() {
    if (!boardImageMaker_ || !boardImage_.empty()) {
        return true;
    }
    const BoardImage made = boardImageMaker_(imageToUse(), WorkDir());
    if (!made.failure.empty() || made.path.empty()) {
        ReportMessage(msg::FileAccessError, Severity::Error, Outcome::None, made.failure);
        return false;
    }
    boardImage_ = made.path;
    return true;
}

std::uint8_t FlashSession::ReadImageByte() {
    const std::uint8_t byte = NextImageByte();
    repaint();
    return byte;
}

std::uint8_t FlashSession::NextImageByte() {
    const int c = std::fgetc(imageFile.get());
    if (c == EOF) {
        // The image was checked to be as long as the flash: a read past its end means it
        // changed under us, and a made-up byte must never reach the chip.
        ReportFatal(msg::PortReadError);
    }
    return static_cast<std::uint8_t>(c);
}

bool FlashSession::BlockHasData() {
    for (int i = 0; i < kBlockBytes; ++i) {
        if (ReadImageByte() != 0xFF) {
            if (std::fseek(imageFile.get(), kBlockBytes - 1 - i, SEEK_CUR) != 0) {
                ReportFatal(msg::PortReadError);
            }
            return true;
        }
    }
    return false;
}

bool FlashSession::RunWriteVerify(bool fromAuto) {
    if (fromAuto) {
        host_.operationStarted({Operation::WriteVerify, true});
    }
    ProgressBar& bar = progress_;
    const auto failImage = [&](const std::string& detail) {
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None, detail);
        bar.SetPosition(0);
        deleteFile(ImagePath); // the next run makes it anew
        return true;
    };

    writeStartedBlank_ = flashFoundBlank_;
    flashFoundBlank_ = false;
    readBackRan_ = false;
    setStatus(msg::WritingVerifying, fromAuto);
    // The work is the blocks with data written; which those are, the scan of the image tells.
    beginWork(WorkUnit::Blocks, 0);
    showAndRepaint();
    if (!imageFile.open(imageToUse(), "rb")) {
        return failImage({});
    }
    if (const auto image = lookUpFile(imageToUse());
        !image || image->size != static_cast<std::uint64_t>(sel_.chip.FlashSize)) {
        return failImage(formatText(
            msg::ImageLengthDetail, config_.language,
            {std::to_string(image ? image->size : 0), std::to_string(sel_.chip.FlashSize)}));
    }
    // The chip definition was checked before: the image has at most kMaxBlocks blocks.
    const int blocks = std::min(sel_.chip.FlashSize / kBlockBytes, kMaxBlocks);
    bar.SetRange(0, progressBound(2LL * (sel_.chip.FlashSize / kBlockBytes)));
    bar.SetPosition(0);
    bar.SetStep(1);
    BlockTable.fill(false);
    for (int k = 0; k < blocks; ++k) {
        BlockTable[static_cast<std::size_t>(k)] = BlockHasData();
        bar.StepIt();
    }
    setWorkTotal(static_cast<std::uint64_t>(
        std::count(BlockTable.begin(), BlockTable.begin() + blocks, true)));

    imageFile.close();
    if (!imageFile.open(imageToUse(), "rb")) {
        return failImage({});
    }
    const std::vector<FlashPiece> walk = blockWalk(sel_.chip.StartAddress, sel_.chipName);
    std::uint64_t written = 0;
    for (std::size_t k = 0; k < walk.size(); ++k) {
        const FlashPiece& block = walk[k];
        if (k >= BlockTable.size() || !BlockTable[k]) {
            if (std::fseek(imageFile.get(), kBlockBytes, SEEK_CUR) != 0) {
                ReportFatal(msg::PortReadError);
            }
        } else {
            const long blockStart = std::ftell(imageFile.get());
            for (int attempt = 1;; ++attempt) {
                if (attempt > 1) {
                    protocol_.Resync();
                }
                if (attempt > LoaderLimits::BlockAttempts) {
                    failedAddress_ = block.address;
                    ReportFatal(msg::CommunicationError);
                }
                std::uint8_t result =
                    protocol_.ReadWriteCommand(block.bank(), block.offsetHigh(), 2, false);
                if (result == LoaderStatus::Retry) {
                    continue;
                }
                if (result != LoaderStatus::Done) {
                    failedAddress_ = block.address;
                    ReportFatal(msg::WriteVerifyName, Severity::FatalInOperation);
                }
                // Every attempt carries the block's own bytes.
                if (std::fseek(imageFile.get(), blockStart, SEEK_SET) != 0) {
                    ReportFatal(msg::PortReadError);
                }
                result = protocol_.SendBlockData(kBlockBytes, [this] { return NextImageByte(); });
                if (result == LoaderStatus::Done) {
                    advanceWork(++written);
                    break;
                }
                if (result != LoaderStatus::Retry) {
                    failedAddress_ = block.address;
                    ReportFatal(msg::WriteVerifyName, Severity::FatalInOperation);
                }
            }
        }
        bar.StepIt();
    }
    imageFile.close();
    completeWork();

    if (readBackAfterWrite_) {
        // The loader checks what it received, not what was sent: only a read-back sees a byte
        // that the line changed, added or lost on the way to the chip.
        const auto image = loadImage();
        if (!image) {
            return true;
        }
        const Differences differences = readBackDataBlocks(*image, fromAuto);
        readBackRan_ = true;
        if (differences.count != 0) {
            reportComparison(differences.count, differences.first);
            return false;
        }
    }
    ReportMessage(fromAuto ? msg::AllName : msg::WriteVerifyName, Severity::Info, Outcome::Ok);
    bar.SetPosition(0);
    clearStatus();
    return false;
}

} // namespace zelvo
