// One board's run on its own, as the command line and every board of a gang run it: the steps in
// order on a scripted chip behind the fake port, on the fake clock; the view hears the steps and
// the end, the record says what happened; a refused step, a fatal report and a stop each end the
// run without ending the process.

#include "run/board_run.h"
#include "tests/link/dialog_fixture.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace zelvo::test {
namespace {

/// What a front end shows of a board's run, as lines.
class RecordingBoardView final : public BoardView {
public:
    void stepStarted(const Step& step) override { log.push_back("step " + step.name); }
    void stepEnded(const Step& step, bool ok) override {
        log.push_back("step " + step.name + (ok ? " ok" : " not ok"));
    }
    void note(const std::string& text) override { log.push_back("note " + text); }
    void stopped(int request, const std::string& detail) override {
        log.push_back("stopped " + std::to_string(request));
        stopDetail = detail;
    }
    void cutShort(const std::string& why) override { log.push_back("cut short " + why); }
    void ended(const BoardRecord& record) override {
        log.push_back("ended " + std::string(resultName(record.result)));
    }
    void reported(const SessionReport& report, const ComposedMessage&) override {
        log.push_back("report " + std::to_string(report.id));
    }
    void statusChanged(const std::string& text) override { status = text; }
    void workProgressed(const WorkProgress& work) override {
        if (stopAtProgress > 0 && --stopAtProgress == 0) {
            throw OperationStopped{2};
        }
        if (!stopInStatus.empty() && status == stopInStatus && work.done > 0) {
            throw OperationStopped{15};
        }
    }
    void alert(const std::string& text, MessageIcon) override { log.push_back("alert " + text); }
    void notice(const std::string& text) override { log.push_back("notice " + text); }
    void stateChanged() override {}
    void repaint() override { onRepaint(); }
    void loaderStateChanged(bool) override {}
    void busyChanged(bool) override {}
    [[noreturn]] void cannotGoOn() override { std::abort(); } // the run's host never calls it

    std::vector<std::string> log;
    /// Throws a stop (request 2) at this progress event, counted from 1; 0: never.
    int stopAtProgress = 0;
    /// Throws a stop (request 15) once the work of this status has begun; empty: never.
    std::string stopInStatus;
    std::string status;
    std::string stopDetail;
    std::function<void()> onRepaint = [] {};
};

class BoardRunTest : public ::testing::Test {
protected:
    BoardRunTest() {
        dir.write("CHIPDEF.INI", ChipSection{}.text());
        dir.write("LOADER.BIN", std::string(16, '\x5A'));
        view.onRepaint = [this] { chip.afterRead(); };
        chip.attachToBootRom();
    }

    /// A plan of `steps` for the chip of the fixture, with its record in the folder.
    BoardPlan plan(const std::vector<std::string>& steps) const {
        BoardPlan p;
        const StepParse parsed = parseSteps(steps);
        EXPECT_EQ(parsed.error, "");
        p.steps = parsed.steps;
        p.sessionConfig.programDir = dir.dir();
        p.sessionConfig.portNamer = [](int n) { return "fake-COM" + std::to_string(n); };
        SelectionRequest request;
        request.chip = "zt64";
        request.clock = "8MHz";
        request.port = "COM1";
        const auto resolved = resolveSelection(dir.dir() + "CHIPDEF.INI", request);
        p.selection = std::get<SessionSelection>(resolved);
        p.recordBase = beginRecord("zelvo-cli");
        p.recordBase.port = "COM1";
        p.recordPath = dir.dir() + "record.jsonl";
        return p;
    }
    BoardResult run(BoardPlan p) {
        BoardRun board(std::move(p), view, port, clock);
        return board.run();
    }
    /// The record file's last line.
    nlohmann::json lastRecord() const {
        std::ifstream in(dir.dir() + "record.jsonl");
        std::string line;
        std::string last;
        while (std::getline(in, line)) {
            last = line;
        }
        return nlohmann::json::parse(last);
    }

    TempDir dir;
    FakeClock clock;
    FakeSerialPort port{clock};
    ScriptedChip chip{port, clock};
    RecordingBoardView view;
};

TEST_F(BoardRunTest, RunsTheStepsInOrderAndRecordsTheBoard) {
    const BoardResult result = run(plan({"download", "erase", "blank-check"}));
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.stopRequest, 0);
    EXPECT_EQ(view.log, (std::vector<std::string>{"step download", "report 307", "step download ok",
                                                  "step erase", "report 301", "step erase ok",
                                                  "step blank-check", "report 302",
                                                  "step blank-check ok", "ended ok"}));
    const nlohmann::json record = lastRecord();
    EXPECT_EQ(record["result"], "ok");
    EXPECT_EQ(record["id"], 302);
    EXPECT_EQ(record["steps"].size(), 3U);
    EXPECT_EQ(record["chip"], nullptr) << "the record base says what the front end knows";
}

