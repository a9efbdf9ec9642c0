#pragma once
// One board's flashing session: the link to the chip and the loader protocol on it, the image
// and read-back files, the block table, the working folder, the status text, the progress bar
// and the reports. The operations of the window's buttons run here, on what the front end
// selected when the operation started; what they show goes to the SessionHost.
//
// Threading: a session is used by one thread at a time, and every host call comes on that
// thread. Sessions share nothing: several of them may run at once on their own threads, each on
// its own port (the images of different write files, each in its own working folder).
// Errors: every failure is a report (a catalogue number); a fatal one ends with
// SessionHost::cannotGoOn, which never returns here.

#include "chipdef/chip_params.h"
#include "chipdef/flash_walk.h"
#include "chipdef/line_sequence.h"
#include "chipdef/profile.h"
#include "chipdef/session_selection.h"
#include "common/progress_bar.h"
#include "image/image_host.h"
#include "image/image_preparer.h"
#include "image/work_folder.h"
#include "link/boot_rom.h"
#include "link/loader_protocol.h"
#include "link/serial_link.h"
#include "messages/catalogue.h"
#include "messages/reporter.h"
#include "ops/file_slot.h"
#include "ops/session_config.h"
#include "ops/session_host.h"
#include "ops/wait_cursor.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

/// Copy's reads of one piece, the first two included, before it gives up on a line that never
/// carries the same bytes twice.
inline constexpr int kMostPieceReads = 5;

/// A range of the flash for Copy.
struct CopyRange {
    std::uint32_t start;
    std::uint32_t end;
};

class FlashSession final : public Reporter {
public:
    /// `host`, `clock` and `port` must outlive the session.
    FlashSession(SessionHost& host, Clock& clock, SerialPort& port, SessionConfig config);
    FlashSession(const FlashSession&) = delete;
    FlashSession& operator=(const FlashSession&) = delete;
    /// Deletes the working files and closes the link (end()).
    ~FlashSession() override;

    /// Takes what the following operations work on.
    void select(SessionSelection selection) { sel_ = std::move(selection); }
    const SessionSelection& selection() const { return sel_; }
    const SessionConfig& config() const { return config_; }
    Language language() const { return config_.language; }

    /// Everything the operation's button does: its checks, then the operation; what it ended
    /// with. Not for Copy, whose range and file come first (runCopy). The host hears
    /// operationStarted first and operationEnded last. A host that throws OperationStopped or
    /// (from cannotGoOn) SessionCannotGoOn ends the operation there: the result says so.
    OperationResult run(Operation operation);
    /// Copy with the Start and End texts (checkCopyRange) into `path` (copyRange), as run().
    OperationResult runCopy(std::string_view startText, std::string_view endText,
                            const std::string& path);
    /// Copy's range from the Start and End texts: within the flash, on a page boundary, within
    /// what the frames can address. Reports 231 and gives nullopt otherwise.
    std::optional<CopyRange> checkCopyRange(std::string_view startText, std::string_view endText);
    /// The end of the session: deletes the temporary files and closes the link.
    void end();

