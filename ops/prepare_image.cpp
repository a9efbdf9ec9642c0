// Image preparation: the write file becomes the flat binary image beside it (extension BIN). A
// current image is reused; otherwise a generated batch file converts the write file bank by bank
// with hxcv and joins the pieces, run by the DOS-style command interpreter as a child process.
// Here the interpreter is our batch runner zelvo-batch, which carries out the batch lines itself.

#include "common/temporary_files.h"
#include "ops/flash_session.h"
#include "ops/sha256.h"
#include "ops/write_file_coverage.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "platform/text.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace zelvo {
namespace {

constexpr int kChildRan = 100;
constexpr int kNoMemory = 300;
constexpr int kBadFormat = 400;
constexpr auto kPauseAfterChild = std::chrono::milliseconds(1000);

/// Programs of a command line that go by another name here. The batch file is written for the
/// DOS command interpreter; on this platform our batch runner takes its place. Names are
/// compared without regard to case, as the DOS interpreter's name would be; the counterpart is
/// taken from the program directory only.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kProgramCounterparts = {{
    {"command.com", "zelvo-batch"},
}};

/// The conversion lines of the batch file for each start address; any other start address
/// gets none.
struct ConversionLines {
    std::int32_t startAddress;
    std::string_view lines;
};

constexpr ConversionLines kConversions[] = {
    {0xFF0000, "hxcv %1 -ran 0xff0000 -o _w_o_r_k.5\r\n"},
    {0xFE0000, "hxcv %1 -ran 0xfe0000 -o _w_o_r_k.3\r\n"
               "hxcv %1 -ran 0xff0000 -o _w_o_r_k.4\r\n"
               "copy/b _w_o_r_k.3+_w_o_r_k.4 _w_o_r_k.5\r\n"
               "del _w_o_r_k.3\r\n"
               "del _w_o_r_k.4\r\n"},
    {0xFC0000, "hxcv %1 -ran 0xfc0000 -o _w_o_r_k.1\r\n"
               "hxcv %1 -ran 0xfd0000 -o _w_o_r_k.2\r\n"
               "hxcv %1 -ran 0xfe0000 -o _w_o_r_k.3\r\n"
               "hxcv %1 -ran 0xff0000 -o _w_o_r_k.4\r\n"
               "copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.5\r\n"
               "copy/b _w_o_r_k.5+_w_o_r_k.3 _w_o_r_k.5\r\n"
               "copy/b _w_o_r_k.5+_w_o_r_k.4 _w_o_r_k.5\r\n"
               "del _w_o_r_k.1\r\n"
               "del _w_o_r_k.2\r\n"
               "del _w_o_r_k.3\r\n"
               "del _w_o_r_k.4\r\n"},
    {0xFC8000, "hxcv %1 -ran 0xfc8000,0xfcffff -o _w_o_r_k.1\r\n"
               "hxcv %1 -ran 0xfd0000 -o _w_o_r_k.2\r\n"
               "hxcv %1 -ran 0xfe8000,0xfeffff -o _w_o_r_k.3\r\n"
               "hxcv %1 -ran 0xff0000 -o _w_o_r_k.4\r\n"
               "copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.5\r\n"
               "copy/b _w_o_r_k.5+_w_o_r_k.3 _w_o_r_k.5\r\n"
               "copy/b _w_o_r_k.5+_w_o_r_k.4 _w_o_r_k.5\r\n"
               "del _w_o_r_k.1\r\n"
               "del _w_o_r_k.2\r\n"
               "del _w_o_r_k.3\r\n"
               "del _w_o_r_k.4\r\n"},
    {0xF90000, "hxcv %1 -ran 0xf90000 -o _w_o_r_k.1\r\n"
               "hxcv %1 -ran 0xfa0000 -o _w_o_r_k.2\r\n"
               "hxcv %1 -ran 0xfb0000 -o _w_o_r_k.3\r\n"
               "copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.1\r\n"
               "copy/b _w_o_r_k.1+_w_o_r_k.3 _w_o_r_k.1\r\n"
               "hxcv %1 -ran 0xfd0000 -o _w_o_r_k.2\r\n"
               "hxcv %1 -ran 0xfe0000 -o _w_o_r_k.3\r\n"
               "hxcv %1 -ran 0xff0000 -o _w_o_r_k.4\r\n"
               "copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.5\r\n"
               "copy/b _w_o_r_k.5+_w_o_r_k.3 _w_o_r_k.5\r\n"
               "copy/b _w_o_r_k.5+_w_o_r_k.4 _w_o_r_k.5\r\n"
               "del _w_o_r_k.1\r\n"
               "del _w_o_r_k.2\r\n"
               "del _w_o_r_k.3\r\n"
               "del _w_o_r_k.4\r\n"},
};

