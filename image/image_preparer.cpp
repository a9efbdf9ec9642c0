#include "image/image_preparer.h"

#include "chipdef/chip_checks.h"
#include "common/temporary_files.h"
#include "image/command_line.h"
#include "image/data_reader.h"
#include "image/sha256.h"
#include "messages/catalogue.h"
#include "platform/files.h"
#include "platform/locale.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace zelvo {
namespace {

/// `text` as a literal of a batch line: the interpreter reads "%%" as one '%' and expands
/// anything else that begins with one ("%PATH%", "%1"), so every '%' is doubled.
std::string batchLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    return out;
}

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

/// `bytes` from `address` on as S-records: an empty S0 header, S2 records of 32 bytes, S8.
std::string binarySRecords(std::string_view bytes, std::uint32_t address) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "S0030000FC\r\n";
    text.reserve(text.size() + bytes.size() * 2 + bytes.size() / 32 * 16 + 16);
    const auto put = [&text](unsigned byte, unsigned& sum) {
        text += kDigits[(byte >> 4) & 0xF];
        text += kDigits[byte & 0xF];
        sum += byte;
    };
    constexpr std::size_t kRecordBytes = 32;
    for (std::size_t at = 0; at < bytes.size(); at += kRecordBytes) {
        const std::size_t length = std::min(kRecordBytes, bytes.size() - at);
        const auto first = static_cast<std::uint32_t>(address + at);
        unsigned sum = 0;
        text += "S2";
        put(static_cast<unsigned>(length + 4), sum);
        put(first >> 16 & 0xFF, sum);
        put(first >> 8 & 0xFF, sum);
        put(first & 0xFF, sum);
        for (std::size_t i = 0; i < length; ++i) {
            put(static_cast<unsigned char>(bytes[at + i]), sum);
        }
        unsigned ignored = 0;
        put(~sum & 0xFF, ignored);
        text += "\r\n";
    }
    text += "S804000000FB\r\n";
    return text;
}

/// More than any image: the largest flash has 384 KiB.
constexpr std::uint64_t kMaxImageBytes = 16ULL * 1024 * 1024;
/// The most of the converter's messages that a report carries.
constexpr std::size_t kMaxConverterText = 2000;

/// The bytes of a source, hashed as a reader takes them.
class HashingSource final : public srecord::ByteSource {
public:
    explicit HashingSource(srecord::ByteSource& inner) : inner_(inner) {}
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
    srecord::ByteSource& inner_;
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

/// The flash of the request's chip, as the coverage of its write file is measured against.
std::vector<AddressSpan> flashOf(const ImageRequest& request) {
    return flashSpans(request.chip.StartAddress, request.chipName);
}

/// Takes reports and says nothing: for a look at a chip definition whose refusal is another
/// step's to show.
class SilentReporter final : public Reporter {
public:
    void ReportMessage(int, Severity, Outcome, const std::string&) override {}
    [[noreturn]] void ReportFatal(int, Severity, const std::string&) override { std::abort(); }
    void repaint() override {}
};

/// Deletes what a replacing write cut short left beside `imagePath`: NAME.BIN.XXXXXX.new and
/// NAME.BIN.sha256.XXXXXX.new, unless a preparation is writing it now.
void deleteLeftOverNewFiles(const std::string& imagePath) {
    const auto slash = lastPathSeparator(imagePath);
    const std::string name = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    deleteLeftOverUniqueFiles(imagePath, {name + ".", imageRecordPath(name) + "."}, ".new");
}

/// The detail of the refusal when no work folder can be made: each place and why.
std::string workFolderFailureText(const std::vector<FolderFailure>& failures, Language language) {
    std::string text;
    for (const FolderFailure& failure : failures) {
        text += (text.empty() ? "" : "\n ") +
                formatText(msg::CannotCreateFileDetail, language, {failure.folder, failure.reason});
    }
    return text;
}

void deletePieces(const std::string& folder) {
    for (std::string_view piece : kImagePieceFiles) {
        deleteFile(folder + std::string(piece));
    }
}

} // namespace