    // ---- Operations ------------------------------------------------------------------------
    /// Download: 0 on success, 1 on failure.
    int RunDownload(bool fromAuto);
    /// The byte exchange with the boot ROM: '1' on success, 0 on failure.
    std::uint8_t DownloadLoader();
    /// The end of a command-line run whose steps all ended OK: the chip's RunSequence, read at
    /// the download, resets it into its program through DTR and RTS (the loader is gone
    /// afterwards). Nothing when the chip has none, the selection leaves the lines alone or the
    /// link is closed. A port that fails is reported as 211, Fatal.
    ///
    /// The window never calls it: its link stays up between the buttons, and the user goes on
    /// with another operation on the running loader (Read + Compare after Auto) or ends the
    /// window; no button is the last one, and a reset would take the loader away behind the
    /// window's back while it shows the operation buttons enabled.
    void resetIntoProgram();
    bool PrepareImage(bool fromAuto);
    bool ImageIsCurrent();
    /// Writes the record beside the image at ImagePath that says it was made from the write
    /// file as it is now, so that ImageIsCurrent takes it (a test's own image, say).
    bool recordImageOrigin();
    void WriteBatchFile();
    /// 100 when the child ran and ended; 300, 400 or the system's error code when it did not start.
    /// The child's standard error goes where its standard output goes; `options` may send both
    /// to a file and start it in another folder (the image preparation does).
    int RunCommandLine(const std::string& commandLine, bool hidden, ChildOptions options = {});
    /// true when the sequence must stop.
    bool RunErase(bool fromAuto);
    bool RunBlankCheck(bool fromAuto);
    /// true when the image file cannot be opened.
    bool RunWriteVerify(bool fromAuto);
    bool BlockHasData();
    /// The next byte of the image file, with a repaint (the scan for empty blocks).
    std::uint8_t ReadImageByte();
    /// The next byte of the image file without a repaint: a data phase repaints once it is out.
    std::uint8_t NextImageByte();
    void RunReadCompare();
    void WriteReadBackByte(std::uint8_t byte);
    /// Verify: the image prepared as Read + Compare prepares it, then only the blocks that
    /// hold data (BlockTable, as Write + Verify fills it) read back and compared with it; the
    /// result is Read + Compare's " Compare " OK or NG.
    void RunVerify();
    void RunAuto();
    /// Whether the next Write + Verify and Auto end with a read-back of the blocks they wrote
    /// (the command line's; the window's buttons do not): " OK !!" then means the flash read
    /// back equals the image, and a difference ends the operation as Verify's " Compare NG !!".
    void setReadBackAfterWrite(bool on) { readBackAfterWrite_ = on; }
    /// Whether the operation now running (or the last one) compared a read-back of the flash
    /// with the image.
    bool readBackRan() const { return readBackRan_; }
    /// Whether the write now running began on a flash that a blank check had just found blank
    /// (a block it refuses then was not refused for old data).
    bool writeStartedOnBlankFlash() const { return writeStartedBlank_; }
    /// Copy of `start`..`end` into `path` (a range checkCopyRange accepted).
    void copyRange(const std::string& path, std::uint32_t start, std::uint32_t end);

    /// What the last image preparation that succeeded used; nullopt before one.
    const std::optional<PreparedImage>& preparedImage() const { return image_.prepared(); }
    /// The boards of a gang share one image: from now on an image preparation takes `image`,
    /// made elsewhere from the same write file (the gang's own ImagePreparer), and reads it
    /// where it lies; it only checks that the write file is still the one the image was made
    /// from (else 403). Whoever made it must keep its checked copy until this session ends.
    void useSharedImage(PreparedImage image) { image_.useSharedImage(std::move(image)); }

    /// A board's own image, made from the checked copy when the board's first write begins.
    struct BoardImage {
        std::string path;    ///< what the writes and comparisons use from then on
        std::string failure; ///< why there is none: the write does not begin
    };
    using BoardImageMaker =
        std::function<BoardImage(const std::string& checkedCopy, const std::string& workFolder)>;
    /// From the session's first write on (Auto once its download succeeded, Write + Verify once
    /// its image is prepared), the operations use the image `make` gives in place of the checked
    /// copy: the shared image with this board's own bytes (a serial number). `make` is called
    /// once; its failure is reported as 220 with its text, and that write does not begin.
    void setBoardImageMaker(BoardImageMaker make) { boardImageMaker_ = std::move(make); }

    // ---- Checks before an operation --------------------------------------------------------
    /// StartAddress, EndAddress and FlashSize fit their fields (0 to FFFFFFH); otherwise reports
    /// 236 naming the chip and the key, and returns false.
    bool checkChipValues();
    /// checkChipValues, and the chip's walk agrees with its FlashSize (else 230).
    bool checkChipDefinition();
    /// The start of the operations that need the write file: an empty Write File is reported
    /// (401) and the chip definition checked. False: nothing may follow.
    bool writeFileOperationMayStart();

