// A flashing session on its own: no window, no CHIPDEF.INI and no datafile.txt, only a host that
// writes down what it is told, the scripted chip behind the fake port and the fake clock.

#include "image/sha256.h"
#include "ops/flash_session.h"
#include "tests/link/scripted_chip.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

struct SessionEnded {};

/// Every call of the session, in order, as one line each.
class LoggingHost final : public SessionHost {
public:
    explicit LoggingHost(ScriptedChip& chip) : chip_(chip) {}

    void reported(const SessionReport& r, const ComposedMessage& box) override {
        log.push_back("report " + std::to_string(r.id) + " " + box.text);
    }
    void alert(const std::string& text, MessageIcon) override { log.push_back("alert " + text); }
    void notice(const std::string& text) override { log.push_back("notice " + text); }
    void stateChanged() override {
        log.push_back("state \"" + (session ? session->status() : std::string()) + "\"");
    }
    void repaint() override { chip_.afterRead(); }
    void loaderStateChanged(bool running) override {
        log.push_back(running ? "loader running" : "loader gone");
    }
    void busyChanged(bool busy) override { log.push_back(busy ? "busy" : "idle"); }
    [[noreturn]] void cannotGoOn() override {
        log.push_back(std::string("cannot go on, link ") +
                      (session->link().IsOpen() ? "open" : "closed"));
        throw SessionEnded{};
    }

    FlashSession* session = nullptr;
    std::vector<std::string> log;

private:
    ScriptedChip& chip_;
};

class FlashSessionTest : public ::testing::Test {
protected:
    FlashSessionTest() {
        SessionConfig config;
        config.programDir = dir.dir();
        config.portNamer = [](int n) { return "fake-COM" + std::to_string(n); };
        session = std::make_unique<FlashSession>(host, clock, port, config);
        host.session = session.get();
        SessionSelection selection;
        selection.chipName = "ZT128";
        selection.chip = ChipParams{0x1234, 0xFE0000, 0xFFFFFF, 0x20000};
        session->select(selection);
        EXPECT_EQ(session->link().Open(1, 115200), 0);
        chip.attachToLoader();
    }

    TempDir dir;
    FakeClock clock;
    FakeSerialPort port{clock};
    ScriptedChip chip{port, clock};
    LoggingHost host{chip};
    std::unique_ptr<FlashSession> session;
};

TEST_F(FlashSessionTest, ErasesWhatTheSelectionNamesWithoutAnyFileOnDisk) {
    EXPECT_FALSE(session->RunErase(false));
    ASSERT_EQ(chip.frames.size(), 1U);
    EXPECT_EQ(chip.frames[0].bytes[0], 0x38);
    EXPECT_EQ(chip.frames[0].bytes[3], 0xFE) << "the bank of the selection's StartAddress";
    // The box ends the busy pointer before it shows.
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"state \" Erasing\"", "busy", "idle",
                                        "report 301  Erase OK !!", "state \"\"", "state \"\""}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file is made for an erase";
}

TEST_F(FlashSessionTest, AFatalReportCleansUpBeforeTheHostEndsTheSession) {
    session->workFile("batch.bat"); // the session's folder exists from here on
    const std::string folder = session->WorkDir();
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    chip.frameAnswers.push_back(answer('7')); // no status the blank check knows
    EXPECT_THROW(session->RunBlankCheck(false), SessionEnded);
    ASSERT_GE(host.log.size(), 3U);
    EXPECT_EQ(host.log.back(), "cannot go on, link closed");
    EXPECT_EQ(host.log[host.log.size() - 3].rfind("report 204 ", 0), 0U) << host.log[2];
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the working folder is gone";
    ASSERT_EQ(session->reports().size(), 1U);
    EXPECT_TRUE(session->reports()[0].isFatal());
}

TEST_F(FlashSessionTest, ACopyRangeOutsideTheFlashIsReportedAndNothingIsSent) {
    EXPECT_FALSE(session->checkCopyRange("FD0000H", "FE0000H"));
    EXPECT_FALSE(session->checkCopyRange("FE0080H", "FF0000H")) << "not on a page";
    const auto range = session->checkCopyRange("FE0000H", "1000000H");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->end, 0x1000000U);
    EXPECT_EQ(session->reports().size(), 2U);
    EXPECT_TRUE(port.written.empty());
}

// The boards of a gang program one image, made once for the run from one version of the write
// file: a board takes it without converting, and refuses it once the write file has changed.
TEST_F(FlashSessionTest, ASharedImageIsUsedOnlyWhileTheWriteFileIsTheOneItWasMadeFrom) {
    const std::string writeFile = dir.dir() + "fw.mhx";
    const std::string content = "S00600004844521B\r\nS9030000FC\r\n";
    std::ofstream(writeFile, std::ios::binary) << content;
    SessionSelection selection = session->selection();
    selection.writeFile = writeFile;
    session->select(selection);
    const PreparedImage shared{writeFile,
                               content.size(),
                               sha256Hex(content),
                               dir.dir() + "fw.BIN",
                               dir.dir() + "other-session/_w_o_r_k.img",
                               "00ff"};
    session->useSharedImage(shared);

    ASSERT_TRUE(session->PrepareImage(false));
    ASSERT_TRUE(session->preparedImage().has_value());
    EXPECT_EQ(session->preparedImage()->checkedCopy, shared.checkedCopy);
    EXPECT_EQ(session->ImagePath, shared.imagePath);
    EXPECT_TRUE(session->reports().empty());
    for (const std::string& line : host.log) {
        EXPECT_EQ(line.find("Making"), std::string::npos) << "no conversion: " << line;
    }

    for (const std::string& changed :
         {std::string("S00600004844521B\r\nS9030000FD\r\n"), content + "\r\n"}) {
        std::ofstream(writeFile, std::ios::binary | std::ios::trunc) << changed;
        EXPECT_FALSE(session->PrepareImage(false));
        ASSERT_FALSE(session->reports().empty());
        EXPECT_EQ(session->reports().back().id, msg::WrongWriteFile);
        EXPECT_EQ(session->reports().back().detail,
                  formatText(msg::SharedImageChangedDetail, Language::English, {}));
    }
    std::filesystem::remove(writeFile);
    EXPECT_FALSE(session->PrepareImage(false)) << "a write file that is gone";
}

} // namespace
} // namespace zelvo::test