std::string_view formatName(srecord::FileFormat format) {
    switch (format) {
    case srecord::FileFormat::IntelHex:
        return "intel-hex";
    case srecord::FileFormat::Elf:
        return "elf";
    case srecord::FileFormat::Binary:
        return "binary";
    case srecord::FileFormat::SRecord:
        break;
    }
    return "s-record";
}

std::string ImageRequest::writeFilePath() const {
    if (writeFile.empty() || isAbsolutePath(writeFile)) {
        return writeFile;
    }
    return programDir + writeFile;
}

bool writeFileOperationMayStart(const ImageRequest& request, Reporter& reporter) {
    if (request.writeFile.empty()) {
        reporter.ReportMessage(msg::SetWriteFile, Severity::Error, Outcome::None);
        return false;
    }
    return checkChipDefinition(request.chip, request.chipName, request.language, reporter);
}

std::optional<WriteFileCoverage> writeFileCoverage(const ImageRequest& request) {
    const std::string path = request.writeFilePath();
    const auto info = lookUpFile(path);
    if (!info || !info->isRegular) {
        return std::nullopt; // a FIFO or a device would never end, or block
    }
    srecord::FileSource file(path);
    if (!file.isOpen()) {
        return std::nullopt;
    }
    return coverageOf(file, flashOf(request), request.binaryAddress);
}

std::optional<ImageReport> dataOutsideFlashRefusal(const ImageRequest& request) {
    // A chip whose definition is refused has no flash to measure against: its step says so.
    SilentReporter silent;
    if (request.writeFile.empty() ||
        !checkChipDefinition(request.chip, request.chipName, request.language, silent)) {
        return std::nullopt;
    }
    const auto coverage = writeFileCoverage(request);
    if (!coverage || !coverage->readable || coverage->bytesOutside == 0 ||
        coverage->bytesInFlash == 0) {
        return std::nullopt;
    }
    return ImageReport{
        msg::DataOutsideFlash, Severity::Error, Outcome::None,
        formatText(msg::DataOutsideFlashDetail, request.language,
                   {std::to_string(coverage->bytesOutside), spanListText(flashOf(request)),
                    spanListText(coverage->outside)})};
}

std::string srecordHeaderText(srecord::ByteSource& source) {
    srecord::SRecordReader reader(source);
    srecord::SRecord record;
    while (reader.next(record) == srecord::SRecordReader::Step::Record && record.type == 0) {
        std::string text;
        for (std::size_t i = 0; i < record.dataLength; ++i) {
            if (const std::uint8_t byte = record.data[i]; byte >= 0x20 && byte < 0x7F) {
                text += static_cast<char>(byte); // a header padded with NUL bytes, say
            }
        }
        const auto first = text.find_first_not_of(' ');
        if (first != std::string::npos) {
            return text.substr(first, text.find_last_not_of(' ') - first + 1);
        }
    }
    return {};
}

std::string dataLeftOutText(const ImageRequest& request, const PreparedImage& image) {
    if (image.bytesLeftOut == 0) {
        return {};
    }
    return formatText(msg::DataOutsideFlashNote, request.language,
                      {std::to_string(image.bytesLeftOut), spanListText(flashOf(request)),
                       spanListText(image.leftOut)});
}

std::string imagePlaceText(const ImageRequest& request, const PreparedImage& image) {
    if (image.notBesideReason.empty()) {
        return {};
    }
    return formatText(msg::ImageInRunFolderNote, request.language,
                      {image.notBesideReason, image.imagePath});
}

bool ImagePreparer::refuse(int id, const std::string& detail) {
    if (!refusal_) {
        refusal_ = ImageReport{id, Severity::Error, Outcome::None, detail};
    }
    host_.ReportMessage(id, Severity::Error, Outcome::None, detail);
    return false;
}

