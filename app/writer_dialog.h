#pragma once
// The main window as a controller: its fields, the binding of fields to controls, the handlers of
// the user's commands, the button states, the recent settings and the CPU list. The operations
// run in the window's flashing session; the controller hands it the selection when one starts
// and shows what it tells. The front end (window, terminal or test) implements View and writes
// the user's changes into controls() before it calls a handler. Single-threaded: every handler
// runs to its end.

#include "app/controls.h"
#include "app/view.h"
#include "chipdef/chip_params.h"
#include "link/serial_link.h"
#include "messages/catalogue.h"
#include "ops/board_record.h"
#include "ops/flash_session.h"
#include "ops/session_host.h"
#include "platform/clock.h"
#include "platform/program_locations.h"
#include "platform/serial_port.h"
#include "platform/serial_port_list.h"
#include "run/board_log.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

/// The system-menu command that sets or clears the record file (after the about box's 0x0010).
inline constexpr unsigned kRecordFileCommand = 0x0020;

/// The serial ports present now, as listSerialPorts() gives them.
using PortLister = std::function<std::vector<SerialPortInfo>()>;

/// What the dialog is given by its front end.
struct DialogConfig {
    std::string programDir; ///< where CHIPDEF.INI, datafile.txt and the loaders are; ends with '/'
    Language language = Language::English;
    PortNamer portNamer;                 ///< COMn to device; empty: the platform's default mapping
    std::string toolDir;                 ///< where zelvo-batch and hxcv are; empty: programDir
    std::vector<std::string> dataDirs{}; ///< where CHIPDEF.INI and loaders are; empty: programDir
    /// The window remembers its selections in datafile.txt and its record file beside it; the
    /// command line neither reads nor writes them, so that nothing chosen in the window reaches a
    /// scripted run.
    bool rememberSettings = true;
    /// The serial ports present, for the COM list's tool tips; empty: listSerialPorts.
    PortLister portLister{};

    /// The folders of this copy of the program, in the user interface's language.
    static DialogConfig of(const ProgramLocations& where);
    /// What the window's session is given.
    SessionConfig sessionConfig() const;
};

/// The filters of the file dialog for write files: S-records first, then all files, Intel HEX
/// and ELF.
const std::vector<std::pair<std::string, std::string>>& writeFileFilters();
/// The filters of Copy's save dialog: S-records first, then all files, Intel HEX and binary.
const std::vector<std::pair<std::string, std::string>>& copyFileFilters();

class WriterDialog final : private SessionHost {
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
    /// A system-menu command (low four bits cleared): 0x0010 opens the about box,
    /// kRecordFileCommand sets or clears the record file.
    void onSystemCommand(unsigned commandId);

    /// What each COM list entry stands for, in the COM list's order: "COM1: /dev/ttyUSB0, FTDI
    /// FT232R USB UART, 0403:6001, serial A50285BI", or a note that the device is not there.
    /// Looks at the ports present each time, so that an adapter plugged in meanwhile is seen.
    std::vector<std::string> comPortTips() const;

    Controls& controls() { return controls_; }
    const Controls& controls() const { return controls_; }
    /// The progress control (1017): the session's bar.
    const ProgressBar& progress() const { return session_.progress(); }
    Language language() const { return language_; }

    // ---- Binding ---------------------------------------------------------------------------
    /// Controls to fields, in binding order; stops at a Start, End or Bytes text over 7 chars.
    bool ReadControls();
    /// Fields to controls (the status line from the session), then tells the view.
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

    // ---- The production record -------------------------------------------------------------
    /// Whether a record line is appended after every operation (the record file is set).
    bool recording() const { return !RecordFilePath.empty(); }
    /// The record file's menu entry: when none is set, the save dialog picks one; when one is
    /// set, it is cleared. Either way the user is told, and the setting is remembered.
    void onRecordFileCommand();
    void LoadRecordFile();
    void SaveRecordFile();

    // ---- Operations ------------------------------------------------------------------------
    /// Copy of the Start..End range into an S-record file chosen in the save dialog.
    void RunCopy();
    /// What the session works on, from the fields as they are.
    SessionSelection selection() const;
    /// The window's flashing session.
    FlashSession& session() { return session_; }
    const FlashSession& session() const { return session_; }

    // ---- Fields, in declared order (read by the front ends) --------------------------------
    std::string StartText;
    std::string EndText;
    std::string BytesText;
    std::string WriteFilePath;
    int CpuIndex = 0;
    int SpeedIndex = 0;
    int ComIndex = 0;
    ChipParams Chip;
    std::string ChipDefPath;
    std::string ProgramDir;
    /// Where CHIPDEF.INI and the loader files are looked up, in order.
    std::vector<std::string> DataDirs;
    /// The production record's file (a full path); empty when no record is written.
    std::string RecordFilePath;

private:
    // What the session tells.
    void reported(const SessionReport& report, const ComposedMessage& box) override;
    void alert(const std::string& text, MessageIcon icon) override;
    void notice(const std::string& text) override;
    void stateChanged() override;
    void repaint() override;
    void loaderStateChanged(bool running) override;
    void busyChanged(bool busy) override;
    [[noreturn]] void cannotGoOn() override;

    /// Hands the session the selection, for the operation that starts now.
    FlashSession& startSession();
    void setDisconnected();
    void setOperationButtons(bool enabled);
    std::string recentPath() const;
    std::string recordSettingPath() const;
    void selectionChanged(bool cpuChanged);
    /// The COM list entry at `index` as the user reads it, without its leading blank.
    std::string comName(int index) const;
    /// The device COMn names.
    std::string comDevice(int portNumber) const;
    /// The folder the Search and Copy dialogs open in: the write file's, when there is one and
    /// its folder exists, else the program directory.
    std::string writeFileFolder() const;

    /// The operation of a button while it runs, for its record line.
    struct RecordedRun {
        BoardLog log;
        std::size_t reportsBefore = 0;
        bool usesWriteFile = false;
        /// The notices the operation showed, for its record.
        std::vector<std::string> notices{};
    };
    /// Notes the start of `button`'s operation when a record is written; nothing otherwise.
    void beginRecordedRun(ControlId button);
    /// Appends the record line of the operation that ran (none when it made no report: a Copy
    /// whose file dialog was cancelled ran nothing).
    void endRecordedRun();

    View& view_;
    Language language_;
    Controls controls_;
    bool rememberSettings_ = true;
    PortLister portLister_;
    std::optional<RecordedRun> recordedRun_;
    /// What the button's operation ended with; none before it ended.
    std::optional<OperationResult> lastResult_;
    /// A failed append was shown and no append has worked since: the next failure stays quiet.
    bool recordFailureShown_ = false;
    FlashSession session_;
};

} // namespace zelvo
