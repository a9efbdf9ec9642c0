#pragma once
// The main window's controller on a scripted line: a fresh program directory with a chip
// definition, the fake clock, the fake port with a scripted chip behind it, and the recording
// view. The test process works inside the program directory, as the window does after a
// download, so the temporary files of a fatal report stay inside it.

#include "app/writer_dialog.h"
#include "tests/link/scripted_chip.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

/// Makes the image of `bytes` current for the write file; the test fails when it is not reused.
#define ZELVO_USE_CURRENT_IMAGE(bytes)                                                             \
    ASSERT_TRUE(useCurrentImage(bytes))                                                            \
        << "an image newer than the write file and FlashSize long was not reused"

namespace zelvo::test {

/// One CHIPDEF.INI section; a key whose value is nullopt is left out.
struct ChipSection {
    std::string name = "ZT64";
    std::optional<std::string> loadAddress = "0x1234";
    std::optional<std::string> startAddress = "0xFF0000";
    std::optional<std::string> endAddress = "0xFFFFFF";
    std::optional<std::string> flashSize = "65536";
    std::optional<std::string> clock = "8MHz,16MHz";
    std::optional<std::string> baud = "9600,19200";
    std::optional<std::string> baud2 = "";
    std::optional<std::string> downloadFile = "LOADER.BIN";
    std::optional<std::string> downloadOption = "0";
    std::optional<std::string> bootSequence;
    std::optional<std::string> runSequence;

    std::string text() const;
};

/// Names a parameterised case after the `name` member of its parameter.
struct CaseName {
    template <typename T> std::string operator()(const ::testing::TestParamInfo<T>& c) const {
        return c.param.name;
    }
};

/// Prints a parameterised case by its name rather than as raw bytes (tests bring it in with a
/// using-declaration beside their case types).
template <typename T, typename = decltype(std::declval<const T&>().name)>
std::ostream& operator<<(std::ostream& os, const T& c) {
    return os << c.name;
}

/// The chip QK7010: banks 0xFC and 0xFE only from offset 0x8000.
ChipSection qk7010();

/// The fake clock as the controller sees it, with a look at every pause.
class ObservedClock final : public Clock {
public:
    explicit ObservedClock(FakeClock& inner) : inner_(inner) {}
    std::int64_t nowSeconds() override { return inner_.nowSeconds(); }
    void sleep(std::chrono::milliseconds duration) override {
        if (onSleep) {
            onSleep(duration);
        }
        inner_.sleep(duration);
    }
    std::function<void(std::chrono::milliseconds)> onSleep;

private:
    FakeClock& inner_;
};

class DialogTest : public ::testing::Test {
protected:
    DialogTest();
    ~DialogTest() override;

    /// Writes CHIPDEF.INI with `sections` and recent settings that select chip `cpu` and clock
    /// `speed`, then starts the controller as the window does.
    void start(const std::vector<ChipSection>& sections = {ChipSection{}}, int cpu = 0,
               int speed = 0);
    /// The state after a successful download: the link open at the second rate and the scripted
    /// chip running its loader. The traffic so far is forgotten.
    void connect();
    /// Runs `operation`; the exit status when it ended the process, nullopt when it returned.
    std::optional<int> endStatus(const std::function<void()>& operation);

    WriterDialog& dialog() { return *dialog_; }
    /// The dialog's session, with the selection the dialog's fields make now, as a button
    /// hands it over when its operation starts.
    FlashSession& session() {
        (*dialog_).session().select((*dialog_).selection());
        return (*dialog_).session();
    }
    const FlashSession& session() const { return (*dialog_).session(); }
    ProgressBar& bar() { return dialog_->session().progress(); }
    /// The ids of all reports so far.
    std::vector<int> reportIds() const;
    /// The file `name` of the program directory with `content`; returns its full path.
    std::string writeFile(const std::string& name, const std::string& content) {
        return dir.write(name, content);
    }
    /// Writes "prog.mhx" and `image` as its image file, newer than it, so that the image
    /// preparation reuses the image instead of converting; selects the write file in the window.
    /// True when the image is current for it then.
    bool useCurrentImage(const std::vector<std::uint8_t>& image);
    bool exists(const std::string& name) const {
        return std::filesystem::exists(dir.path() / name);
    }
    /// Destroys the controller now, before the fixture's own end (for decorators of the port or
    /// the view that a derived fixture owns, and that must outlive the controller).
    void destroyDialog() { dialog_.reset(); }
    /// The temporary file `name` of this run (in the dialog's own working folder).
    std::string runFile(const std::string& name) { return session().workFile(name); }

    /// What start() builds the controller with: by default the fakes themselves. A test may
    /// hand it decorators around them (a recorder, say) and change the configuration; the
    /// decorators must forward to the fakes, whose scripted chip hangs on `view`'s repaints.
    virtual SerialPort& dialogPort() { return port; }
    virtual View& dialogView() { return view; }
    virtual void adjustConfig(DialogConfig& config) { static_cast<void>(config); }

    TempDir dir;
    FakeClock clock;
    ObservedClock dialogClock{clock};
    FakeSerialPort port{clock};
    RecordingView view;
    ScriptedChip chip{port, clock};
    /// Called after every repaint (that is, after every byte on the line).
    std::function<void()> onRepaint;

private:
    std::filesystem::path previousDirectory_;
    std::unique_ptr<WriterDialog> dialog_;
};

} // namespace zelvo::test