    // ---- Reporting -------------------------------------------------------------------------
    using Reporter::ReportFatal;
    using Reporter::ReportMessage;
    void ReportMessage(int id, Severity severity, Outcome outcome,
                       const std::string& detail) override;
    [[noreturn]] void ReportFatal(int id, Severity severity, const std::string& detail) override;
    void repaint() override;
    /// Sets the status text to catalogue text `id`, with "Auto - " in front when `fromAuto`.
    void setStatus(int id, bool fromAuto);
    /// Clears the status text, shows it and repaints.
    void clearStatus();
    /// Tells the host that the state changed, and repaints.
    void showAndRepaint();
    const std::string& status() const { return status_; }
    /// The window's progress control (the operations move it as the control would move).
    ProgressBar& progress() { return progress_; }
    const ProgressBar& progress() const { return progress_; }
    WaitCursor& waitCursor() { return waitCursor_; }
    /// Every report so far, in order.
    const std::vector<SessionReport>& reports() const { return reports_; }
    /// The work done of the status text now shown.
    const WorkProgress& work() const { return work_; }
    /// The detail a fatal report would give now (a stop of the run tells it the same way).
    const std::string& pendingFatalDetail() const { return fatalDetail_; }

    /// A loader file as a download took it.
    struct LoaderFile {
        std::string path;
        std::string sha256; ///< of its content; empty when it could not be read whole
    };
    /// The loader file that the download of the operation now running (or the last one) looked
    /// up, for the record of the board; nullopt when that operation ran no download, or ended
    /// before it knew its loader file.
    const std::optional<LoaderFile>& downloadedLoader() const { return downloadedLoader_; }

    // ---- State -----------------------------------------------------------------------------
    std::string ImagePath;
    std::string LoaderPath;
    /// The three shared open-file slots.
    FileSlot imageFile;
    FileSlot readBackWriteFile;
    FileSlot readBackReadFile;
    /// Blocks of the image that hold data, by walk position.
    std::array<bool, kMaxBlocks> BlockTable{};

    /// This session's own folder, runs/run-PID-XXXXXX/ in the program directory or else in the
    /// user's state folder (image/work_folder.h), made on first use: batch.bat and the _w_o_r_k
    /// files live there, so that sessions never touch each other's files. Empty when no folder
    /// can be made: the image preparation then refuses (220, naming the folders and why), and
    /// nothing that needs the folder runs. Ends with the separator.
    const std::string& WorkDir();
    /// `name` inside WorkDir().
    std::string workFile(std::string_view name) { return WorkDir() + std::string(name); }
    /// Deletes the temporary files of this session and its folder (the end of the session and
    /// every fatal report).
    void removeWorkFiles();

    SerialLink& link() { return link_; }
    const SerialLink& link() const { return link_; }
    LoaderProtocol& protocol() { return protocol_; }
    Clock& clock() { return clock_; }

private:
    /// The session as its image preparation sees it: the reports, notices and status go where
    /// the session's own go, the batch file runs through RunCommandLine, in WorkDir().
    class ImageSide final : public ImageHost {
    public:
        explicit ImageSide(FlashSession& session) : session_(session) {}
        void ReportMessage(int id, Severity severity, Outcome outcome,
                           const std::string& detail) override;
        [[noreturn]] void ReportFatal(int id, Severity severity,
                                      const std::string& detail) override;
        void repaint() override;
        void notice(const std::string& text) override;
        void showStatus(int id, bool fromAuto) override;
        const std::string& workFolder() override;
        std::vector<FolderFailure> workFolderFailures() const override;
        int runChild(const std::string& commandLine, ChildOptions options) override;

    private:
        FlashSession& session_;
    };