std::optional<ImagePreparer::WriteFileSnapshot>
ImagePreparer::takeSnapshot(const ImageRequest& request, bool withCoverage) const {
    const std::string path = request.writeFilePath();
    const auto info = lookUpFile(path);
    if (!info || !info->isRegular) {
        return std::nullopt; // a FIFO or a device would never end, or block
    }
    srecord::FileSource file(path);
    if (!file.isOpen()) {
        return std::nullopt;
    }
    HashingSource source(file);
    WriteFileSnapshot snapshot;
    snapshot.changeNanoseconds = info->changeNanoseconds;
    snapshot.fileId = info->fileId;
    if (withCoverage) {
        snapshot.coverage = coverageOf(source, flashOf(request), request.binaryAddress);
    }
    if (!source.drain()) {
        return std::nullopt;
    }
    snapshot.size = source.bytesRead();
    snapshot.sha256 = source.hex();
    return snapshot;
}

std::string ImagePreparer::recordText(const ImageRequest& request, const WriteFileSnapshot& source,
                                      const std::string& imageBytes) {
    return "# Zelvo made this image from the write file below; it is used again only while both\n"
           "# are exactly as recorded here.\n"
           "start-address " +
           addressText(request.chip.StartAddress) + "\nwrite-file-size " +
           std::to_string(source.size) + "\nwrite-file-sha256 " + source.sha256 + "\nimage-size " +
           std::to_string(imageBytes.size()) + "\nimage-sha256 " + sha256Hex(imageBytes) + "\n";
}

bool ImagePreparer::imageIsCurrent(const ImageRequest& request) {
    if (request.binaryAddress) {
        // A raw binary's image is its S-record copy's, made by this preparer from the file as
        // it is now; nothing beside the binary itself is looked at.
        if (binaryCopy_.empty() || request.writeFilePath() != binaryFile_ || !binarySnapshot_ ||
            *request.binaryAddress != binaryAddress_) {
            return false;
        }
        const auto now = takeSnapshot(request, false);
        if (!now || now->size != binarySnapshot_->size || now->sha256 != binarySnapshot_->sha256) {
            return false;
        }
        return imageIsCurrent(convertedRequest(request));
    }
    const std::string writeFile = request.writeFilePath();
    if (!lookUpFile(writeFile)) {
        return false;
    }
    const std::string beside = imagePathFor(writeFile);
    imagePath_ = beside;
    if (imageAtPathIsCurrent(request)) {
        return true;
    }
    if (runFolderWriteFile_ == writeFile && !runFolderImage_.empty()) {
        // An earlier preparation of this run made it in the work folder, as the write file's
        // folder could not take it.
        imagePath_ = runFolderImage_;
        if (imageAtPathIsCurrent(request)) {
            return true;
        }
        imagePath_ = beside;
    }
    return false;
}

bool ImagePreparer::imageAtPathIsCurrent(const ImageRequest& request) {
    if (!lookUpFile(imagePath_)) {
        return false;
    }
    // Times in whole seconds cannot tell a file rewritten within the second, or replaced by an
    // older copy, from the one the image was made of: the content decides.
    if (!snapshot_) {
        snapshot_ = takeSnapshot(request, false);
    }
    const auto image = readWholeFile(imagePath_, kMaxImageBytes);
    if (snapshot_ && image && image->size() == static_cast<std::size_t>(request.chip.FlashSize)) {
        const auto record = readWholeFile(imageRecordPath(imagePath_), 4096);
        if (record && *record == recordText(request, *snapshot_, *image)) {
            return keepCheckedImage(request, *image);
        }
    }
    deleteFile(imageRecordPath(imagePath_));
    deleteFile(imagePath_);
    return false;
}

