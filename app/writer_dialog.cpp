#include "app/writer_dialog.h"

#include "chipdef/profile.h"
#include "messages/temporary_files.h"
#include "platform/files.h"
#include "platform/port_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace zelvo {
namespace {

constexpr std::size_t kAddressTextChars = 7;
constexpr std::size_t kPathChars = 259;
constexpr std::size_t kClockTextChars = 15;
constexpr std::string_view kRecentSection = "Recent";

/// The buttons that need a running loader.
constexpr ControlId kOperationButtons[] = {ControlId::Erase, ControlId::BlankCheck,
                                           ControlId::WriteVerify, ControlId::ReadCompare,
                                           ControlId::Copy};

std::string cut(std::string text, std::size_t maxChars) {
    return cutAtCharacter(std::move(text), maxChars);
}

/// datafile.txt holds four keys: a look at this much of it finds them, whatever follows.
constexpr std::size_t kRecentFileBytes = 64 * 1024;

std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

/// A list selection as the list takes it: an index outside the entries selects nothing.
int validSelection(const ListControl& list, int index) {
    return index >= 0 && index < static_cast<int>(list.entries.size()) ? index : -1;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind(pathSeparator());
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

WriterDialog::WriterDialog(View& view, Clock& clock, SerialPort& port, DialogConfig config)
    : ProgramDir(std::move(config.programDir)), view_(view), clock_(clock),
      language_(config.language), waitCursor_([this](bool busy) { view_.setBusyCursor(busy); }),
      link_(port, clock, *this, config.portNamer ? std::move(config.portNamer) : portDevice),
      protocol_(link_, controls_.progress, *this), rememberSettings_(config.rememberSettings) {
    controls_.com.entries = {" COM1", " COM2", " COM3", " COM4"};
    ToolDir = config.toolDir.empty() ? ProgramDir : std::move(config.toolDir);
    DataDirs =
        config.dataDirs.empty() ? std::vector<std::string>{ProgramDir} : std::move(config.dataDirs);
}

std::string WriterDialog::findDataFile(const std::string& name) const {
    for (const std::string& dir : DataDirs) {
        if (const auto info = lookUpFile(dir + name); info && !info->isDirectory) {
            return dir + name;
        }
    }
    return DataDirs.front() + name;
}

WriterDialog::~WriterDialog() = default;

const std::string& WriterDialog::WorkDir() {
    if (workDir_.empty()) {
        const std::string prefix =
            std::string(kRunFolderPrefix) + std::to_string(currentProcessId()) + "-";
        if (auto made = makePrivateDirectory(ProgramDir, prefix)) {
            workDir_ = std::move(*made);
            ownWorkDir_ = true;
        } else {
            // Never the program directory itself, where other runs' files are: a folder that
            // is not there makes every file of the run fail with its own message.
            workDir_ = ProgramDir + std::string(kRunFolderPrefix) + "unavailable/";
        }
    }
    return workDir_;
}

void WriterDialog::removeWorkFiles() {
    if (workDir_.empty()) {
        return; // nothing was ever made
    }
    deleteTemporaryFiles(workDir_);
    if (ownWorkDir_) {
        // The folder is this run's alone (made for it, only its user may enter it): whatever a
        // converter cut short left there goes with it. A link inside is removed, not followed.
        std::error_code error;
        std::filesystem::remove_all(workDir_, error);
        workDir_.clear();
        ownWorkDir_ = false;
    }
}

// ---- Lifecycle ------------------------------------------------------------------------------

void WriterDialog::initialize() {
    ShowFields();
    LoadRecent();
    ChipDefPath = findDataFile("CHIPDEF.INI");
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
    removeWorkFiles();
    link_.Close();
}

// ---- Events ---------------------------------------------------------------------------------

void WriterDialog::selectionChanged(bool cpuChanged) {
    link_.Close();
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
    if (!WriteFilePath.empty()) {
        const std::string dir = directoryOf(cut(WriteFilePath, kPathChars));
        if (!dir.empty()) {
            setCurrentDirectory(dir);
        }
    }
    FileDialogRequest request;
    request.filters = {{"S2 format files (*.mhx;*.cnv;*.s2)", "*.mhx;*.cnv;*.s2"},
                       {"all files (*.*)", "*.*"}};
    request.mustExist = true;
    if (auto chosen = view_.askOpenFile(request)) {
        WriteFilePath = cut(absolutePath(*chosen), kPathChars);
        ShowFields();
    }
    setCurrentDirectory(ProgramDir);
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
    switch (button) {
    case ControlId::Download:
        if (checkChipValues()) {
            RunDownload(false);
        }
        break;
    case ControlId::Erase:
        RunErase(false);
        break;
    case ControlId::BlankCheck:
        RunBlankCheck(false);
        break;
    case ControlId::WriteVerify:
        onWriteVerifyButton();
        break;
    case ControlId::ReadCompare:
        RunReadCompare();
        break;
    case ControlId::Auto:
        RunAuto();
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
}

void WriterDialog::onSystemCommand(unsigned commandId) {
    if ((commandId & 0xFFF0U) == 0x0010U) {
        view_.showAboutBox();
    }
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
    StatusLine = controls_.information;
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
    controls_.information = StatusLine;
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
    const Profile chipDef = Profile::load(ChipDefPath);
    controls_.cpu.entries.clear();
    for (const std::string& name : namesFittingBuffer(chipDef.sectionNames())) {
        controls_.cpu.entries.push_back(upperCase(name));
    }
    return static_cast<int>(controls_.cpu.entries.size());
}

void WriterDialog::LoadChipParams() {
    const std::string name = ChipName();
    const Profile chipDef = Profile::load(ChipDefPath);
    Chip = readChipParams(chipDef, name);
    StartText = addressText(Chip.StartAddress);
    EndText = addressText(Chip.EndAddress);
    BytesText = addressText(Chip.FlashSize);
    const std::string clockText = chipDef.getString(name, "Clock", "", kRateListChars);
    controls_.speed.entries.clear();
    if (clockText.empty()) {
        return;
    }
    controls_.speed.entries = speedListEntries(clockText);
    const int count = static_cast<int>(controls_.speed.entries.size());
    if (SpeedIndex > count - 1) {
        SpeedIndex = count - 1;
    }
}

std::string WriterDialog::ChipName() const {
    return controls_.cpu.entryAt(CpuIndex);
}

std::string WriterDialog::ClockText() const {
    return cut(controls_.speed.entryAt(SpeedIndex), kClockTextChars);
}

bool WriterDialog::checkChipValues() {
    struct Value {
        const char* key;
        std::int32_t value;
    };
    for (const Value v :
         {Value{"StartAddress", Chip.StartAddress}, Value{"EndAddress", Chip.EndAddress},
          Value{"FlashSize", Chip.FlashSize}}) {
        if (v.value < 0 || v.value > 0xFFFFFF) {
            ReportMessage(msg::ChipValueOutOfRange, Severity::Error, Outcome::None,
                          formatText(msg::ChipValueDetail, language_,
                                     {ChipName(), v.key, addressText(v.value)}));
            return false;
        }
    }
    return true;
}

bool WriterDialog::checkChipDefinition() {
    if (!checkChipValues()) {
        return false;
    }
    if (walkMatchesFlashSize(Chip, ChipName())) {
        return true;
    }
    ReportMessage(msg::ChipDefinitionMismatch, Severity::Error, Outcome::None);
    return false;
}

bool WriterDialog::writeFileOperationMayStart() {
    ReadControls();
    if (WriteFilePath.empty()) {
        ReportMessage(msg::SetWriteFile, Severity::Error, Outcome::None);
        return false;
    }
    return checkChipDefinition();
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

// ---- Reporting ------------------------------------------------------------------------------

void WriterDialog::ReportMessage(int id, Severity severity, Outcome outcome,
                                 const std::string& detail) {
    if (severity != Severity::Info) {
        imageFile.close();
        readBackWriteFile.close();
        readBackReadFile.close();
    }
    const bool fatal = severity == Severity::Fatal || severity == Severity::FatalInOperation;
    const std::string& shown = detail.empty() && fatal ? fatalDetail_ : detail;
    reports_.push_back({id, severity, outcome, shown});
    waitCursor_.end();
    const ComposedMessage box = composeMessage(id, severity, outcome, language_, shown);
    view_.showMessage(box.text, box.icon);
    StatusLine.clear();
    showAndRepaint();
    if (fatal) {
        removeWorkFiles();
        link_.Close();
        // A failed run must not look like success to a script or a production line.
        view_.endProcess(1);
    }
}

void WriterDialog::repaint() {
    view_.repaint();
}

void WriterDialog::setStatus(int id, bool fromAuto) {
    StatusLine = std::string(fromAuto ? "Auto - " : "") + std::string(catalogueText(id, language_));
}

void WriterDialog::clearStatus() {
    StatusLine.clear();
    showAndRepaint();
}

std::string formatVersionLine(int major, int minor, int patch, int build, bool prerelease) {
    char line[64];
    std::snprintf(line, sizeof line, "Version  %d.%d%d L%d", major, minor, patch, build);
    std::string text = line;
    if (prerelease) {
        text += " \u03B2";
    }
    return text;
}

std::string versionLine() {
    return formatVersionLine(ZELVO_VERSION_MAJOR, ZELVO_VERSION_MINOR, ZELVO_VERSION_PATCH,
                             ZELVO_VERSION_BUILD, ZELVO_VERSION_PRERELEASE != 0);
}

} // namespace zelvo
