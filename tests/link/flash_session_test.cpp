// A flashing session on its own: no window, no CHIPDEF.INI and no datafile.txt, only a host that
// writes down what it is told, the scripted chip behind the fake port and the fake clock.

#include "image/sha256.h"
#include "ops/flash_session.h"
#include "tests/link/scripted_chip.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

// Thrown by the host in place of ending the process, so that a test can catch it and look at what
// the session left behind.
struct SessionEnded {};

/// Every call of the session, in order, as one line each.
class LoggingHost final : public SessionHost {
public:
    // Keeps a reference, so the chip has to outlive the host.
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
        if (leaveTheSession) {
            throw SessionCannotGoOn{};
        }
        throw SessionEnded{};
    }
    void operationStarted(const OperationStart& start) override {
        events.push_back(std::string("started ") + std::string(operationName(start.operation)) +
                         (start.fromAuto ? " from auto" : ""));
    }
    void statusChanged(const std::string& status) override {
        events.push_back("status \"" + status + "\"");
        progress.emplace_back();
    }
    void workProgressed(const WorkProgress& work) override {
        if (progress.empty()) {
            progress.emplace_back();
        }
        progress.back().push_back(work);
        if (stopAfterProgress > 0 && --stopAfterProgress == 0) {
            throw OperationStopped{15};
        }
    }
    void operationEnded(const OperationResult& result) override {
        events.push_back(std::string("ended ") + std::string(operationName(result.operation)));
        results.push_back(result);
    }

    FlashSession* session = nullptr;
    std::vector<std::string> log;
    /// The events of the operations and their statuses, in order.
    std::vector<std::string> events;
    /// The progress told, one list per status.
    std::vector<std::vector<WorkProgress>> progress;
    std::vector<OperationResult> results;
    /// cannotGoOn leaves the session as a board run's host does (SessionCannotGoOn).
    bool leaveTheSession = false;
    /// Throws OperationStopped at this progress event (counted from 1); 0: never.
    int stopAfterProgress = 0;

private:
    ScriptedChip& chip_;
};

class FlashSessionTest : public ::testing::Test {
protected:
    FlashSessionTest() {
        SessionConfig config;
        config.programDir = dir.dir();
        // Port 1 becomes "fake-COM1".
        config.portNamer = [](int n) { return "fake-COM" + std::to_string(n); };
        session = std::make_unique<FlashSession>(host, clock, port, config);
        host.session = session.get();
        SessionSelection selection;
        selection.chipName = "ZT128";
        // The flash runs from 0xFE0000 to 0xFFFFFF inclusive, which is 0x20000 bytes, the last
        // value given.
        selection.chip = ChipParams{0x1234, 0xFE0000, 0xFFFFFF, 0x20000};
        session->select(selection);
        // Opened directly, without a download; the chip is then attached as if its loader were
        // already running.
        EXPECT_EQ(session->link().Open(1, 115200), 0);
        chip.attachToLoader();
    }

    // The order of these members matters: each is built from those above it, and the session,
    // declared last, is destroyed first while its host, clock and port still exist.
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
    // The session's program directory is this temporary one, so a file made there would show.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file is made for an erase";
}

TEST_F(FlashSessionTest, AFatalReportCleansUpBeforeTheHostEndsTheSession) {
    session->workFile("batch.bat"); // the session's folder exists from here on
    // Read beforehand, because the folder is expected to be gone after the fatal report.
    const std::string folder = session->WorkDir();
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    chip.frameAnswers.push_back(answer('7')); // no status the blank check knows
    EXPECT_THROW(session->RunBlankCheck(false), SessionEnded);
    // Guards the index of the third line from the end used below.
    ASSERT_GE(host.log.size(), 3U);
    EXPECT_EQ(host.log.back(), "cannot go on, link closed");
    // rfind with position 0 tests for a prefix. The report has to come before the last two lines,
    // that is, before the host is told that it cannot go on.
    EXPECT_EQ(host.log[host.log.size() - 3].rfind("report 204 ", 0), 0U) << host.log[2];
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the working folder is gone";
    ASSERT_EQ(session->reports().size(), 1U);
    EXPECT_TRUE(session->reports()[0].isFatal());
}

