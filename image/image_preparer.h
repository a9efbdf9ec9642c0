#pragma once
// Image preparation: the write file becomes the flat binary image beside it (extension BIN). A
// current image is used again; otherwise a generated batch file converts the write file bank by
// bank with hxcv and joins the pieces, run by the DOS-style command interpreter as a child
// process (here our batch runner zelvo-batch, which carries out the batch lines itself). Either
// way the image is checked, and the operations read a copy of those checked bytes in the work
// folder, so that another run replacing the image meanwhile changes nothing of this one.
//
// An image is used again only while the record beside it (NAME.BIN.sha256) says it was made from
// the write file's present content: the file's times play no part.
//
// No session and no port: what preparation shows goes to its ImageHost. One preparer belongs to
// one thread at a time; preparers with their own hosts and folders may run at once.

#include "chipdef/chip_params.h"
#include "image/file_format.h"
#include "image/image_host.h"
#include "image/srecord_reader.h"
#include "image/write_file_coverage.h"
#include "messages/severity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

/// What an image is made from: the selection's facts that preparation needs.
struct ImageRequest {
    /// Where a relative write file lies; ends with the separator.
    std::string programDir;
    /// The write file as selected: absolute, or relative to programDir.
    std::string writeFile;
    /// The chip's section name, for its block walk; ChipParams::StartAddress picks the batch
    /// lines, FlashSize is the image's length.
    std::string chipName;
    ChipParams chip;
    /// Where zelvo-batch and hxcv are (the batch file's PATH); ends with the separator.
    std::string toolDir;
    /// The language of the details and notes.
    Language language = Language::English;
    /// Where the first byte of a raw binary write file goes; nullopt: the write file's format is
    /// told by its content (S-records, Intel HEX, ELF).
    std::optional<std::uint32_t> binaryAddress{};

    /// The write file as the preparation opens it: relative to programDir.
    std::string writeFilePath() const;
};

/// What an image preparation read and made.
struct PreparedImage {
    std::string writeFile; ///< the write file as opened
    std::uint64_t writeFileSize = 0;
    std::string writeFileSha256;
    std::string imagePath;   ///< the image: beside the write file, or in the run's folder
    std::string checkedCopy; ///< the checked copy that the operations read
    std::string imageSha256; ///< of the checked copy
    /// The write file's data that the image leaves out, being outside the flash: merged,
    /// ascending; empty when the image holds all of it.
    std::vector<AddressSpan> leftOut{};
    std::uint64_t bytesLeftOut = 0;
    /// Why the image is not beside the write file, whose folder could not take it: the image
    /// beside it that could not be written and the system's reason. The image then lies in the
    /// run's own folder. Empty when it is beside the write file.
    std::string notBesideReason{};
    /// The write file's format as its content showed it, or raw binary placed at
    /// `binaryAddress`.
    srecord::FileFormat writeFileFormat = srecord::FileFormat::SRecord;
    std::optional<std::uint32_t> binaryAddress{};
    /// The text of an S-record write file's S0 header (srecordHeaderText); empty for the other
    /// formats and for a file without one.
    std::string headerText{};
};

/// The text of the S0 header before the first data record of the S-records in `source`: its data
/// bytes that are printable ASCII, without the blanks around them. Empty when the records hold
/// no such text before their data, or cannot be read that far.
std::string srecordHeaderText(srecord::ByteSource& source);

/// The name a record gives a write file format: "s-record", "intel-hex", "elf" or "binary".
std::string_view formatName(srecord::FileFormat format);

/// A report that preparation made.
struct ImageReport {
    int id = 0;
    Severity severity = Severity::Error;
    Outcome outcome = Outcome::None;
    std::string detail; ///< the detail line of the box, empty for none
};

/// What a preparation ended with: the image, or the report that refused it.
struct ImageResult {
    std::optional<PreparedImage> image;
    /// The first report of a preparation that gave no image.
    std::optional<ImageReport> refusal;
};

/// The start of the operations that need the write file, before anything of it is read: a write
/// file named (else 401), the chip's definition checked (236, 230). False after the report:
/// nothing may follow.
bool writeFileOperationMayStart(const ImageRequest& request, Reporter& reporter);

/// Where the data of `request`'s write file lies against the chip's flash, read as a preparation
/// reads it; nullopt for a write file that is missing or no regular file (the preparation says
/// why).
std::optional<WriteFileCoverage> writeFileCoverage(const ImageRequest& request);
/// The refusal of a write file that has data both in the flash and outside it (235, with where
/// and how much lies outside and where the flash is), for a front end that writes such a file
/// only when told to; nullopt for one that fits, and for one the preparation refuses itself
/// (nothing in the flash, no data, unreadable).
std::optional<ImageReport> dataOutsideFlashRefusal(const ImageRequest& request);
/// The line of an operation's result that says how much of the write file `image` left out and
/// where (601); empty when it left out nothing.
std::string dataLeftOutText(const ImageRequest& request, const PreparedImage& image);
/// The line of an operation's result that says the image was made in the run's own folder, as
/// the write file's folder could not take it (618); empty for an image beside the write file.
std::string imagePlaceText(const ImageRequest& request, const PreparedImage& image);

class ImagePreparer {
public:
    /// `host` and `imagePath` must outlive the preparer. `imagePath` is where the operations
    /// find the image; preparation keeps it up to date (imageIsCurrent names the write file's
    /// image there, a shared image puts its own), and a caller may point it at an image of its
    /// own before recordImageOrigin.
    ImagePreparer(ImageHost& host, std::string& imagePath) : host_(host), imagePath_(imagePath) {}
    ImagePreparer(const ImagePreparer&) = delete;
    ImagePreparer& operator=(const ImagePreparer&) = delete;