/// The image path of a write file: its directory and base name with the extension "BIN". The
/// extension is what follows the last dot of the file name; a name that starts with its only
/// dot (".prog") has none.
std::string imagePathFor(const std::string& writeFile) {
    const auto slash = lastPathSeparator(writeFile);
    const std::size_t nameBegin = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = writeFile.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > nameBegin;
    return (hasExtension ? writeFile.substr(0, dot) : writeFile) + ".BIN";
}

/// The words of a command line as the Windows start-up code splits them: blanks and tabs
/// separate words, double quotes group (and are dropped), "" gives an empty word. Backslashes
/// are ordinary characters: no quote can occur inside a quoted path here (such paths are
/// refused before), so a path ending in a backslash stays as it is.
std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

/// More than any image: the largest flash has 384 KiB.
constexpr std::uint64_t kMaxImageBytes = 16ULL * 1024 * 1024;
/// The most of the converter's messages that a report carries.
constexpr std::size_t kMaxConverterText = 2000;

/// The bytes of a source, hashed as a reader takes them.
class HashingSource final : public hxcv::ByteSource {
public:
    explicit HashingSource(hxcv::ByteSource& inner) : inner_(inner) {}
    std::ptrdiff_t read(char* buffer, std::size_t size) override {
        const std::ptrdiff_t n = inner_.read(buffer, size);
        if (n > 0) {
            hash_.update(buffer, static_cast<std::size_t>(n));
            bytes_ += static_cast<std::uint64_t>(n);
        } else if (n < 0) {
            failed_ = true;
        }
        return n;
    }
    /// Reads what the reader left, for the digest of the whole. False after a read error.
    bool drain() {
        std::vector<char> buffer(64 * 1024);
        while (read(buffer.data(), buffer.size()) > 0) {
        }
        return !failed_;
    }
    std::uint64_t bytesRead() const { return bytes_; }
    std::string hex() { return hash_.hex(); }

private:
    hxcv::ByteSource& inner_;
    Sha256 hash_;
    std::uint64_t bytes_ = 0;
    bool failed_ = false;
};

/// The record beside an image: what it was made from. Only a record that matches byte for byte
/// lets the image be used again.
std::string imageRecordPath(const std::string& imagePath) {
    return imagePath + ".sha256";
}

std::optional<std::string> readWholeFile(const std::string& path, std::uint64_t maxBytes) {
    const auto info = lookUpFile(path);
    if (!info || !info->isRegular || info->size > maxBytes) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info->size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::uint64_t>(in.gcount()) != info->size || in.peek() != EOF) {
        return std::nullopt; // the file changed under us; the next look decides
    }
    return bytes;
}

/// Writes `bytes` to a new file beside `to` and renames it over `to`, so that `to` is either
/// the old file or the whole new one, also for a reader in another process. False, with `to`
/// untouched and nothing left behind, when that cannot be done.
bool writeReplacing(const std::string& to, const std::string& bytes, std::string& reason) {
    const auto created = createUniqueFile(to + ".", ".new");
    if (!created) {
        reason = std::generic_category().message(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), created->file) == bytes.size();
    const bool closed = std::fclose(created->file) == 0;
    if (!written || !closed || !replaceFile(created->path, to)) {
        reason = std::generic_category().message(errno);
        deleteFile(created->path);
        return false;
    }
    return true;
}

void deletePieces(const std::string& folder) {
    for (std::string_view piece : kImagePieceFiles) {
        deleteFile(folder + std::string(piece));
    }
}

} // namespace

