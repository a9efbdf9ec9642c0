#include "app/writer_dialog.h"

#include "chipdef/chip_list.h"
#include "chipdef/profile.h"
#include "chipdef/session_selection.h"
#include "image/work_folder.h"
#include "ops/report_hint.h"
#include "platform/files.h"
#include "platform/port_names.h"
#include "platform/program_locations.h"
#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace zelvo {
namespace {

constexpr std::size_t kAddressTextChars = 7;
constexpr std::size_t kPathChars = 259;
constexpr std::string_view kRecentSection = "Recent";
/// The record file's setting lives in a file of its own beside datafile.txt. datafile.txt is
/// the window's recent-settings file with one section of four keys that other readers of it
/// know; a fifth key there would be something they do not expect, and a path kept there would
/// be cut to its 259 characters.
constexpr std::string_view kRecordSettingFile = "recordfile.txt";
constexpr std::string_view kRecordSection = "Record";
constexpr std::string_view kRecordKey = "File";

/// The buttons that need a running loader.
constexpr ControlId kOperationButtons[] = {ControlId::Erase, ControlId::BlankCheck,
                                           ControlId::WriteVerify, ControlId::ReadCompare,
                                           ControlId::Copy};

std::string cut(std::string text, std::size_t maxChars) {
    return cutAtCharacter(std::move(text), maxChars);
}

/// datafile.txt holds four keys: a look at this much of it finds them, whatever follows.
constexpr std::size_t kRecentFileBytes = 64 * 1024;

/// A list selection as the list takes it: an index outside the entries selects nothing.
int validSelection(const ListControl& list, int index) {
    return index >= 0 && index < static_cast<int>(list.entries.size()) ? index : -1;
}

std::string directoryOf(const std::string& path) {
    const auto slash = lastPathSeparator(path);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/// The name of a button's operation in the record: the command line's name of the same step,
/// so that both kinds of record read alike; null for a button that runs no operation.
const char* recordStepName(ControlId button) {
    switch (button) {
    case ControlId::Download:
        return "download";
    case ControlId::Erase:
        return "erase";
    case ControlId::BlankCheck:
        return "blank-check";
    case ControlId::WriteVerify:
        return "write-verify";
    case ControlId::ReadCompare:
        return "read-compare";
    case ControlId::Auto:
        return "auto";
    case ControlId::Copy:
        return "copy";
    default:
        return nullptr;
    }
}

bool usesWriteFile(ControlId button) {
    return button == ControlId::WriteVerify || button == ControlId::ReadCompare ||
           button == ControlId::Auto;
}

/// Whether `device` may be looked at as a file to learn that it is there. Not a Windows COM
/// port or another name of the device namespace: looking would open the port, and the system's
/// port list has the last word on those.
bool mayLookAtDevice(const std::string& device) {
    return comPortNumber(device) == 0 && !device.starts_with("\\\\.\\");
}

/// The tool tip of the COM list entry `name` (COM1) whose device is `device`; `info` is the
/// port list's entry for it, all empty when the list has none.
std::string comPortTip(const std::string& name, const std::string& device,
                       const SerialPortInfo& info, Language language) {
    std::vector<std::string> parts;
    // On Windows COMn is the device itself; elsewhere, and for what ZELVO_COMn names, the
    // device is what the user needs to see.
    if (!equalsIgnoreCase(device, name)) {
        parts.push_back(device);
    }
    if (info.device.empty()) {
        // Not in the list: a pseudo-terminal is there all the same; a missing adapter is not.
        if (device.empty() || !mayLookAtDevice(device) || !lookUpFile(device)) {
            parts.emplace_back(catalogueText(msg::ComPortMissingNote, language));
        }
    } else {
        std::string what = info.product;
        if (!info.manufacturer.empty() && what.find(info.manufacturer) == std::string::npos) {
            what = what.empty() ? info.manufacturer : info.manufacturer + " " + what;
        }
        if (!what.empty()) {
            parts.push_back(what);
        }
        if (!info.vendorId.empty() || !info.productId.empty()) {
            parts.push_back((info.vendorId.empty() ? "-" : info.vendorId) + ":" +
                            (info.productId.empty() ? "-" : info.productId));
        }
        if (!info.serialNumber.empty()) {
            parts.push_back(formatText(msg::ComPortSerialDetail, language, {info.serialNumber}));
        }
    }
    std::string tip = name;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        tip += i == 0 ? ": " : ", ";
        tip += parts[i];
    }
    return tip;
}

/// The record files' filters: a record is JSON Lines.
const std::vector<std::pair<std::string, std::string>>& recordFileFilters() {
    static const std::vector<std::pair<std::string, std::string>> filters = {
        {"production records (*.jsonl)", "*.jsonl"}, {"all files (*.*)", "*.*"}};
    return filters;
}

} // namespace