TEST_F(FlashSessionTest, ACopyRangeOutsideTheFlashIsReportedAndNothingIsSent) {
    // 0xFD0000 lies below the start of the flash at 0xFE0000.
    EXPECT_FALSE(session->checkCopyRange("FD0000H", "FE0000H"));
    EXPECT_FALSE(session->checkCopyRange("FE0080H", "FF0000H")) << "not on a page";
    // The end is exclusive: 0x1000000 is one past the last flash address, 0xFFFFFF, and is
    // therefore accepted.
    const auto range = session->checkCopyRange("FE0000H", "1000000H");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->end, 0x1000000U);
    // One report for each refused range and none for the accepted one.
    EXPECT_EQ(session->reports().size(), 2U);
    EXPECT_TRUE(port.written.empty());
}

// The boards of a gang program one image, made once for the run from one version of the write
// file: a board takes it without converting, and refuses it once the write file has changed.
TEST_F(FlashSessionTest, ASharedImageIsUsedOnlyWhileTheWriteFileIsTheOneItWasMadeFrom) {
    const std::string writeFile = dir.dir() + "fw.mhx";
    const std::string content = "S00600004844521B\r\nS9030000FC\r\n";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the session looks at it.
    std::ofstream(writeFile, std::ios::binary) << content;
    // Works on a copy of the current selection, so the chip chosen by the fixture stays as it is.
    SessionSelection selection = session->selection();
    selection.writeFile = writeFile;
    session->select(selection);
    // Size and hash describe the write file as it is now. The test creates neither of the two
    // image files named here, so taking over the shared image has to work from this record alone.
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
    // A conversion would show in the log as a status with "Making".
    for (const std::string& line : host.log) {
        EXPECT_EQ(line.find("Making"), std::string::npos) << "no conversion: " << line;
    }

    // The first variant changes one digit and keeps the length, so the size alone would not reveal
    // it; the second adds two bytes.
    for (const std::string& changed :
         {std::string("S00600004844521B\r\nS9030000FD\r\n"), content + "\r\n"}) {
        std::ofstream(writeFile, std::ios::binary | std::ios::trunc) << changed;
        EXPECT_FALSE(session->PrepareImage(false));
        ASSERT_FALSE(session->reports().empty());
        // Reports pile up over the two rounds, so the newest one is checked.
        EXPECT_EQ(session->reports().back().id, msg::WrongWriteFile);
        EXPECT_EQ(session->reports().back().detail,
                  formatText(msg::SharedImageChangedDetail, Language::English, {}));
    }
    std::filesystem::remove(writeFile);
    EXPECT_FALSE(session->PrepareImage(false)) << "a write file that is gone";
}

// Operations return what they ended with; the front ends never read it off the reports.
struct ResultCase {
    const char* name;
    Operation operation;
    std::uint8_t status; ///< the chip's answer to the operation's frame
    OperationOutcome outcome;
    int reportId;
};

class OperationResultTest : public FlashSessionTest,
                            public ::testing::WithParamInterface<ResultCase> {};

