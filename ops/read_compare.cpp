// Read + Compare: the flash is read back along the chunk walk into the read-back file, which is
// then compared with the image byte by byte; an NG result says where the first difference lies
// and how many bytes differ.

#include "common/temporary_files.h"
#include "ops/flash_session.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <span>

namespace zelvo {
namespace {

/// How often the comparison tells its progress: the bytes go by far faster than anyone reads.
constexpr std::uint64_t kCompareProgressBytes = 4096;

} // namespace

void FlashSession::WriteReadBackByte(std::uint8_t byte) {
    if (std::fputc(byte, readBackWriteFile.get()) == EOF) {
        ReportFatal(msg::PortWriteError);
    }
    repaint();
}

void FlashSession::RunReadCompare() {
    if (!writeFileOperationMayStart()) {
        return;
    }
    const WaitCursor::Level busy(waitCursor_);
    if (!imageReadyForCompare()) {
        return;
    }
    const std::string readBackPath = workFile(kReadBackFile);
    const auto image = loadImage();
    if (image && readBackFlash(readBackPath, *image)) {
        compareWithImage(readBackPath);
    }
}

bool FlashSession::imageReadyForCompare() {
    if (!PrepareImage(false)) {
        return false;
    }
    // An image of another length than the flash cannot be what the chip should hold.
    if (const auto image = lookUpFile(imageToUse());
        !image || image->size != static_cast<std::uint64_t>(sel_.chip.FlashSize)) {
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None,
                      formatText(msg::ImageLengthDetail, config_.language,
                                 {std::to_string(image ? image->size : 0),
                                  std::to_string(sel_.chip.FlashSize)}));
        return false;
    }
    return true;
}

void FlashSession::reportComparison(std::uint64_t differing, std::uint32_t firstDifference) {
    readBackRan_ = true;
    if (differing != 0) {
        failedAddress_ = firstDifference;
        ReportMessage(msg::CompareName, Severity::Info, Outcome::Ng,
                      formatText(msg::CompareDifferenceDetail, config_.language,
                                 {addressText(static_cast<std::int32_t>(firstDifference)),
                                  std::to_string(differing)}));
        progress_.SetPosition(0);
        return;
    }
    ReportMessage(msg::CompareName, Severity::Info, Outcome::Ok);
    progress_.SetPosition(0);
    clearStatus();
}

bool FlashSession::readBackFlash(const std::string& path, const std::vector<std::uint8_t>& image) {
    ProgressBar& bar = progress_;
    bar.SetRange(0, progressBound(sel_.chip.FlashSize / 2048));
    bar.SetStep(1);
    bar.SetPosition(0);
    deleteFile(path);
    if (!readBackWriteFile.open(path, "wb")) {
        ReportMessage(msg::CannotOpenReadFile, Severity::Error, Outcome::None);
        return false;
    }
    setStatus(msg::Reading, false);
    beginWork(WorkUnit::Bytes, static_cast<std::uint64_t>(sel_.chip.FlashSize));
    tellState();
    std::uint64_t read = 0;
    std::vector<std::uint8_t> data;
    for (const FlashPiece& piece :
         chunkWalk(sel_.chip.StartAddress, sel_.chip.FlashSize, sel_.chipName)) {
        data.resize(piece.bytes());
        // Byte k of the read-back file is byte k of the image.
        const std::size_t offset = std::min<std::size_t>(read, image.size());
        const auto expected =
            std::span(image).subspan(offset, std::min(data.size(), image.size() - offset));
        // A chunk that differs from the image is read again: a byte changed on the line fails
        // no board, a byte the flash holds otherwise is in every read.
        readPieceAgainst(piece, data, expected);
        for (const std::uint8_t byte : data) {
            WriteReadBackByte(byte);
        }
        bar.StepIt();
        read += piece.bytes();
        advanceWork(read);
    }
    if (!readBackWriteFile.close()) {
        ReportFatal(msg::PortWriteError);
    }
    completeWork();
    bar.SetPosition(0);
    status_.clear();
    showAndRepaint();
    return true;
}

void FlashSession::compareWithImage(const std::string& readBackPath) {
    ProgressBar& bar = progress_;
    if (!imageFile.open(imageToUse(), "rb")) {
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None);
        return;
    }
    if (!readBackReadFile.open(readBackPath, "rb")) {
        ReportMessage(msg::CannotOpenReadFile, Severity::Error, Outcome::None);
        return;
    }
    setStatus(msg::ComparingFileSize, false);
    showAndRepaint();
    const auto imageInfo = lookUpFile(imageToUse());
    const auto readBackInfo = lookUpFile(readBackPath);
    if (!imageInfo || !readBackInfo) {
        ReportMessage(msg::CannotGetFileSize, Severity::Error, Outcome::None);
        return;
    }
    if (imageInfo->size != readBackInfo->size) {
        ReportMessage(msg::CompareName, Severity::Info, Outcome::Ng);
        imageFile.close();
        readBackReadFile.close();
        return;
    }
    setStatus(msg::ComparingFileContents, false);
    const std::uint64_t size = imageInfo->size;
    beginWork(WorkUnit::Bytes, size);
    showAndRepaint();
    bar.SetRange(0, progressBound(static_cast<long long>(size / 8)));
    bar.SetStep(1);
    bar.SetPosition(0);
    // Byte k of both files is byte k % 512 of block k / 512 of the walk: the flash address a
    // person can look up.
    const std::vector<FlashPiece> walk = blockWalk(sel_.chip.StartAddress, sel_.chipName);
    std::uint64_t differing = 0;
    std::uint32_t firstDifference = 0;
    // The comparison goes on past the first difference: how many bytes differ tells a single
    // flipped bit from a block that never took its data or a flash left erased.
    for (std::uint64_t i = 0; i < size; ++i) {
        const int expected = std::fgetc(imageFile.get());
        const int actual = std::fgetc(readBackReadFile.get());
        if (expected == EOF || actual == EOF) {
            ReportFatal(msg::PortReadError);
        }
        if (expected != actual && differing++ == 0) {
            const std::size_t block = static_cast<std::size_t>(i / kBlockBytes);
            firstDifference = block < walk.size() ? walk[block].address +
                                                        static_cast<std::uint32_t>(i % kBlockBytes)
                                                  : 0;
        }
        if (i % 8 == 0) {
            bar.StepIt();
        }
        if (i % kCompareProgressBytes == 0) {
            advanceWork(i);
        }
    }
    completeWork();
    imageFile.close();
    readBackReadFile.close();
    reportComparison(differing, firstDifference);
}

} // namespace zelvo
