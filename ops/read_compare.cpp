// Read + Compare: the flash is read back along the chunk walk into the read-back file, which is
// then compared with the image byte by byte.

#include "app/writer_dialog.h"
#include "messages/temporary_files.h"
#include "platform/files.h"

#include <cstdio>

namespace zelvo {

void WriterDialog::WriteReadBackByte(std::uint8_t byte) {
    if (std::fputc(byte, readBackWriteFile.get()) == EOF) {
        ReportMessage(msg::PortWriteError, Severity::Fatal, Outcome::None);
    }
    view_.repaint();
}

void WriterDialog::RunReadCompare() {
    if (!writeFileOperationMayStart()) {
        return;
    }
    waitCursor_.begin();
    struct EndCursor {
        WaitCursor& cursor;
        ~EndCursor() { cursor.end(); }
    } endCursor{waitCursor_};

    if (!PrepareImage(false)) {
        return;
    }
    // An image of another length than the flash cannot be what the chip should hold.
    if (const auto image = lookUpFile(imageToUse());
        !image || image->size != static_cast<std::uint64_t>(Chip.FlashSize)) {
        ReportMessage(
            msg::WrongWriteFile, Severity::Error, Outcome::None,
            formatText(msg::ImageLengthDetail, language_,
                       {std::to_string(image ? image->size : 0), std::to_string(Chip.FlashSize)}));
        return;
    }
    ProgressBar& bar = controls_.progress;
    bar.SetRange(0, progressBound(Chip.FlashSize / 2048));
    bar.SetStep(1);
    bar.SetPosition(0);

    const std::string readBackPath = workFile(kReadBackFile);
    deleteFile(readBackPath);
    if (!readBackWriteFile.open(readBackPath, "wb")) {
        ReportMessage(msg::CannotOpenReadFile, Severity::Error, Outcome::None);
        return;
    }
    setStatus(msg::Reading, false);
    ShowFields();
    for (const FlashPiece& piece : chunkWalk(Chip.StartAddress, Chip.FlashSize, ChipName())) {
        if (protocol_.ReadWriteCommand(piece.bank(), piece.offsetHigh(), piece.units, true) !=
            LoaderStatus::Done) {
            ReportMessage(msg::ReadName, Severity::FatalInOperation, Outcome::None);
        }
        if (protocol_.ReceiveReadData(piece.bytes(), [this](std::uint8_t b) {
                WriteReadBackByte(b);
            }) != LoaderStatus::Done) {
            ReportMessage(msg::ReadName, Severity::FatalInOperation, Outcome::None);
        }
        bar.StepIt();
    }
    if (!readBackWriteFile.close()) {
        ReportMessage(msg::PortWriteError, Severity::Fatal, Outcome::None);
    }
    bar.SetPosition(0);
    StatusLine.clear();
    showAndRepaint();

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
    showAndRepaint();
    const std::uint64_t size = imageInfo->size;
    bar.SetRange(0, progressBound(static_cast<long long>(size / 8)));
    bar.SetStep(1);
    bar.SetPosition(0);
    for (std::uint64_t i = 0; i < size; ++i) {
        const int expected = std::fgetc(imageFile.get());
        const int actual = std::fgetc(readBackReadFile.get());
        if (expected == EOF || actual == EOF) {
            ReportMessage(msg::PortReadError, Severity::Fatal, Outcome::None);
        }
        if (expected != actual) {
            ReportMessage(msg::CompareName, Severity::Info, Outcome::Ng);
            bar.SetPosition(0);
            imageFile.close();
            readBackReadFile.close();
            return;
        }
        if (i % 8 == 0) {
            bar.StepIt();
        }
    }
    ReportMessage(msg::CompareName, Severity::Info, Outcome::Ok);
    imageFile.close();
    readBackReadFile.close();
    bar.SetPosition(0);
    clearStatus();
}

} // namespace zelvo