DialogConfig DialogConfig::of(const ProgramLocations& where) {
    DialogConfig config;
    config.programDir = where.programDir;
    config.toolDir = where.toolDir;
    config.dataDirs = where.dataDirs;
    config.language = userInterfaceLanguage();
    return config;
}

SessionConfig DialogConfig::sessionConfig() const {
    SessionConfig session = sessionConfigFor({programDir, toolDir, dataDirs}, language);
    session.portNamer = portNamer;
    return session;
}

const std::vector<std::pair<std::string, std::string>>& writeFileFilters() {
    static const std::vector<std::pair<std::string, std::string>> filters = {
        {"S2 format files (*.mhx;*.cnv;*.s2)", "*.mhx;*.cnv;*.s2"},
        {"all files (*.*)", "*.*"},
        {"Intel HEX files (*.hex;*.ihx)", "*.hex;*.ihx"},
        {"ELF files (*.elf;*.axf;*.out)", "*.elf;*.axf;*.out"}};
    return filters;
}

const std::vector<std::pair<std::string, std::string>>& copyFileFilters() {
    // The formats Copy writes; the name's extension picks one (ops/copy_formats.h).
    static const std::vector<std::pair<std::string, std::string>> filters = {
        {"S2 format files (*.mhx;*.cnv;*.s2)", "*.mhx;*.cnv;*.s2"},
        {"all files (*.*)", "*.*"},
        {"Intel HEX files (*.hex;*.ihx)", "*.hex;*.ihx"},
        {"binary files (*.bin)", "*.bin"}};
    return filters;
}

WriterDialog::WriterDialog(View& view, Clock& clock, SerialPort& port, DialogConfig config)
    : ProgramDir(config.programDir), view_(view), language_(config.language),
      rememberSettings_(config.rememberSettings), portLister_(config.portLister),
      session_(*this, clock, port, config.sessionConfig()) {
    controls_.com.entries = {" COM1", " COM2", " COM3", " COM4"};
    DataDirs = session_.config().dataDirs;
}

WriterDialog::~WriterDialog() = default;

FlashSession& WriterDialog::startSession() {
    session_.select(selection());
    return session_;
}

SessionSelection WriterDialog::selection() const {
    SessionSelection s =
        chipSelection(ChipDefPath, ChipName(), Chip, controls_.speed.entries, SpeedIndex);
    s.portNumber = ComIndex + 1;
    s.writeFile = WriteFilePath;
    return s;
}

// ---- Lifecycle ------------------------------------------------------------------------------

void WriterDialog::initialize() {
    ShowFields();
    LoadRecent();
    LoadRecordFile();
    ChipDefPath = chipDefinitionPath(DataDirs);
    const int count = FillCpuList();
    if (CpuIndex > count - 1) {
        CpuIndex = 0;
    }
    LoadChipParams();
    controls_.cpu.selection = validSelection(controls_.cpu, CpuIndex);
    setOperationButtons(false);
    controls_.enable(ControlId::Auto, true);
    controls_.enable(ControlId::Download, true);
    controls_.enable(ControlId::ComList, true);
    ShowFields();
    controls_.focus = ControlId::CpuList;
}

void WriterDialog::shutdown() {
    session_.end();
}

// ---- Events ---------------------------------------------------------------------------------

