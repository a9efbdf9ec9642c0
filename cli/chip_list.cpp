#include "cli/chip_list.h"

#include "app/writer_dialog.h"
#include "chipdef/profile.h"
#include "common/json_line.h"
#include "platform/clock.h"
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>

namespace zelvo::cli {
namespace {

/// The controller's view while it only reads the chip definition: nothing to show.
class SilentView final : public View {
public:
    void controlsChanged() override {}
    void repaint() override {}
    void showMessage(const std::string&, MessageIcon) override {}
    std::optional<std::string> askOpenFile(const FileDialogRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> askSaveFile(const FileDialogRequest&) override {
        return std::nullopt;
    }
    void setBusyCursor(bool) override {}
    void showAboutBox() override {}
    [[noreturn]] void endProcess(int status) override { std::exit(status); }
};

/// A port that never opens: listing chips never talks to one.
class NoSerialPort final : public SerialPort {
public:
    PortOpenError open(const std::string&, std::uint32_t) override {
        return PortOpenError::CannotOpen;
    }
    void close() override {}
    bool isOpen() const override { return false; }
    bool write(const std::uint8_t*, std::size_t) override { return false; }
    PortReadResult read(std::uint8_t*, std::size_t) override { return {}; }
    bool discardInput() override { return false; }
};

std::string folderOf(const std::string& path) {
    const auto slash = lastPathSeparator(path);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

std::optional<std::vector<ChipEntry>> readChipList(const std::string& chipDefPath) {
    // Only a plain file of a sane size: a device or a FIFO in its place would never end.
    const auto info = lookUpFile(chipDefPath);
    if (!isReadableFile(chipDefPath) || !info || info->size > kMaxProfileBytes) {
        return std::nullopt;
    }
    SilentView view;
    NoSerialPort port;
    DialogConfig config;
    config.programDir = folderOf(chipDefPath);
    WriterDialog dialog(view, systemClock(), port, std::move(config));
    // The CPU list as the window's initialisation fills it, without the recent settings: listing
    // must leave no datafile.txt behind.
    dialog.ChipDefPath = chipDefPath;
    const int count = dialog.FillCpuList();
    // Then for each entry what LoadChipParams shows, from one reading of the file: the window
    // reads it at each CPU change, but reading it once per entry makes listing a file of
    // thousands of sections take minutes.
    const Profile chipDef = Profile::load(chipDefPath);
    std::vector<ChipEntry> chips;
    for (int i = 0; i < count; ++i) {
        dialog.CpuIndex = i;
        const std::string name = dialog.ChipName();
        const ChipParams params = readChipParams(chipDef, name);
        chips.push_back({name, addressText(params.StartAddress), addressText(params.EndAddress),
                         addressText(params.FlashSize),
                         speedListEntries(chipDef.getString(name, "Clock", "", kRateListChars))});
    }
    return chips;
}

std::string windowChipDefPath(DialogConfig config) {
    SilentView view;
    NoSerialPort port;
    WriterDialog dialog(view, systemClock(), port, std::move(config));
    dialog.initialize();
    return dialog.ChipDefPath;
}

SessionSelection windowSelection(DialogConfig config, int chipIndex, int speedIndex, int comIndex,
                                 const std::string& writeFile) {
    SilentView view;
    NoSerialPort port;
    WriterDialog dialog(view, systemClock(), port, std::move(config));
    dialog.initialize();
    // The user's choices, in the order the window takes them.
    dialog.controls().cpu.selection = chipIndex;
    dialog.onCpuSelectionChanged();
    if (speedIndex >= 0) {
        dialog.controls().speed.selection = speedIndex;
        dialog.onSpeedSelectionChanged();
    }
    if (comIndex >= 0) {
        dialog.controls().com.selection = comIndex;
        dialog.onComSelectionChanged();
    }
    if (!writeFile.empty()) {
        dialog.controls().writeFile = writeFile;
        dialog.onWriteFileFocusLost();
    }
    return dialog.selection();
}

std::string chipLine(const ChipEntry& entry) {
    std::string line = entry.name + '\t' + entry.start + '\t' + entry.end + '\t' + entry.bytes;
    for (const std::string& speed : entry.speeds) {
        line += '\t';
        line += speed;
    }
    return line;
}

std::string chipJson(const ChipEntry& entry) {
    std::string clocks;
    for (const std::string& speed : entry.speeds) {
        clocks += (clocks.empty() ? "" : ",") + jsonString(speed);
    }
    return "{\"name\":" + jsonString(entry.name) + ",\"start\":" + jsonString(entry.start) +
           ",\"end\":" + jsonString(entry.end) + ",\"bytes\":" + jsonString(entry.bytes) +
           ",\"clocks\":[" + clocks + "]}";
}

int findChip(const std::vector<ChipEntry>& chips, const std::string& name) {
    for (std::size_t i = 0; i < chips.size(); ++i) {
        if (equalsIgnoreCase(chips[i].name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace zelvo::cli