    /// The loader file of the chip and clock, read whole: nullopt after its report.
    std::optional<std::vector<std::uint8_t>> readLoader(const Profile& chipDef);
    /// The chip's BootSequence and RunSequence, when the selection uses them. False after the
    /// report (236) that refuses a wrong one.
    bool readLineSequences(const Profile& chipDef, LineSequence& boot, LineSequence& run);
    /// Runs `steps` on the open link: a port without modem lines is noted once per session, a
    /// port that fails is reported as 211, Fatal.
    void runLineSequence(const LineSequence& steps);
    /// Judges a boot ROM step's reply: a `tested` one that is not the expected one is reported
    /// (203 for silence, 201 for another byte) and gives false.
    bool expectReply(const BootReply& reply, bool tested);
    /// How one Read frame and its data phase went.
    enum class PieceRead {
        Clean,    ///< the data came and the status after it, and nothing behind it
        Leftover, ///< bytes came after the status: the data may be shifted on the line
        Failed    ///< the frame or the data phase did not end "1"
    };
    /// One Read frame for `piece` and its data phase into `data` (piece.bytes() long).
    /// `late` and `repaint` as for LoaderProtocol::ReceiveReadData: Copy's data phase takes a
    /// late "1" and does not repaint.
    PieceRead readPiece(const FlashPiece& piece, std::span<std::uint8_t> data,
                        LoaderProtocol::LateStatus late = LoaderProtocol::LateStatus::TooLate,
                        LoaderProtocol::Repaint repaint = LoaderProtocol::Repaint::PerByte);
    /// The image the operations use, read whole (as long as the flash, checked before); nullopt
    /// after the report (403) when it cannot be read.
    std::optional<std::vector<std::uint8_t>> loadImage();
    /// Where a read-back differs from the image.
    struct Differences {
        std::uint64_t count = 0;
        std::uint32_t first = 0; ///< the flash address of the first differing byte
        /// Counts the bytes of `actual` that differ from `expected`, the first at `address`.
        void add(std::span<const std::uint8_t> actual, std::span<const std::uint8_t> expected,
                 std::uint32_t address);
    };
    /// Verify's reading: the blocks of BlockTable read back along joinDataBlocks and compared
    /// with `image`; a frame whose data differs is read again (readPieceAgainst), and only a
    /// difference that two reads agree on counts. The status is " Reading" (from Auto: "Auto -
    /// Reading").
    Differences readBackDataBlocks(const std::vector<std::uint8_t>& image, bool fromAuto);
    /// Read + Compare's first stage: the flash read back into `path` along the chunk walk; a
    /// chunk that differs from `image` is read again (readPieceAgainst). False
    /// after its report.
    bool readBackFlash(const std::string& path, const std::vector<std::uint8_t>& image);
    /// One piece into `data`, read until it can be trusted: a read equal to `expected` (what
    /// the chip should hold; Verify, Read + Compare), or two reads that agree (five reads at
    /// most); with no `expected` and readOnce (Copy's --read-once) the first clean read. A frame
    /// or data phase that does not end "1" is `fail`ed at once. False when no read settled it.
    bool readPieceChecked(const FlashPiece& piece, std::span<std::uint8_t> data,
                          const std::function<void()>& fail,
                          std::optional<std::span<const std::uint8_t>> expected = std::nullopt);
    /// readPieceChecked against `expected`; a failure is reported as 304, fatal (with the
    /// address when the reads never agreed).
    void readPieceAgainst(const FlashPiece& piece, std::span<std::uint8_t> data,
                          std::span<const std::uint8_t> expected);
    /// What Read + Compare and Verify do before they read, once the write file and the chip
    /// definition passed: the image prepared, and exactly as long as the flash. False after
    /// its report.
    bool imageReadyForCompare();
    /// The end of a comparison, once its files are closed: " Compare OK !!", or " Compare NG !!"
    /// with the first differing flash address and the count of differing bytes.
    void reportComparison(std::uint64_t differing, std::uint32_t firstDifference);
    /// Read + Compare's second stage: the image and the read-back file compared, the result
    /// reported.
    void compareWithImage(const std::string& readBackPath);
    /// The Write + Verify button: checks, image preparation, RunWriteVerify.
    void writeVerifyButton();
    /// What image preparation is given of the selection and the configuration.
    ImageRequest imageRequest() const;
    /// The first of the data folders that holds `name`, else `name` in the first of them.
    std::string findDataFile(const std::string& name) const;
    /// The image file the operations open: this run's checked copy once there is one.
    std::string imageToUse() const {
        if (!boardImage_.empty()) {
            return boardImage_;
        }
        return image_.checkedCopy().empty() ? ImagePath : image_.checkedCopy();
    }
    /// Makes the board's own image at its first write (setBoardImageMaker); false after the
    /// report that refuses the write.
    bool takeBoardImage();
    /// Closes the files, records and shows the report, clears the status.
    void record(int id, Severity severity, Outcome outcome, const std::string& detail);
    /// Tells the host of a new status text, then that the state changed.
    void tellState();
    /// From now until the status changes, the work is counted in `unit`s, `total` of them
    /// (0: not known yet), not in the bar's steps.
    void beginWork(WorkUnit unit, std::uint64_t total);
    void setWorkTotal(std::uint64_t total);
    /// `done` units of the work are done (never fewer than before); tells the host.
    void advanceWork(std::uint64_t done);
    /// The work is done: all of it (one unit of one when its total was never known).
    void completeWork();
    /// Follows the bar: the work of a status whose operation counts none is the bar's steps.
    void observeBar();
    /// Tells the host where the work and the bar stand when either moved since it last heard.
    void tellProgress();
    /// The result of the operation that made the reports from `from` on, as its boxes say.
    OperationResult judge(Operation operation, std::size_t from, std::uint64_t sentBefore) const;
    /// run()'s frame around an operation: the events, the stops and fatal ends caught.
    template <typename Body> OperationResult runOperation(Operation operation, Body body);