void WriterDialog::selectionChanged(bool cpuChanged) {
    session_.link().Close();
    ReadControls();
    SaveRecent();
    if (cpuChanged) {
        LoadChipParams();
    }
    controls_.enable(ControlId::Download, true);
    controls_.enable(ControlId::ComList, true);
    setOperationButtons(false);
    ShowFields();
}

void WriterDialog::onCpuSelectionChanged() {
    selectionChanged(true);
}

void WriterDialog::onSpeedSelectionChanged() {
    selectionChanged(false);
}

void WriterDialog::onComSelectionChanged() {
    ReadControls();
    SaveRecent();
    ShowFields();
}

void WriterDialog::onWriteFileFocusLost() {
    ReadControls();
    SaveRecent();
}

void WriterDialog::onSearch() {
    ReadControls();
    FileDialogRequest request;
    request.initialDirectory = writeFileFolder();
    request.filters = writeFileFilters();
    request.mustExist = true;
    if (auto chosen = view_.askOpenFile(request)) {
        WriteFilePath = cut(absolutePath(*chosen), kPathChars);
        ShowFields();
    }
    SaveRecent();
}

void WriterDialog::onDrop(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return;
    }
    const std::string path = cut(paths.front(), kPathChars);
    const auto info = lookUpFile(path);
    if (!info || info->isDirectory) {
        return;
    }
    WriteFilePath = path;
    SaveRecent();
    ShowFields();
}

void WriterDialog::onButton(ControlId button) {
    if (!controls_.isEnabled(button)) {
        return;
    }
    beginRecordedRun(button);
    lastResult_.reset();
    switch (button) {
    case ControlId::Download:
        lastResult_ = startSession().run(Operation::Download);
        break;
    case ControlId::Erase:
        lastResult_ = startSession().run(Operation::Erase);
        break;
    case ControlId::BlankCheck:
        lastResult_ = startSession().run(Operation::BlankCheck);
        break;
    case ControlId::WriteVerify:
        ReadControls();
        lastResult_ = startSession().run(Operation::WriteVerify);
        break;
    case ControlId::ReadCompare:
        ReadControls();
        lastResult_ = startSession().run(Operation::ReadCompare);
        break;
    case ControlId::Auto:
        ReadControls();
        lastResult_ = startSession().run(Operation::Auto);
        break;
    case ControlId::Copy:
        RunCopy();
        break;
    case ControlId::Search:
        onSearch();
        break;
    default:
        break;
    }
    endRecordedRun();
}

void WriterDialog::RunCopy() {
    ReadControls();
    const auto range = startSession().checkCopyRange(StartText, EndText);
    if (!range) {
        return;
    }
    FileDialogRequest request;
    request.filters = copyFileFilters();
    // A name without an extension gets the chosen filter's: "hex" or "bin", else "mhx".
    request.defaultExtension = "mhx";
    // A copy read back from the board usually goes beside the file that was written to it.
    request.initialDirectory = writeFileFolder();
    const auto path = view_.askSaveFile(request);
    if (!path) {
        return;
    }
    lastResult_ = session_.runCopy(StartText, EndText, *path);
}

std::string WriterDialog::writeFileFolder() const {
    // The folder of the write file; a relative one, like the write file itself, lies in the
    // program directory, where the window's operations work.
    std::string folder = directoryOf(cut(WriteFilePath, kPathChars));
    if (!isAbsolutePath(folder)) {
        folder = ProgramDir + folder;
    }
    if (const auto info = WriteFilePath.empty() ? std::nullopt : lookUpFile(folder);
        !info || !info->isDirectory) {
        // No write file, or its folder is gone (a stick pulled, a path from another machine):
        // the dialog would open wherever the system likes.
        folder = ProgramDir;
    }
    if (WorkFolder::isRunsFolder(folder, ProgramDir, userStateFolder())) {
        // The runs' working folders are no place for the user's files.
        folder = ProgramDir;
    }
    if (folder.size() > 1 && lastPathSeparator(folder) == folder.size() - 1) {
        folder.pop_back(); // the separator at its end
    }
    return folder;
}