bool ImagePreparer::keepCheckedImage(const ImageRequest& request, const std::string& image) {
    checkedCopy_.clear();
    const std::string copy = host_.workFolder() + std::string(kCheckedImageFile);
    deleteFile(copy);
    std::FILE* file = std::fopen(copy.c_str(), "wbx");
    if (file == nullptr) {
        return refuse(msg::FileAccessError);
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    if (std::fclose(file) != 0 || !written) {
        deleteFile(copy);
        return refuse(msg::FileAccessError);
    }
    checkedCopy_ = copy;
    const bool fromBinary = !binaryCopy_.empty() && request.writeFile == binaryCopy_;
    if (snapshot_) {
        // What the image leaves out is the write file's data outside the flash.
        const WriteFileCoverage& coverage = snapshot_->coverage;
        prepared_ = PreparedImage{request.writeFilePath(),
                                  snapshot_->size,
                                  snapshot_->sha256,
                                  imagePath_,
                                  copy,
                                  sha256Hex(image),
                                  coverage.readable ? coverage.outside : std::vector<AddressSpan>{},
                                  coverage.readable ? coverage.bytesOutside : 0,
                                  imagePath_ == runFolderImage_ ? runFolderReason_ : ""};
        prepared_->writeFileFormat = coverage.format;
        if (fromBinary && binarySnapshot_) {
            // The image stands for the user's file, not for the copy made of it.
            prepared_->writeFile = binaryFile_;
            prepared_->writeFileSize = binarySnapshot_->size;
            prepared_->writeFileSha256 = binarySnapshot_->sha256;
            prepared_->writeFileFormat = srecord::FileFormat::Binary;
            prepared_->binaryAddress = binaryAddress_;
        }
        if (prepared_->writeFileFormat == srecord::FileFormat::SRecord) {
            // Only the records before the data are read: the header names what the file holds
            // for the record of the boards, and plays no part in the image.
            srecord::FileSource writeFile(prepared_->writeFile);
            if (writeFile.isOpen()) {
                prepared_->headerText = srecordHeaderText(writeFile);
            }
        }
    }
    return true;
}

bool ImagePreparer::recordImageOrigin(const ImageRequest& request) {
    if (request.binaryAddress) {
        return !binaryCopy_.empty() && recordImageOrigin(convertedRequest(request));
    }
    const auto source = takeSnapshot(request, false);
    const auto image = readWholeFile(imagePath_, kMaxImageBytes);
    std::string reason;
    return source && image &&
           writeReplacing(imageRecordPath(imagePath_), recordText(request, *source, *image),
                          reason);
}

bool ImagePreparer::checkCoverage(const ImageRequest& request, const WriteFileSnapshot& source) {
    const std::vector<AddressSpan> flash = flashOf(request);
    const WriteFileCoverage& coverage = source.coverage;
    if (!coverage.readable) {
        return true; // a file the reader refuses is the converter's to explain
    }
    if (coverage.bytesInFlash == 0 && coverage.bytesOutside == 0) {
        return refuse(msg::NoDataForFlash,
                      formatText(msg::NoDataRecordsDetail, request.language, {}));
    }
    if (coverage.bytesOutside != 0 && coverage.bytesInFlash == 0) {
        return refuse(msg::NoDataForFlash, formatText(msg::WriteFileDataDetail, request.language,
                                                      {std::to_string(coverage.bytesOutside),
                                                       spanListText(coverage.data),
                                                       request.chipName, spanListText(flash)}));
    }
    // Data partly outside goes on: the image leaves it out and says so (PreparedImage::leftOut),
    // for the operation's result to tell.
    return true;
}

std::string ImagePreparer::converterOutput() {
    // The first line is the cause; what follows are its consequences (the same fault for the
    // next bank, the batch runner finding no piece to join).
    const std::string text =
        readWholeFile(host_.workFolder() + std::string(kConverterOutputFile), 64 * 1024)
            .value_or("");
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

std::string ImagePreparer::runFolderImagePath(const std::string& writeFile) {
    const std::string beside = imagePathFor(writeFile);
    const auto slash = lastPathSeparator(beside);
    std::string name = slash == std::string::npos ? beside : beside.substr(slash + 1);
    for (std::string_view temporary : kTemporaryFiles) {
        // _w_o_r_k.BIN is the read-back file's name where letter case does not count.
        if (name.size() == temporary.size() &&
            std::equal(name.begin(), name.end(), temporary.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            name = "image-" + name;
        }
    }
    return host_.workFolder() + name;
}

bool ImagePreparer::installImage(const ImageRequest& request, const std::string& combined,
                                 const WriteFileSnapshot& source) {
    const auto image = readWholeFile(combined, kMaxImageBytes);
    if (!image || image->size() != static_cast<std::size_t>(request.chip.FlashSize)) {
        // A converter that failed for some ranges leaves an image of another length.
        return refuse(msg::WrongWriteFile, formatText(msg::ImageLengthDetail, request.language,
                                                      {std::to_string(image ? image->size() : 0),
                                                       std::to_string(request.chip.FlashSize)}));
    }
    const std::string writeFile = request.writeFilePath();
    const std::string beside = imagePathFor(writeFile);
    std::string reason = besideRefused_;
    if (reason.empty()) {
        imagePath_ = beside;
        // The old record goes first: an image without its record is never used again as it is.
        deleteFile(imageRecordPath(imagePath_));
        if (writeReplacing(imagePath_, *image, reason)) {
            // Without its record the image is made again next time; nothing worse.
            std::string recordReason;
            static_cast<void>(writeReplacing(imageRecordPath(imagePath_),
                                             recordText(request, source, *image), recordReason));
            return keepCheckedImage(request, *image);
        }
    }
    // The write file's folder cannot take the image (a share the user may only read): the
    // image is made in this run's own folder, and nothing is left beside the write file.
    const std::string inRunFolder = runFolderImagePath(writeFile);
    std::string runFolderReason;
    if (!writeReplacing(inRunFolder, *image, runFolderReason)) {
        return refuse(msg::WrongWriteFile, formatText(msg::CannotReplaceImageDetail,
                                                      request.language, {beside, reason}));
    }
    imagePath_ = inRunFolder;
    runFolderImage_ = inRunFolder;
    runFolderWriteFile_ = writeFile;
    runFolderReason_ = beside + ": " + reason;
    static_cast<void>(writeReplacing(imageRecordPath(imagePath_),
                                     recordText(request, source, *image), runFolderReason));
    return keepCheckedImage(request, *image);
}

ImageResult ImagePreparer::prepare(const ImageRequest& request, bool fromAuto) {
    refusal_.reset();
    if (prepareImage(request, fromAuto)) {
        return {prepared_, std::nullopt};
    }
    return {std::nullopt, refusal_};
}

bool ImagePreparer::prepareImage(const ImageRequest& request, bool fromAuto) {
    const std::string writeFile = request.writeFilePath();
    // Refused before anything is written: a double quote would end the quoted argument of the
    // command line early, and a path past the platform's limit cannot be opened anyway. A write
    // file that already has the image's name would be deleted and overwritten by the rebuild.
    // A raw binary is never on the command line and never has an image beside it: its S-record
    // copy in the work folder has both.
    const bool sameAsImage = [&request, &writeFile] {
        std::error_code error;
        return !request.binaryAddress &&
               std::filesystem::equivalent(writeFile, imagePathFor(writeFile), error);
    }();
    if ((!request.binaryAddress && writeFile.find('"') != std::string::npos) ||
        writeFile.size() > maxPathLength() || sameAsImage) {
        return refuse(msg::WrongWriteFile);
    }
    if (host_.workFolder().empty()) {
        // Never a folder that another run could share: its image would be this run's.
        return refuse(msg::FileAccessError,
                      workFolderFailureText(host_.workFolderFailures(), request.language));
    }
    if (request.binaryAddress && !shared_) {
        // What an earlier preparation made stands for nothing once this one has begun.
        checkedCopy_.clear();
        prepared_.reset();
        // The batch converts the binary's S-record copy in the work folder.
        return makeBinaryCopy(request) && prepareImage(convertedRequest(request), fromAuto);
    }
    if (shared_) {
        // A gang's boards all get the image made once for the run, from one version of the
        // write file: a file changed since then is not the file this run programs.
        const auto now = takeSnapshot(request, false);
        if (!now || now->size != shared_->writeFileSize ||
            now->sha256 != shared_->writeFileSha256) {
            return refuse(msg::WrongWriteFile,
                          formatText(msg::SharedImageChangedDetail, request.language, {}));
        }
        imagePath_ = shared_->imagePath;
        checkedCopy_ = shared_->checkedCopy;
        prepared_ = shared_;
        return true;
    }
    // One look at the write file serves the whole preparation: its content decides whether the
    // image is current, what lies outside the flash, and whether it changed while converted.
    checkedCopy_.clear();
    prepared_.reset();
    besideRefused_.clear();
    deleteLeftOverNewFiles(imagePathFor(writeFile));
    snapshot_ = takeSnapshot(request, true);
    const auto writeFileInfo = lookUpFile(writeFile);
    if (writeFileInfo && !writeFileInfo->isRegular) {
        return refuse(msg::WrongWriteFile,
                      formatText(msg::NotRegularFileDetail, request.language, {writeFile}));
    }
    if (snapshot_ && !checkCoverage(request, *snapshot_)) {
        return false;
    }

    if (imageIsCurrent(request)) {
        return true;
    }
    if (writeFileInfo && lookUpFile(imagePath_) && !deleteFile(imagePath_)) {
        // The stale image cannot be deleted (a folder that cannot be written). It is never
        // used: this run's image is made in its own folder.
        besideRefused_ = std::generic_category().message(errno);
    }
    host_.showStatus(msg::MakingBinaryFile, fromAuto);
    writeBatchFile(request);
    // Pieces left by an earlier run that was cut short must not pass for this run's output
    // (a converter that is missing or never gets to run would leave them as they are).
    const std::string folder = host_.workFolder();
    deletePieces(folder);
    const std::string combined = folder + std::string(kCombinedImageFile);
    deleteFile(combined);

    const std::string commandLine = "command.com /E:32768 /C batch.bat \"" + writeFile + "\"";
    ChildOptions options;
    // What the converter says belongs to the report of this preparation, not to the output
    // of whoever started us (a JSON reader, a terminal with a progress line).
    options.outputFile = folder + std::string(kConverterOutputFile);
    // The batch file and its pieces are named relative to this run's folder.
    options.workingDirectory = folder;
    if (host_.runChild(commandLine, options) != kChildRan) {
        refuse(msg::BatchFailed);
        deletePieces(folder);
        return false;
    }
    const std::string said = converterOutput();
    const std::string saidDetail =
        said.empty() ? std::string()
                     : formatText(msg::ConverterSaysDetail, request.language, {said});
    if (!isReadableFile(combined)) {
        refuse(msg::WrongWriteFile, saidDetail);
        deleteFile(combined);
        return false;
    }
    // The image must be made of one version of the write file: the one looked at before.
    const auto after = takeSnapshot(request, false);
    if (!snapshot_ || !after || after->sha256 != snapshot_->sha256 ||
        after->changeNanoseconds != snapshot_->changeNanoseconds ||
        after->fileId != snapshot_->fileId) {
        refuse(msg::WrongWriteFile, formatText(msg::WriteFileChangedDetail, request.language, {}));
        deleteFile(combined);
        return false;
    }
    const bool installed = installImage(request, combined, *snapshot_);
    deleteFile(combined);
    if (installed && !saidDetail.empty()) {
        host_.notice(saidDetail);
    }
    return installed;
}

ImageRequest ImagePreparer::convertedRequest(const ImageRequest& request) const {
    if (!request.binaryAddress) {
        return request;
    }
    ImageRequest converted = request;
    converted.writeFile = binaryCopy_;
    converted.binaryAddress.reset();
    return converted;
}

bool ImagePreparer::makeBinaryCopy(const ImageRequest& request) {
    binaryFile_.clear();
    binarySnapshot_.reset();
    binaryCopy_.clear();
    const std::string path = request.writeFilePath();
    const std::uint32_t at = *request.binaryAddress;
    const auto tooLarge = [&](std::uint64_t size) {
        return refuse(
            msg::WrongWriteFile,
            formatText(msg::BinaryPastAddressSpaceDetail, request.language,
                       {path, addressText(static_cast<std::int32_t>(at)), std::to_string(size)}));
    };
    const auto info = lookUpFile(path);
    if (!info) {
        return refuse(
            msg::WrongWriteFile,
            formatText(msg::CannotReadFileDetail, request.language,
                       {path, std::generic_category().message(errno != 0 ? errno : ENOENT)}));
    }
    if (!info->isRegular) {
        return refuse(msg::WrongWriteFile,
                      formatText(msg::NotRegularFileDetail, request.language, {path}));
    }
    const std::uint64_t room = at > srecord::kLastAddress24 ? 0 : srecord::kLastAddress24 + 1 - at;
    if (info->size > room) {
        return tooLarge(info->size);
    }
    // One read gives the digest, the coverage and the copy: all of one version of the file.
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(info->size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in && !in.eof()) {
        return refuse(msg::WrongWriteFile,
                      formatText(msg::CannotReadFileDetail, request.language,
                                 {path, std::generic_category().message(errno)}));
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.peek() != EOF || bytes.size() != info->size) {
        return refuse(msg::WrongWriteFile,
                      formatText(msg::WriteFileChangedDetail, request.language, {}));
    }
    WriteFileSnapshot snapshot;
    snapshot.size = bytes.size();
    snapshot.sha256 = sha256Hex(bytes);
    snapshot.changeNanoseconds = info->changeNanoseconds;
    snapshot.fileId = info->fileId;
    snapshot.coverage = coverageOf(bytes, flashOf(request), at);
    if (!snapshot.coverage.readable) {
        if (snapshot.coverage.fault.kind == srecord::FaultKind::EmptyFile) {
            return refuse(msg::WrongWriteFile,
                          formatText(msg::EmptyBinaryDetail, request.language,
                                     {path, addressText(static_cast<std::int32_t>(at))}));
        }
        return tooLarge(bytes.size());
    }
    if (!checkCoverage(request, snapshot)) {
        return false;
    }
    const std::string copy = host_.workFolder() + std::string(kBinaryCopyFile);
    std::string reason;
    if (!writeReplacing(copy, binarySRecords(bytes, at), reason)) {
        return refuse(msg::FileAccessError,
                      formatText(msg::CannotCreateFileDetail, request.language, {copy, reason}));
    }
    binaryFile_ = path;
    binaryAddress_ = at;
    binarySnapshot_ = std::move(snapshot);
    binaryCopy_ = copy;
    return true;
}

void ImagePreparer::writeBatchFile(const ImageRequest& request) {
    const std::string& folder = host_.workFolder();
    // The folders are written as literals: a program folder named "%PATH%" or "%1" must reach
    // cd and SET as it is named, not as what the interpreter would expand it to.
    const std::string cdLine = "cd " + batchLiteral(folder) + "\r\n";
    const std::string pathLine = "SET PATH=" + batchLiteral(request.toolDir) + ";%PATH%\r\n";
    const std::string toolLine = "SET QZTOOL=" + batchLiteral(request.toolDir) + "\r\n";
    const std::string_view languageLine =
        oemCodePageIsJapanese() ? "SET QZLANG=SJIS\r\n" : "SET QZLANG=ASCII\r\n";

    const std::string batchFile = folder + std::string(kBatchFile);
    deleteFile(batchFile);
    std::FILE* file = std::fopen(batchFile.c_str(), "wbx");
    if (file == nullptr) {
        host_.ReportFatal(msg::FileAccessError);
    }
    std::string text = cdLine + pathLine + toolLine + std::string(languageLine);
    for (const ConversionLines& conversion : kConversions) {
        if (conversion.startAddress == request.chip.StartAddress) {
            text += conversion.lines;
        }
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        // A batch file cut short would run only part of the conversion.
        host_.ReportFatal(msg::FileAccessError);
    }
}

} // namespace zelvo