std::optional<FlashSession::WriteFileSnapshot>
FlashSession::takeWriteFileSnapshot(bool withCoverage) const {
    const auto info = lookUpFile(writeFilePath());
    if (!info || !info->isRegular) {
        return std::nullopt; // a FIFO or a device would never end, or block
    }
    hxcv::FileSource file(writeFilePath());
    if (!file.isOpen()) {
        return std::nullopt;
    }
    HashingSource source(file);
    WriteFileSnapshot snapshot;
    snapshot.changeNanoseconds = info->changeNanoseconds;
    snapshot.fileId = info->fileId;
    if (withCoverage) {
        snapshot.coverage = coverageOf(source, flashSpans(sel_.chip.StartAddress, sel_.chipName));
    }
    if (!source.drain()) {
        return std::nullopt;
    }
    snapshot.size = source.bytesRead();
    snapshot.sha256 = source.hex();
    return snapshot;
}

std::string FlashSession::imageRecordText(const WriteFileSnapshot& source,
                                          const std::string& imageBytes) {
    return "# Zelvo made this image from the write file below; it is used again only while both\n"
           "# are exactly as recorded here.\n"
           "start-address " +
           addressText(sel_.chip.StartAddress) + "\nwrite-file-size " +
           std::to_string(source.size) + "\nwrite-file-sha256 " + source.sha256 + "\nimage-size " +
           std::to_string(imageBytes.size()) + "\nimage-sha256 " + sha256Hex(imageBytes) + "\n";
}

bool FlashSession::ImageIsCurrent() {
    const auto writeFile = lookUpFile(writeFilePath());
    if (!writeFile) {
        return false;
    }
    ImagePath = imagePathFor(writeFilePath());
    if (!lookUpFile(ImagePath)) {
        return false;
    }
    // Times in whole seconds cannot tell a file rewritten within the second, or replaced by an
    // older copy, from the one the image was made of: the content decides.
    if (!snapshot_) {
        snapshot_ = takeWriteFileSnapshot(false);
    }
    const auto image = readWholeFile(ImagePath, kMaxImageBytes);
    if (snapshot_ && image && image->size() == static_cast<std::size_t>(sel_.chip.FlashSize)) {
        const auto record = readWholeFile(imageRecordPath(ImagePath), 4096);
        if (record && *record == imageRecordText(*snapshot_, *image)) {
            return keepCheckedImage(*image);
        }
    }
    deleteFile(imageRecordPath(ImagePath));
    deleteFile(ImagePath);
    return false;
}

bool FlashSession::keepCheckedImage(const std::string& image) {
    checkedImage_.clear();
    const std::string copy = workFile(kCheckedImageFile);
    deleteFile(copy);
    std::FILE* file = std::fopen(copy.c_str(), "wbx");
    if (file == nullptr) {
        ReportMessage(msg::FileAccessError, Severity::Error, Outcome::None);
        return false;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    if (std::fclose(file) != 0 || !written) {
        deleteFile(copy);
        ReportMessage(msg::FileAccessError, Severity::Error, Outcome::None);
        return false;
    }
    checkedImage_ = copy;
    if (snapshot_) {
        prepared_ = PreparedImage{
            writeFilePath(), snapshot_->size, snapshot_->sha256, ImagePath, copy, sha256Hex(image)};
    }
    return true;
}

bool FlashSession::recordImageOrigin() {
    const auto source = takeWriteFileSnapshot(false);
    const auto image = readWholeFile(ImagePath, kMaxImageBytes);
    std::string reason;
    return source && image &&
           writeReplacing(imageRecordPath(ImagePath), imageRecordText(*source, *image), reason);
}

bool FlashSession::checkWriteFileCoverage(const WriteFileSnapshot& source) {
    const std::vector<AddressSpan> flash = flashSpans(sel_.chip.StartAddress, sel_.chipName);
    const WriteFileCoverage& coverage = source.coverage;
    if (!coverage.readable) {
        return true; // a file the reader refuses is the converter's to explain
    }
    if (coverage.bytesInFlash == 0 && coverage.bytesOutside == 0) {
        ReportMessage(msg::NoDataForFlash, Severity::Error, Outcome::None,
                      formatText(msg::NoDataRecordsDetail, config_.language, {}));
        return false;
    }
    if (coverage.bytesOutside == 0) {
        return true;
    }
    if (coverage.bytesInFlash == 0) {
        ReportMessage(
            msg::NoDataForFlash, Severity::Error, Outcome::None,
            formatText(msg::WriteFileDataDetail, config_.language,
                       {std::to_string(coverage.bytesOutside), spanListText(coverage.data),
                        sel_.chipName, spanListText(flash)}));
        return false;
    }
    host_.notice(formatText(msg::DataOutsideFlashNote, config_.language,
                            {std::to_string(coverage.bytesOutside), spanListText(flash),
                             spanListText(coverage.outside)}));
    return true;
}

std::string FlashSession::converterOutput() {
    // The first line is the cause; what follows are its consequences (the same fault for the
    // next bank, the batch runner finding no piece to join).
    const std::string text = readWholeFile(workFile(kConverterOutputFile), 64 * 1024).value_or("");
    std::size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin])) != 0) {
        ++begin;
    }
    std::string line = text.substr(begin, text.find_first_of("\r\n", begin) - begin);
    if (line.size() > kMaxConverterText) {
        line.resize(kMaxConverterText);
        line += " ...";
    }
    return line;
}