void WriterDialog::onSystemCommand(unsigned commandId) {
    if ((commandId & 0xFFF0U) == 0x0010U) {
        view_.showAboutBox();
    } else if ((commandId & 0xFFF0U) == kRecordFileCommand) {
        onRecordFileCommand();
    }
}

// ---- The production record ------------------------------------------------------------------

std::string WriterDialog::recordSettingPath() const {
    return ProgramDir + std::string(kRecordSettingFile);
}

void WriterDialog::LoadRecordFile() {
    RecordFilePath.clear();
    if (!rememberSettings_) {
        return;
    }
    // Read whole: a record file's path cut short would name another file.
    RecordFilePath = Profile::loadPrefix(recordSettingPath(), kRecentFileBytes)
                         .getString(kRecordSection, kRecordKey, "", kRecentFileBytes);
}

void WriterDialog::SaveRecordFile() {
    if (rememberSettings_) {
        writeProfileString(recordSettingPath(), kRecordSection, kRecordKey, RecordFilePath);
    }
}

void WriterDialog::onRecordFileCommand() {
    if (recording()) {
        const std::string was = RecordFilePath;
        RecordFilePath.clear();
        SaveRecordFile();
        view_.showNotice(formatText(msg::RecordingEndedNote, language_, {was}));
        return;
    }
    FileDialogRequest request;
    request.filters = recordFileFilters();
    request.defaultExtension = "jsonl";
    request.initialDirectory = ProgramDir;
    const auto chosen = view_.askSaveFile(request);
    if (!chosen || chosen->empty()) {
        return;
    }
    RecordFilePath = absolutePath(*chosen);
    recordFailureShown_ = false;
    SaveRecordFile();
    view_.showNotice(formatText(msg::RecordingToNote, language_, {RecordFilePath}));
}

void WriterDialog::beginRecordedRun(ControlId button) {
    recordedRun_.reset();
    const char* step = recordStepName(button);
    if (!recording() || step == nullptr) {
        return;
    }
    Step recorded;
    recorded.name = step;
    recordedRun_.emplace(RecordedRun{BoardLog(beginRecord("zelvo"), {recorded}),
                                     session_.reports().size(), usesWriteFile(button)});
    recordedRun_->log.stepBegins(0);
}

void WriterDialog::endRecordedRun() {
    if (!recordedRun_) {
        return;
    }
    RecordedRun run = std::move(*recordedRun_);
    recordedRun_.reset();
    const auto& reports = session_.reports();
    if (reports.size() <= run.reportsBefore) {
        return;
    }
    // The operation's own result; none after a fatal report (the process ends) or a refusal
    // before the operation began (Copy's range): the board failed.
    const bool ok = lastResult_ && lastResult_->ok();
    run.log.stepEnded(0, ok, reports, run.reportsBefore,
                      lastResult_ ? lastResult_->address : std::nullopt);
    const SessionSelection& sel = session_.selection();
    std::string writeFile;
    const PreparedImage* image = nullptr;
    if (run.usesWriteFile && !sel.writeFile.empty()) {
        writeFile = isAbsolutePath(sel.writeFile) ? sel.writeFile : ProgramDir + sel.writeFile;
        // The digests of the image this operation used. A preparation that failed this time
        // has none; one made from another write file earlier is not this operation's.
        if (const auto& prepared = session_.preparedImage();
            prepared && prepared->writeFile == writeFile) {
            image = &*prepared;
        }
    }
    BoardRecord record =
        run.log.close(ok ? RecordResult::Ok : RecordResult::Failed, image, std::nullopt, language_);
    record.chip = sel.chipName;
    record.clock = controls_.speed.entryAt(sel.clockIndex);
    describeRecordPort(record, comName(sel.portNumber - 1), comDevice(sel.portNumber));
    if (!writeFile.empty()) {
        record.writeFile = writeFile;
    }
    if (const auto& loader = session_.downloadedLoader()) {
        record.loaderPath = loader->path;
        record.loaderSha256 = loader->sha256;
    }
    record.notices = std::move(run.notices);

    const std::string failure = appendRecordLine(RecordFilePath, recordLine(record));
    if (failure.empty()) {
        recordFailureShown_ = false;
        return;
    }
    // Shown once: a record file that cannot be written stays so for a while (a full disk, a
    // drive gone), and a box after every board would say nothing new. The operation's own
    // result has been shown already and stands.
    if (!recordFailureShown_) {
        recordFailureShown_ = true;
        view_.showNotice(formatText(msg::RecordFailedNote, language_, {RecordFilePath, failure}));
    }
}