    /// Makes the image of `request`'s write file, or finds the one beside it current; the status
    /// shows "Making binary file" (after "Auto - " when `fromAuto`) while it converts, and stays
    /// for the caller to replace. Refuses with 403 a write file whose path the batch line cannot
    /// quote or the platform cannot open, or that has the image's own name, before anything is
    /// written; with 234 one without data for the flash; with 220 when the host has no work
    /// folder, naming the folders it tried. Data the flash cannot hold is left out of the image,
    /// which says so (PreparedImage::leftOut). When the write file's folder cannot take the
    /// image (a folder the user may only read), the image is made in the work folder instead
    /// and says why (PreparedImage::notBesideReason). A left-over NAME.BIN.XXXXXX.new of a
    /// preparation cut short beside the write file is deleted.
    ImageResult prepare(const ImageRequest& request, bool fromAuto);
    /// Whether the image beside the write file was made from it as it is now (its record says
    /// so, and it is as long as the flash); then the image's bytes become the checked copy. Sets
    /// the image path once the write file is there. An image that is not current is deleted
    /// with its record.
    bool imageIsCurrent(const ImageRequest& request);
    /// Writes the record beside the image at the image path that says it was made from the
    /// write file as it is now, so that imageIsCurrent takes it (a test's own image, say).
    bool recordImageOrigin(const ImageRequest& request);
    /// Writes batch.bat into the work folder: the tool folder on its PATH, the language of the
    /// converter's messages, the conversion lines of the chip's start address. A file that
    /// cannot be written is a fatal report (104).
    void writeBatchFile(const ImageRequest& request);

    /// The boards of a gang share one image: from now on a preparation takes `image`, made by
    /// another preparer from the same write file, and reads it where it lies; it only checks
    /// that the write file is still the one the image was made from (else 403). The other
    /// preparer's work folder must keep the checked copy until this one is done.
    void useSharedImage(PreparedImage image) { shared_ = std::move(image); }
    /// What the last preparation that succeeded used; nullopt before one.
    const std::optional<PreparedImage>& prepared() const { return prepared_; }
    /// The checked copy the operations read; empty until a preparation checked one.
    const std::string& checkedCopy() const { return checkedCopy_; }

private:
    /// The write file as a preparation looked at it: its length and digest, and with
    /// `withCoverage` where its data lies.
    struct WriteFileSnapshot {
        std::uint64_t size = 0;
        std::string sha256;
        WriteFileCoverage coverage;
        /// The file's change time and id before it was read: a file written and put back
        /// during a conversion has the same digest, but not the same change time.
        std::int64_t changeNanoseconds = 0;
        std::uint64_t fileId = 0;
    };

    bool prepareImage(const ImageRequest& request, bool fromAuto);
    /// Reports `id` as an error; the first report of a preparation is its refusal. False.
    bool refuse(int id, const std::string& detail = {});
    /// Reads the write file once, to its end, when it is a regular file; nullopt otherwise.
    std::optional<WriteFileSnapshot> takeSnapshot(const ImageRequest& request,
                                                  bool withCoverage) const;
    /// What the image record beside an image made from `source` says.
    static std::string recordText(const ImageRequest& request, const WriteFileSnapshot& source,
                                  const std::string& imageBytes);
    /// Refuses a write file without data for the flash (234).
    bool checkCoverage(const ImageRequest& request, const WriteFileSnapshot& source);
    /// Moves the converter's output into place as the image, and writes its record: beside the
    /// write file, or in the work folder when that folder cannot take it.
    bool installImage(const ImageRequest& request, const std::string& combined,
                      const WriteFileSnapshot& source);
    /// The image of `writeFile` in the work folder, where it goes when its own folder cannot
    /// take it.
    std::string runFolderImagePath(const std::string& writeFile);
    /// Whether the image at the image path is current (imageIsCurrent's test); a stale one is
    /// deleted with its record.
    bool imageAtPathIsCurrent(const ImageRequest& request);
    /// Keeps `image`, the bytes just checked, as this run's copy for the operations.
    bool keepCheckedImage(const ImageRequest& request, const std::string& image);
    /// The converter's messages of the last run, trimmed and bounded.
    std::string converterOutput();
    /// Reads a raw binary write file once and writes its S-record copy into the work folder,
    /// which the batch file converts instead (the batch lines take a file of records, and the
    /// image of "fw.bin" would be "fw.BIN", the same file where letter case does not count).
    /// Refuses an unreadable, empty or oversized file (103) or one without data for the flash
    /// (234). False after the refusal.
    bool makeBinaryCopy(const ImageRequest& request);
    /// The request the image is made from: `request` itself, or for a raw binary write file the
    /// one that names its S-record copy (the write file's own path is never given an image
    /// name, so nothing beside it is ever deleted or written).
    ImageRequest convertedRequest(const ImageRequest& request) const;

    ImageHost& host_;
    std::string& imagePath_;
    std::optional<WriteFileSnapshot> snapshot_;
    std::string checkedCopy_;
    std::optional<PreparedImage> prepared_;
    std::optional<PreparedImage> shared_;
    std::optional<ImageReport> refusal_;
    /// Why the write file's folder cannot take the image in this preparation; empty while it
    /// can.
    std::string besideRefused_;
    /// The image last made in the work folder, for the write file `runFolderWriteFile_`, and
    /// why it is there.
    std::string runFolderImage_;
    std::string runFolderWriteFile_;
    std::string runFolderReason_;
    /// A raw binary write file read by makeBinaryCopy: its path, what it held, and the copy made.
    std::string binaryFile_;
    std::uint32_t binaryAddress_ = 0;
    std::optional<WriteFileSnapshot> binarySnapshot_;
    std::string binaryCopy_;
};

} // namespace zelvo