bool FlashSession::installImage(const std::string& combined, const WriteFileSnapshot& source) {
    const auto image = readWholeFile(combined, kMaxImageBytes);
    if (!image || image->size() != static_cast<std::size_t>(sel_.chip.FlashSize)) {
        // A converter that failed for some ranges leaves an image of another length.
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None,
                      formatText(msg::ImageLengthDetail, config_.language,
                                 {std::to_string(image ? image->size() : 0),
                                  std::to_string(sel_.chip.FlashSize)}));
        return false;
    }
    // The old record goes first: an image without its record is never used again as it is.
    deleteFile(imageRecordPath(ImagePath));
    std::string reason;
    if (!writeReplacing(ImagePath, *image, reason)) {
        ReportMessage(
            msg::WrongWriteFile, Severity::Error, Outcome::None,
            formatText(msg::CannotReplaceImageDetail, config_.language, {ImagePath, reason}));
        return false;
    }
    // Without its record the image is made again next time; nothing worse.
    static_cast<void>(
        writeReplacing(imageRecordPath(ImagePath), imageRecordText(source, *image), reason));
    return keepCheckedImage(*image);
}

bool FlashSession::PrepareImage(bool fromAuto) {
    // Refused before anything is written: a double quote would end the quoted argument of the
    // command line early, and a path past the platform's limit cannot be opened anyway. A write
    // file that already has the image's name would be deleted and overwritten by the rebuild.
    const bool sameAsImage = [this] {
        std::error_code error;
        return std::filesystem::equivalent(writeFilePath(), imagePathFor(writeFilePath()), error);
    }();
    if (writeFilePath().find('"') != std::string::npos ||
        writeFilePath().size() > maxPathLength() || sameAsImage) {
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None);
        return false;
    }
    if (shared_) {
        // A gang's boards all get the image made once for the run, from one version of the
        // write file: a file changed since then is not the file this run programs.
        const auto now = takeWriteFileSnapshot(false);
        if (!now || now->size != shared_->writeFileSize ||
            now->sha256 != shared_->writeFileSha256) {
            ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None,
                          formatText(msg::SharedImageChangedDetail, config_.language, {}));
            return false;
        }
        ImagePath = shared_->imagePath;
        checkedImage_ = shared_->checkedCopy;
        prepared_ = shared_;
        return true;
    }
    // One look at the write file serves the whole preparation: its content decides whether the
    // image is current, what lies outside the flash, and whether it changed while converted.
    checkedImage_.clear();
    prepared_.reset();
    snapshot_ = takeWriteFileSnapshot(true);
    const auto writeFile = lookUpFile(writeFilePath());
    if (writeFile && !writeFile->isRegular) {
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None,
                      formatText(msg::NotRegularFileDetail, config_.language, {writeFilePath()}));
        return false;
    }
    if (snapshot_ && !checkWriteFileCoverage(*snapshot_)) {
        return false;
    }

    if (ImageIsCurrent()) {
        return true;
    }
    if (writeFile && lookUpFile(ImagePath) && !deleteFile(ImagePath)) {
        // The stale image cannot be deleted (a folder that cannot be written): it must never
        // be written to the chip in place of the write file.
        const int why = errno;
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None,
                      formatText(msg::CannotReplaceImageDetail, config_.language,
                                 {ImagePath, std::generic_category().message(why)}));
        return false;
    }
    setStatus(msg::MakingBinaryFile, fromAuto);
    showAndRepaint();
    WriteBatchFile();
    // Pieces left by an earlier run that was cut short must not pass for this run's output
    // (a converter that is missing or never gets to run would leave them as they are).
    deletePieces(WorkDir());
    const std::string combined = workFile(kCombinedImageFile);
    deleteFile(combined);

    const std::string commandLine = "command.com /E:32768 /C batch.bat \"" + writeFilePath() + "\"";
    ChildOptions options;
    // What the converter says belongs to the report of this preparation, not to the output
    // of whoever started us (a JSON reader, a terminal with a progress line).
    options.outputFile = workFile(kConverterOutputFile);
    // The batch file and its pieces are named relative to this run's folder.
    options.workingDirectory = WorkDir();
    if (RunCommandLine(commandLine, true, options) != kChildRan) {
        ReportMessage(msg::BatchFailed, Severity::Error, Outcome::None);
        deletePieces(WorkDir());
        return false;
    }
    const std::string said = converterOutput();
    const std::string saidDetail =
        said.empty() ? std::string()
                     : formatText(msg::ConverterSaysDetail, config_.language, {said});
    if (!isReadableFile(combined)) {
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None, saidDetail);
        deleteFile(combined);
        return false;
    }
    // The image must be made of one version of the write file: the one looked at before.
    const auto after = takeWriteFileSnapshot(false);
    if (!snapshot_ || !after || after->sha256 != snapshot_->sha256 ||
        after->changeNanoseconds != snapshot_->changeNanoseconds ||
        after->fileId != snapshot_->fileId) {
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None,
                      formatText(msg::WriteFileChangedDetail, config_.language, {}));
        deleteFile(combined);
        return false;
    }
    const bool installed = installImage(combined, *snapshot_);
    deleteFile(combined);
    if (installed && !saidDetail.empty()) {
        host_.notice(saidDetail);
    }
    return installed;
}