// ---- The COM list ---------------------------------------------------------------------------

std::string WriterDialog::comName(int index) const {
    // The COM list shows " COM2": the port is named as the user reads it, without the blank.
    const std::string name(trimmedLeft(controls_.com.entryAt(index), " "));
    return name.empty() ? "COM" + std::to_string(index + 1) : name;
}

std::string WriterDialog::comDevice(int portNumber) const {
    const PortNamer& namer = session_.config().portNamer;
    return namer ? namer(portNumber) : portDevice(portNumber);
}

std::vector<std::string> WriterDialog::comPortTips() const {
    const std::vector<SerialPortInfo> ports = portLister_ ? portLister_() : listSerialPorts();
    std::vector<std::string> tips;
    for (std::size_t i = 0; i < controls_.com.entries.size(); ++i) {
        const int index = static_cast<int>(i);
        const std::string device = comDevice(index + 1);
        tips.push_back(comPortTip(comName(index), device,
                                  device.empty() ? SerialPortInfo{} : findPort(device, ports),
                                  language_));
    }
    return tips;
}

// ---- Binding --------------------------------------------------------------------------------

bool WriterDialog::ReadControls() {
    struct Text {
        const std::string& control;
        std::string& field;
    };
    // The length check guards what the user typed. A text the controller showed itself (the
    // chip's addresses, read-only in the window) is taken back as it is: a chip definition with
    // a value too long for its field must not stop the lists from being read, or the CPU list
    // could never be changed away from that chip. Operations refuse such a chip by name.
    for (Text t : {Text{controls_.start, StartText}, Text{controls_.end, EndText},
                   Text{controls_.bytes, BytesText}}) {
        if (t.control.size() > kAddressTextChars && t.control != t.field) {
            view_.showMessage("Please enter no more than 7 characters.", MessageIcon::Warning);
            return false;
        }
        t.field = t.control;
    }
    WriteFilePath = controls_.writeFile;
    CpuIndex = controls_.cpu.selection;
    SpeedIndex = controls_.speed.selection;
    ComIndex = controls_.com.selection;
    return true;
}

void WriterDialog::ShowFields() {
    controls_.start = StartText;
    controls_.end = EndText;
    controls_.bytes = BytesText;
    controls_.writeFile = WriteFilePath;
    controls_.information = session_.status();
    controls_.cpu.selection = validSelection(controls_.cpu, CpuIndex);
    controls_.speed.selection = validSelection(controls_.speed, SpeedIndex);
    controls_.com.selection = validSelection(controls_.com, ComIndex);
    view_.controlsChanged();
}

void WriterDialog::showAndRepaint() {
    ShowFields();
    view_.repaint();
}

// ---- Recent settings and chip definition ----------------------------------------------------

std::string WriterDialog::recentPath() const {
    return ProgramDir + "datafile.txt";
}

void WriterDialog::LoadRecent() {
    if (!rememberSettings_) {
        CpuIndex = 0;
        SpeedIndex = 0;
        ComIndex = 0;
        WriteFilePath.clear();
        return;
    }
    const Profile recent = Profile::loadPrefix(recentPath(), kRecentFileBytes);
    CpuIndex = recent.getInt(kRecentSection, "CPU", 0);
    SpeedIndex = recent.getInt(kRecentSection, "RATE", 0);
    ComIndex = recent.getInt(kRecentSection, "COM", 0);
    WriteFilePath = recent.getString(kRecentSection, "Write File", "", kPathChars);
}