TEST_F(BoardRunTest, AStepThatNeedsTheLoaderIsRefusedWithoutOneAndTheRestIsNotRun) {
    // The command line refuses such steps before the run; a run given them refuses them too.
    BoardPlan p = plan({"download", "erase", "blank-check"});
    p.steps.erase(p.steps.begin());
    const BoardResult result = run(std::move(p));
    EXPECT_FALSE(result.ok());
    ASSERT_GE(view.log.size(), 3U);
    EXPECT_EQ(view.log[0],
              "note erase refused: its button is disabled, no loader runs in the chip");
    EXPECT_EQ(view.log[1], "step erase not ok");
    EXPECT_EQ(view.log[2], "note erase did not end OK; not run: blank-check");
    EXPECT_TRUE(port.written.empty()) << "nothing went out";
    const nlohmann::json record = lastRecord();
    EXPECT_EQ(record["steps"][0]["result"], "failed");
    EXPECT_EQ(record["steps"][1]["result"], "not-run");
}

TEST_F(BoardRunTest, AFatalReportEndsTheBoardAsFailedWithItsReport) {
    chip.frameAnswers.push_back(answer('7')); // no status the blank check knows
    const BoardResult result = run(plan({"download", "blank-check", "erase"}));
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.record.result, RecordResult::Failed);
    ASSERT_TRUE(result.record.id);
    EXPECT_EQ(*result.record.id, 204);
    EXPECT_EQ(view.log.back(), "ended failed");
    EXPECT_NE(std::find(view.log.begin(), view.log.end(), "cut short "), view.log.end());
    EXPECT_EQ(result.record.steps[1].result, RecordResult::Failed);
    EXPECT_EQ(result.record.steps[2].result, RecordResult::NotRun);
    EXPECT_FALSE(port.isOpen()) << "the session closed its port";
}

TEST_F(BoardRunTest, AStopEndsTheBoardAsStoppedAndTheStepItCutShortToo) {
    view.stopAtProgress = 3; // in the download
    const BoardResult result = run(plan({"download", "erase"}));
    EXPECT_EQ(result.stopRequest, 2);
    EXPECT_EQ(result.record.result, RecordResult::Stopped);
    EXPECT_EQ(result.record.steps[0].result, RecordResult::Stopped);
    EXPECT_EQ(result.record.steps[1].result, RecordResult::NotRun);
    EXPECT_EQ(lastRecord()["result"], "stopped");
    EXPECT_NE(std::find(view.log.begin(), view.log.end(), "stopped 2"), view.log.end());
    EXPECT_EQ(view.log.back(), "ended stopped");
}

TEST_F(BoardRunTest, AStopInTheMiddleOfACopySaysWhereItsDataIs) {
    view.stopInStatus = std::string(catalogueText(msg::Copying, Language::English));
    chip.flash = [](std::uint32_t) { return std::uint8_t{0x42}; };
    const std::string out = dir.dir() + "copy.mhx";
    const BoardResult result = run(plan({"download", "copy", "FF0000H", "FFFFFFH", out}));
    EXPECT_EQ(result.stopRequest, 15);
    EXPECT_EQ(result.record.steps[1].result, RecordResult::Stopped);
    EXPECT_NE(view.stopDetail.find("The data read so far is in "), std::string::npos)
        << view.stopDetail;
    EXPECT_FALSE(std::filesystem::exists(out)) << "the output takes only a whole copy";
}

// The reset into the program after the last step fails with the port: the steps all ended OK,
// but the run did not, and says so (a front end exits with 1, a gang's board is failed).
TEST_F(BoardRunTest, AFatalReportAfterTheLastStepFailsTheBoard) {
    ChipSection section;
    section.runSequence = "DTR=0, wait 5, DTR=1";
    dir.write("CHIPDEF.INI", section.text());
    chip.onFrame = [this](const std::array<std::uint8_t, 8>&) {
        port.modemLines = ModemLineResult::Failed; // the adapter goes after the erase
    };
    const BoardResult result = run(plan({"download", "erase"}));
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.record.steps[0].result, RecordResult::Ok);
    EXPECT_EQ(result.record.steps[1].result, RecordResult::Ok);
    EXPECT_EQ(result.record.result, RecordResult::Failed);
    ASSERT_TRUE(result.record.id);
    EXPECT_EQ(*result.record.id, msg::CannotChangePortSettings);
    EXPECT_EQ(lastRecord()["result"], "failed");
}

TEST_F(BoardRunTest, ATraceThatCannotBeMadeFailsTheBoardBeforeAnythingGoesOut) {
    BoardPlan p = plan({"download"});
    p.tracePath = dir.dir() + "no-such-folder/trace.txt";
    const BoardResult result = run(std::move(p));
    EXPECT_FALSE(result.ok());
    ASSERT_FALSE(view.log.empty());
    EXPECT_EQ(view.log.front().rfind("note cannot create the trace file ", 0), 0U)
        << view.log.front();
    EXPECT_TRUE(port.written.empty());
    EXPECT_EQ(lastRecord()["result"], "failed");
}

} // namespace
} // namespace zelvo::test