void FlashSession::WriteBatchFile() {
    const std::string cdLine = "cd " + WorkDir() + "\r\n";
    const std::string pathLine = "SET PATH=" + config_.toolDir + ";%PATH%\r\n";
    const std::string toolLine = "SET QZTOOL=" + config_.toolDir + "\r\n";
    const std::string_view languageLine =
        oemCodePageIsJapanese() ? "SET QZLANG=SJIS\r\n" : "SET QZLANG=ASCII\r\n";

    const std::string batchFile = workFile(kBatchFile);
    deleteFile(batchFile);
    std::FILE* file = std::fopen(batchFile.c_str(), "wbx");
    if (file == nullptr) {
        ReportFatal(msg::FileAccessError);
        return;
    }
    std::string text = cdLine + pathLine + toolLine + std::string(languageLine);
    for (const ConversionLines& conversion : kConversions) {
        if (conversion.startAddress == sel_.chip.StartAddress) {
            text += conversion.lines;
        }
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        // A batch file cut short would run only part of the conversion.
        ReportFatal(msg::FileAccessError);
    }
}

int FlashSession::RunCommandLine(const std::string& commandLine, bool hidden,
                                 ChildOptions options) {
    static_cast<void>(hidden); // a child without a window has nothing to show or hide
    const std::vector<std::string> words = splitCommandLine(commandLine);
    if (words.empty()) {
        return programNotFoundError();
    }
    std::optional<std::string> program;
    for (const auto& [name, counterpart] : kProgramCounterparts) {
        if (equalsIgnoreCase(words.front(), name)) {
            program = config_.toolDir + std::string(counterpart);
            break;
        }
    }
    if (!program) {
        std::vector<std::string> directories = {config_.toolDir};
        for (std::string& directory : searchPathDirectories()) {
            directories.push_back(std::move(directory));
        }
        program = findProgram(words.front(), directories);
    }
    if (!program) {
        return programNotFoundError();
    }

    ChildProcess child;
    options.standardErrorToOutput = true;
    // The child and the programs it starts form a group that a stop can end as a whole.
    options.ownProcessGroup = true;
    const int error = child.start(*program, words, options);
    if (error != 0) {
        switch (classifyStartError(error)) {
        case StartError::OutOfMemory:
            return kNoMemory;
        case StartError::BadFormat:
            return kBadFormat;
        case StartError::Other:
            break;
        }
        return error;
    }
    child.wait();
    clock_.sleep(kPauseAfterChild);
    return kChildRan;
}

} // namespace zelvo