void WriterDialog::SaveRecent() {
    struct Index {
        int& field;
        const char* key;
    };
    const Index indexes[] = {{CpuIndex, "CPU"}, {SpeedIndex, "RATE"}, {ComIndex, "COM"}};
    for (const Index& i : indexes) {
        if (i.field < 0) {
            i.field = 0;
        }
    }
    if (!rememberSettings_) {
        return;
    }
    const std::string path = recentPath();
    if (const auto info = lookUpFile(path);
        info && info->isRegular && info->size > kRecentFileBytes) {
        // Whatever made it this big is no setting: the file is written anew from what the look
        // at its start found, other sections included, and the four keys go into that.
        writeProfile(path, Profile::loadPrefix(path, kRecentFileBytes));
    }
    for (const Index& i : indexes) {
        writeProfileString(path, kRecentSection, i.key, std::to_string(i.field));
    }
    writeProfileString(path, kRecentSection, "Write File", WriteFilePath);
}

int WriterDialog::FillCpuList() {
    controls_.cpu.entries = cpuListEntries(Profile::load(ChipDefPath));
    return static_cast<int>(controls_.cpu.entries.size());
}

void WriterDialog::LoadChipParams() {
    // The file is read afresh: an edit of it shows at the next change of the CPU.
    ChipEntry entry = chipEntry(Profile::load(ChipDefPath), ChipName());
    Chip = entry.params;
    StartText = std::move(entry.start);
    EndText = std::move(entry.end);
    BytesText = std::move(entry.bytes);
    controls_.speed.entries = std::move(entry.speeds);
    if (controls_.speed.entries.empty()) {
        return;
    }
    const int count = static_cast<int>(controls_.speed.entries.size());
    if (SpeedIndex > count - 1) {
        SpeedIndex = count - 1;
    }
}

std::string WriterDialog::ChipName() const {
    return controls_.cpu.entryAt(CpuIndex);
}

std::string WriterDialog::ClockText() const {
    return clockFileText(controls_.speed.entryAt(SpeedIndex));
}

// ---- Button states --------------------------------------------------------------------------

void WriterDialog::setOperationButtons(bool enabled) {
    for (ControlId id : kOperationButtons) {
        controls_.enable(id, enabled);
    }
}

void WriterDialog::setDisconnected() {
    setOperationButtons(false);
    controls_.enable(ControlId::ComList, true);
}

// ---- What the session tells ----------------------------------------------------------------

void WriterDialog::reported(const SessionReport& report, const ComposedMessage& box) {
    // A port that does not open ends the program with this box: it is the user's only chance
    // to learn why, so it carries the command line's hint as a paragraph of its own.
    if (report.id == msg::CannotOpenPort) {
        if (const std::string hint = reportHint(session_, report.id); !hint.empty()) {
            view_.showMessage(box.text + "\n\n" + hint, box.icon);
            return;
        }
    }
    view_.showMessage(box.text, box.icon);
}

void WriterDialog::alert(const std::string& text, MessageIcon icon) {
    view_.showMessage(text, icon);
}

void WriterDialog::notice(const std::string& text) {
    if (recordedRun_) {
        recordedRun_->notices.push_back(text);
    }
    view_.showNotice(text);
}

void WriterDialog::stateChanged() {
    ShowFields();
}

void WriterDialog::repaint() {
    view_.repaint();
}

void WriterDialog::loaderStateChanged(bool running) {
    if (running) {
        setOperationButtons(true);
        controls_.enable(ControlId::Auto, true);
        controls_.enable(ControlId::ComList, false);
    } else {
        setDisconnected();
        controls_.focus = ControlId::CpuList;
    }
}

void WriterDialog::busyChanged(bool busy) {
    view_.setBusyCursor(busy);
}

void WriterDialog::cannotGoOn() {
    // The board's record goes out before the process ends: a fatal error is a failed board.
    endRecordedRun();
    view_.endProcess(1);
    std::abort(); // a view whose end came back would let a failed run go on
}

} // namespace zelvo
