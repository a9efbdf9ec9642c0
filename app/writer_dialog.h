#pragma once
// The main window as a controller: its fields, the binding of fields to controls, the handlers of
// the user's commands, the button states, and the operations that run on the window's thread.
// The front end (window, terminal or test) implements View and writes the user's changes into
// controls() before it calls a handler. Single-threaded: every handler runs to its end.

#include "app/controls.h"
#include "app/view.h"
#include "chipdef/chip_params.h"
#include "chipdef/flash_walk.h"
#include "link/loader_protocol.h"
#include "link/serial_link.h"
#include "messages/catalogue.h"
#include "messages/file_slot.h"
#include "messages/reporter.h"
#include "messages/wait_cursor.h"
#include "ops/write_file_coverage.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

/// What the dialog is given by its front end.
struct DialogConfig {
    std::string programDir; ///< where CHIPDEF.INI, datafile.txt and the loaders are; ends with '/'
    Language language = Language::English;
    PortNamer portNamer;                 ///< COMn to device; empty: the platform's default mapping
    std::string toolDir;                 ///< where zelvo-batch and hxcv are; empty: programDir
    std::vector<std::string> dataDirs{}; ///< where CHIPDEF.INI and loaders are; empty: programDir
    /// The window remembers its selections in datafile.txt; the command line neither reads nor
    /// writes them, so that nothing chosen in the window reaches a scripted run.
    bool rememberSettings = true;
};

class WriterDialog final : public Reporter {
public:
    WriterDialog(View& view, Clock& clock, SerialPort& port, DialogConfig config);
    WriterDialog(const WriterDialog&) = delete;
    WriterDialog& operator=(const WriterDialog&) = delete;
    ~WriterDialog() override;

    // ---- Lifecycle -------------------------------------------------------------------------
    /// The window's initialisation: recent settings, CPU list, chip parameters, button states.
    void initialize();
    /// The end of the application: deletes the temporary files and closes the link.
    void shutdown();

    // ---- Events from the front end (after it wrote the user's change into controls()) -----
    void onCpuSelectionChanged();
    void onSpeedSelectionChanged();
    void onComSelectionChanged();
    void onWriteFileFocusLost();
    void onSearch();
    void onDrop(const std::vector<std::string>& paths);
    /// A click on a push button; ignored when the button is disabled.
    void onButton(ControlId button);
    /// A system-menu command; 0x0010 (low four bits cleared) opens the about box.
    void onSystemCommand(unsigned commandId);

    Controls& controls() { return controls_; }
    const Controls& controls() const { return controls_; }
    Language language() const { return language_; }

    // ---- Binding ---------------------------------------------------------------------------
    /// Controls to fields, in binding order; stops at a Start, End or Bytes text over 7 chars.
    bool ReadControls();
    /// Fields to controls, then tells the view.
    void ShowFields();
    /// ShowFields and an immediate repaint.
    void showAndRepaint();

    // ---- Recent settings and chip definition -----------------------------------------------
    void LoadRecent();
    void SaveRecent();
    int FillCpuList();
    void LoadChipParams();
    /// The CPU list entry at CpuIndex, or the empty text.
    std::string ChipName() const;
    /// The Speed list entry at SpeedIndex, or the empty text.
    std::string ClockText() const;
    /// StartAddress, EndAddress and FlashSize fit their fields (0 to FFFFFFH); otherwise reports
    /// 236 naming the chip and the key, and returns false.
    bool checkChipValues();
    /// checkChipValues, and the chip's walk agrees with its FlashSize (else 230).
    bool checkChipDefinition();
    /// The start of the operations that need the write file: the controls are read, an empty
    /// Write File is reported (401) and the chip definition checked. False: nothing may follow.
    bool writeFileOperationMayStart();

    // ---- Reporting -------------------------------------------------------------------------
    using Reporter::ReportMessage;
    void ReportMessage(int id, Severity severity, Outcome outcome,
                       const std::string& detail) override;
    void repaint() override;
    /// Sets the status line to catalogue text `id`, with "Auto - " in front when `fromAuto`.
    void setStatus(int id, bool fromAuto);
    void clearStatus();
    WaitCursor& waitCursor() { return waitCursor_; }

    /// Every report made so far, in order (front ends judge a run's result by it).
    struct Report {
        int id;
        Severity severity;
        Outcome outcome;
        std::string detail; ///< the detail line of the box, empty for none
        /// An operation's success: an information box with "OK !!".
        bool isSuccess() const { return severity == Severity::Info && outcome == Outcome::Ok; }
    };
    const std::vector<Report>& reports() const { return reports_; }