    SessionHost& host_;
    Clock& clock_;
    SessionConfig config_;
    SessionSelection sel_;
    std::string status_;
    ProgressBar progress_;
    WaitCursor waitCursor_;
    SerialLink link_;
    LoaderProtocol protocol_;
    std::vector<SessionReport> reports_;
    // The work of the status text now shown: counted by the operation (explicitWork_), or the
    // bar's own steps from the first move of the bar after the status was set.
    WorkProgress work_;
    bool explicitWork_ = false;
    bool barMoved_ = false;
    BarState barAtStatus_;
    WorkProgress told_;
    std::string toldStatus_;
    /// Where the running operation went wrong, when it knows.
    std::optional<std::uint32_t> failedAddress_;
    /// The detail line of a fatal report that comes with none while an operation holds a file
    /// the user must know of (Copy's partial output when the link itself fails).
    std::string fatalDetail_;
    WorkFolder workFolder_;
    ImageSide imageSide_{*this};
    /// The image preparation, with the image, its checked copy and a shared image; keeps
    /// ImagePath up to date.
    ImagePreparer image_{imageSide_, ImagePath};
    /// The line the running operation's result box ends with: what of the write file its
    /// image left out (outside the flash), and where the image was made when the write file's
    /// folder could not take it; empty for none. Set by the image preparation, taken
    /// by the first report with an OK or NG result after it.
    std::string leftOutLine_;
    std::optional<LoaderFile> downloadedLoader_;
    BoardImageMaker boardImageMaker_;
    /// The board's own image once made; empty: the checked copy is used.
    std::string boardImage_;
    /// The RunSequence of the chip of the last download.
    LineSequence runSequence_;
    bool noModemLinesNoted_ = false;
    bool slowAdapterNoted_ = false;
    bool readBackAfterWrite_ = false;
    bool readBackRan_ = false;
    /// A blank check found the flash blank, and no write began since.
    bool flashFoundBlank_ = false;
    bool writeStartedBlank_ = false;
};

} // namespace zelvo
