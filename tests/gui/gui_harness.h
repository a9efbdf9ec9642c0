#pragma once
// The window over a scripted serial port on the fake clock, in a fresh program directory, with
// every modal prompt answered and recorded instead of shown.

#include "app/writer_dialog.h"
#include "gui/gui_view.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/temp_dir.h"

#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace zelvo::test {

/// Plays the boot ROM and a loader that answers the rate check: 0x18 gives 0x11, a complete load
/// frame 0x01, the switch frame and the check byte 0xE8 give '1'.
class BootRomScript {
public:
    explicit BootRomScript(FakeSerialPort& port) : port_(port) {}
    void operator()(std::uint8_t byte);
    int loadFrames() const { return loadFrames_; }

private:
    enum class Stage { Sync, LoadFrame, SecondSync, Switch, Check, Done };
    FakeSerialPort& port_;
    Stage stage_ = Stage::Sync;
    std::vector<std::uint8_t> frame_;
    int loadFrames_ = 0;
};

struct RecordedMessage {
    std::string text;
    MessageIcon icon;
};

class GuiHarness {
public:
    /// `recent` is written to datafile.txt when not empty.
    explicit GuiHarness(Language language = Language::English, const std::string& recent = "");
    ~GuiHarness();

    gui::MainWindow& window() { return view.window(); }
    QComboBox* list(ControlId id) { return window().list(id); }
    QLineEdit* edit(ControlId id) { return window().edit(id); }
    QPushButton* button(ControlId id) { return window().button(id); }
    /// Shows the window and waits until it is active (shortcuts and Tab need that).
    void showActive();
    /// The chip answers every download from now on.
    void answerDownloads();
    /// A successful download through the Download button; fails the test if it did not succeed.
    bool download();
    /// The Recent section of datafile.txt, as the file holds it.
    std::string recentFile() const { return temp.read("datafile.txt"); }

    TempDir temp;
    FakeClock clock;
    FakeSerialPort port{clock};
    /// The serial ports the window finds present; none at first.
    std::vector<SerialPortInfo> presentPorts;
    /// The device of COMn where this names one; "/dev/fake-comN" otherwise.
    std::map<int, std::string> portDevices;
    gui::GuiView view;
    WriterDialog dialog;
    BootRomScript bootRom{port};

    std::vector<RecordedMessage> messages;
    std::vector<FileDialogRequest> openRequests;
    std::vector<std::string> openDirectories;
    std::vector<FileDialogRequest> saveRequests;
    std::vector<std::string> saveDirectories;
    std::deque<std::optional<std::string>> openAnswers; ///< empty: cancelled
    std::deque<std::optional<std::string>> saveAnswers; ///< empty: cancelled
    int aboutBoxes = 0;
    /// Runs inside each prompt, before it is answered.
    std::function<void(const gui::Prompt&)> onPrompt;

private:
    DialogConfig config(Language language);
};

/// Copies the chip definitions and the loader files of the build's program directory (not the
/// executables beside them) into `target`.
void copyProgramFiles(const std::filesystem::path& target);

} // namespace zelvo::test
