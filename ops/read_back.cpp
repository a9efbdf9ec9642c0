// Reading the flash back: one Read frame and its data phase, and what Verify, Read + Compare
// and Copy do so that one byte lost, added or changed on the line never passes for the flash's
// content. The loader sends its data without a checksum, so the only check is another read:
// Verify and Read + Compare read a piece again when it differs from the image, Copy (which has
// nothing to compare with) reads every piece until two reads agree.

#include "ops/flash_session.h"

#include <algorithm>
#include <cstdio>

namespace zelvo {
namespace {} // namespace

FlashSession::PieceRead FlashSession::readPiece(const FlashPiece& piece,
                                                std::span<std::uint8_t> data,
                                                LoaderProtocol::LateStatus late,
                                                LoaderProtocol::Repaint repaint) {
    if (protocol_.ReadWriteCommand(piece.bank(), piece.offsetHigh(), piece.units, true) !=
            LoaderStatus::Done ||
        protocol_.ReceiveReadData(data, late, repaint) != LoaderStatus::Done) {
        return PieceRead::Failed;
    }
    // The status ends the exchange: anything behind it was not sent by a loader that kept to
    // the frame, so the data before it may be shifted by a byte added or lost on the way. The
    // next frame drops it.
    return link_.InputPending() ? PieceRead::Leftover : PieceRead::Clean;
}

std::optional<std::vector<std::uint8_t>> FlashSession::loadImage() {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(sel_.chip.FlashSize));
    const bool read = imageFile.open(imageToUse(), "rb") &&
                      std::fread(image.data(), 1, image.size(), imageFile.get()) == image.size();
    imageFile.close();
    if (!read) {
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None);
        return std::nullopt;
    }
    return image;
}

void FlashSession::Differences::add(std::span<const std::uint8_t> actual,
                                    std::span<const std::uint8_t> expected, std::uint32_t address) {
    for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
        if (actual[i] != expected[i] && count++ == 0) {
            first = address + static_cast<std::uint32_t>(i);
        }
    }
}

FlashSession::Differences FlashSession::readBackDataBlocks(const std::vector<std::uint8_t>& image,
                                                           bool fromAuto) {
    ProgressBar& bar = progress_;
    setStatus(msg::Reading, fromAuto);
    const std::vector<FlashPiece> walk = blockWalk(sel_.chip.StartAddress, sel_.chipName);
    std::vector<bool> hasData(walk.size(), false);
    std::uint64_t dataBlocks = 0;
    for (std::size_t k = 0; k < walk.size() && k < BlockTable.size(); ++k) {
        hasData[k] = BlockTable[k];
        dataBlocks += BlockTable[k] ? 1 : 0;
    }
    // The bar counts the blocks read, the part that takes the line's time.
    beginWork(WorkUnit::Blocks, dataBlocks);
    bar.SetRange(0, progressBound(static_cast<long long>(dataBlocks)));
    bar.SetStep(1);
    bar.SetPosition(0);
    showAndRepaint();

    Differences differences;
    std::vector<std::uint8_t> data;
    std::uint64_t read = 0;
    for (const BlockRun& run : joinDataBlocks(walk, hasData, defaultUnits(sel_.chip.FlashSize))) {
        data.resize(run.piece.bytes());
        const auto expected = std::span(image).subspan(run.firstBlock * kBlockBytes, data.size());
        readPieceAgainst(run.piece, data, expected);
        differences.add(data, expected, run.piece.address);
        const std::uint64_t blocks = run.piece.units / 2U;
        for (std::uint64_t b = 0; b < blocks; ++b) {
            bar.StepIt();
        }
        read += blocks;
        advanceWork(read);
    }
    completeWork();
    return differences;
}

void FlashSession::readPieceAgainst(const FlashPiece& piece, std::span<std::uint8_t> data,
                                    std::span<const std::uint8_t> expected) {
    // A fatal end names the piece being read.
    const auto fail = [this, &piece] {
        failedAddress_ = piece.address;
        ReportFatal(msg::ReadName, Severity::FatalInOperation);
    };
    if (!readPieceChecked(piece, data, fail, expected)) {
        failedAddress_ = piece.address;
        ReportFatal(msg::ReadName, Severity::FatalInOperation,
                    formatText(msg::ReadsDisagreeDetail, config_.language,
                               {addressText(static_cast<std::int32_t>(piece.address)),
                                std::to_string(kMostPieceReads)}));
    }
}

bool FlashSession::readPieceChecked(const FlashPiece& piece, std::span<std::uint8_t> data,
                                    const std::function<void()>& fail,
                                    std::optional<std::span<const std::uint8_t>> expected) {
    // Every read that came cleanly, to find two that agree.
    std::vector<std::vector<std::uint8_t>> reads;
    for (int attempt = 0; attempt < kMostPieceReads; ++attempt) {
        // Copy's data phase takes a "1" read just after the limit passed, and does not repaint.
        const PieceRead result = expected
                                     ? readPiece(piece, data)
                                     : readPiece(piece, data, LoaderProtocol::LateStatus::Counts,
                                                 LoaderProtocol::Repaint::None);
        if (result == PieceRead::Failed) {
            fail();
            return false;
        }
        if (result == PieceRead::Leftover) {
            continue;
        }
        // What the chip should hold settles it at once; a read that differs from it is the
        // flash's content only when another read agrees.
        if (expected ? std::ranges::equal(data, *expected) : config_.readOnce) {
            return true;
        }
        if (std::ranges::any_of(reads,
                                [&](const auto& r) { return std::ranges::equal(r, data); })) {
            return true;
        }
        reads.emplace_back(data.begin(), data.end());
    }
    return false;
}

} // namespace zelvo