TEST_P(OperationResultTest, IsTheOutcomeOfItsBoxes) {
    const ResultCase& c = GetParam();
    chip.frameAnswers.push_back(answer(c.status));
    const OperationResult result = session->run(c.operation);
    EXPECT_EQ(result.operation, c.operation);
    EXPECT_EQ(result.outcome, c.outcome);
    ASSERT_TRUE(result.report);
    EXPECT_EQ(result.report->id, c.reportId);
    EXPECT_FALSE(result.fatal);
    EXPECT_EQ(host.events.front(), "started " + std::string(operationName(c.operation)));
    EXPECT_EQ(host.events.back(), "ended " + std::string(operationName(c.operation)));
    ASSERT_EQ(host.results.size(), 1U);
    EXPECT_EQ(host.results[0].outcome, c.outcome) << "the host hears the same result";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OperationResultTest,
    ::testing::Values(ResultCase{"EraseOk", Operation::Erase, LoaderStatus::Done,
                                 OperationOutcome::Ok, 301},
                      ResultCase{"BlankCheckOk", Operation::BlankCheck, LoaderStatus::Done,
                                 OperationOutcome::Ok, 302},
                      ResultCase{"BlankCheckNotBlankIsNg", Operation::BlankCheck,
                                 LoaderStatus::NotBlank, OperationOutcome::Ng, 302},
                      ResultCase{"EraseRefusedByTheLoaderFailed", Operation::Erase,
                                 LoaderStatus::Retry, OperationOutcome::Failed, 227}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(FlashSessionTest, AnOperationRefusedBeforeAnythingWentOutSaysSo) {
    const OperationResult result = session->run(Operation::WriteVerify); // no write file
    EXPECT_EQ(result.outcome, OperationOutcome::Refused);
    ASSERT_TRUE(result.report);
    EXPECT_EQ(result.report->id, msg::SetWriteFile);
    EXPECT_TRUE(port.written.empty());
}

TEST_F(FlashSessionTest, AFatalReportEndsTheOperationWithItsReportWhenTheHostLeaves) {
    host.leaveTheSession = true;
    chip.frameAnswers.push_back(answer('7')); // no status the blank check knows
    const OperationResult result = session->run(Operation::BlankCheck);
    EXPECT_EQ(result.outcome, OperationOutcome::Failed);
    EXPECT_TRUE(result.fatal);
    ASSERT_TRUE(result.report);
    EXPECT_TRUE(result.report->isFatal());
    EXPECT_FALSE(session->link().IsOpen());
    EXPECT_EQ(host.events.back(), "ended blank-check");
}

TEST_F(FlashSessionTest, AStopFromTheHostEndsTheOperationAsStopped) {
    host.stopAfterProgress = 1;
    chip.frameAnswers.push_back(answer(LoaderStatus::Done, 3)); // a few polls before the status
    const OperationResult result = session->run(Operation::Erase);
    EXPECT_EQ(result.outcome, OperationOutcome::Stopped);
    EXPECT_EQ(result.stopRequest, 15);
    EXPECT_FALSE(result.report) << "stopped before its box";
    EXPECT_EQ(host.events.back(), "ended erase");
}

// The work of a status rises and reaches its total once, whatever the window's bar does after.
TEST_F(FlashSessionTest, TheWorkOfAStatusNeverGoesBackAndEndsDone) {
    chip.frameAnswers.push_back(answer(LoaderStatus::Done, 4));
    ASSERT_TRUE(session->run(Operation::Erase).ok());
    ASSERT_FALSE(host.progress.empty());
    const std::vector<WorkProgress>& erase = host.progress.front();
    ASSERT_FALSE(erase.empty());
    for (std::size_t i = 1; i < erase.size(); ++i) {
        EXPECT_GE(erase[i].done, erase[i - 1].done);
    }
    EXPECT_EQ(erase.back().done, erase.back().total);
    EXPECT_EQ(erase.back().total, 20U) << "the erase's steps";
    EXPECT_EQ(session->progress().GetPosition(), 0) << "while the window's bar is put back";
    EXPECT_EQ(std::count_if(erase.begin(), erase.end(),
                            [](const WorkProgress& w) { return w.fraction() == 1.0; }),
              1);
}

TEST_F(FlashSessionTest, AComparisonThatDiffersGivesTheFirstDifferingAddress) {
    // A flash that reads back one byte off from the image.
    SessionSelection selection = session->selection();
    selection.writeFile = dir.dir() + "prog.mhx";
    session->select(selection);
    const std::string image(0x20000, '\x5A');
    session->ImagePath = dir.dir() + "prog.BIN";
    {
        std::ofstream(selection.writeFile) << "S00600004844521B\n";
        std::ofstream(session->ImagePath, std::ios::binary) << image;
    }
    ASSERT_TRUE(session->recordImageOrigin());
    chip.flash = [](std::uint32_t address) {
        return static_cast<std::uint8_t>(address == 0xFE0123 ? 0x5B : 0x5A);
    };
    const OperationResult result = session->run(Operation::ReadCompare);
    ASSERT_EQ(result.outcome, OperationOutcome::Ng) << (result.report ? result.report->id : 0);
    ASSERT_TRUE(result.address);
    EXPECT_EQ(*result.address, 0xFE0123U);
}

} // namespace
} // namespace zelvo::test