    // ---- Operations ------------------------------------------------------------------------
    /// Download: 0 on success, 1 on failure.
    int RunDownload(bool fromAuto);
    /// The byte exchange with the boot ROM: '1' on success, 0 on failure.
    std::uint8_t DownloadLoader();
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
    /// The Write + Verify button: checks, image preparation, RunWriteVerify.
    void onWriteVerifyButton();
    /// true when the image file cannot be opened.
    bool RunWriteVerify(bool fromAuto);
    bool BlockHasData();
    std::uint8_t ReadImageByte();
    void RunReadCompare();
    void WriteReadBackByte(std::uint8_t byte);
    void RunAuto();
    /// Copy of the Start..End range into an S-record file chosen in the save dialog.
    void RunCopy();
    /// Copy of `start`..`end` into `path`, without the dialog (also the command line's copy step).
    /// The caller has checked the range with copyRangeIsValid.
    void copyRange(const std::string& path, std::uint32_t start, std::uint32_t end);

    // ---- Fields, in declared order (shared by the operations, read by the front ends) ------
    std::string StartText;
    std::string EndText;
    std::string BytesText;
    std::string WriteFilePath;
    std::string StatusLine;
    int CpuIndex = 0;
    int SpeedIndex = 0;
    int ComIndex = 0;
    std::string ImagePath;
    std::string LoaderPath;
    ChipParams Chip;
    std::string ChipDefPath;
    std::string ProgramDir;
    /// Where the batch runner and the converter are (the program directory in a build tree).
    std::string ToolDir;
    /// Where CHIPDEF.INI and the loader files are looked up, in order.
    std::vector<std::string> DataDirs;
    /// The first of DataDirs that holds `name`, else `name` in the first of them.
    std::string findDataFile(const std::string& name) const;
    /// This run's own folder inside ProgramDir, made on first use: batch.bat and the _w_o_r_k
    /// files live there, so that runs sharing a program directory never touch each other's
    /// files. When no folder can be made there, a path that does not exist, so that the files
    /// of the run fail with their own messages. Ends with the separator.
    const std::string& WorkDir();
    /// `name` inside WorkDir().
    std::string workFile(std::string_view name) { return WorkDir() + std::string(name); }
    /// Deletes the temporary files of this run and its folder (the end of the application and
    /// every fatal report).
    void removeWorkFiles();
    /// The detail a fatal report would give now (a stop of the run tells it the same way).
    const std::string& pendingFatalDetail() const { return fatalDetail_; }

    /// The three shared open-file slots.
    FileSlot imageFile;
    FileSlot readBackWriteFile;
    FileSlot readBackReadFile;
    /// Blocks of the image that hold data, by walk position.
    std::array<bool, kMaxBlocks> BlockTable{};

    SerialLink& link() { return link_; }
    LoaderProtocol& protocol() { return protocol_; }
    Clock& clock() { return clock_; }
    View& view() { return view_; }

private:
    /// The write file as an operation looked at it: its length and digest, and with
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
    /// Reads the write file once, to its end, when it is a regular file; nullopt otherwise.
    std::optional<WriteFileSnapshot> takeWriteFileSnapshot(bool withCoverage) const;
    /// What the image record beside an image made from `source` says.
    std::string imageRecordText(const WriteFileSnapshot& source, const std::string& imageBytes);
    /// Refuses a write file without data for the flash (234); notes data the flash cannot hold.
    bool checkWriteFileCoverage(const WriteFileSnapshot& source);
    /// Moves the converter's output into place as the image, and writes its record.
    bool installImage(const std::string& combined, const WriteFileSnapshot& source);
    /// Keeps `image`, the bytes just checked, as this run's copy for the operations.
    bool keepCheckedImage(const std::string& image);
    /// The image file the operations open: this run's checked copy once there is one.
    std::string imageToUse() const { return checkedImage_.empty() ? ImagePath : checkedImage_; }
    /// The converter's messages of the last run, trimmed and bounded.
    std::string converterOutput();
    void setDisconnected();
    void setOperationButtons(bool enabled);
    std::string recentPath() const;
    void selectionChanged(bool cpuChanged);

    View& view_;
    Clock& clock_;
    Language language_;
    Controls controls_;
    WaitCursor waitCursor_;
    SerialLink link_;
    LoaderProtocol protocol_;
    std::vector<Report> reports_;
    bool rememberSettings_ = true;
    /// The detail line of a fatal report that comes with none while an operation holds a file
    /// the user must know of (Copy's partial output when the link itself fails).
    std::string fatalDetail_;
    std::string workDir_;
    bool ownWorkDir_ = false;
    std::optional<WriteFileSnapshot> snapshot_;
    std::string checkedImage_;
};

/// "Version  %d.%d%d L%d" filled with the four version numbers, with " β" for a pre-release.
std::string formatVersionLine(int major, int minor, int patch, int build, bool prerelease);
/// The version line of this build.
std::string versionLine();

} // namespace zelvo
