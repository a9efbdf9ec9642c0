// The catalogue, the one reporting path (ReportMessage) with its housekeeping, and the progress
// bar and wait-cursor conventions the operations rely on.

#include "common/progress_bar.h"
#include "common/temporary_files.h"
#include "messages/catalogue.h"
#include "ops/wait_cursor.h"
#include "tests/unit/dialog_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {
namespace {

using test::DialogFixture;
using test::ProcessEnded;
using test::RecordingView;

/// ReportMessage, with the end of the process turned into its exit status.
std::optional<int> report(WriterDialog& dialog, int id, Severity severity, Outcome outcome) {
    try {
        dialog.session().ReportMessage(id, severity, outcome);
    } catch (const ProcessEnded& ended) {
        return ended.status;
    }
    return std::nullopt;
}

void touch(const std::string& name) {
    std::ofstream(name, std::ios::binary) << "x";
}

bool exists(std::string_view name) {
    return std::filesystem::exists(std::string(name));
}

// ---- Composed texts ------------------------------------------------------------------------

struct ComposedCase {
    int id;
    Severity severity;
    Outcome outcome;
    MessageIcon icon;
    const char* english;
    const char* japanese;
};

// The Japanese texts are the catalogue's Japanese entries, decorated the same way.
const ComposedCase kComposed[] = {
    {307, Severity::Info, Outcome::Ok, MessageIcon::Information, " Download OK !!",
     " Download OK !!"},
    {305, Severity::Info, Outcome::Ng, MessageIcon::Information, " Compare NG !!",
     " Compare NG !!"},
    {401, Severity::Error, Outcome::None, MessageIcon::Warning,
     "ERROR !!\n  No.101 Please set \"Write File\"",
     "ERROR !!\n  No.101 \"Write File\" を設定してください"},
    {218, Severity::Fatal, Outcome::None, MessageIcon::Warning,
     "ERROR !!\n  No.016 COM port read error\n This program abort by fatal error.",
     "ERROR !!\n  No.016 COMポート読み込みエラー\n "
     "復帰困難なエラーが発生したのでプログラムを終了します "},
    {304, Severity::FatalInOperation, Outcome::None, MessageIcon::Warning,
     "ERROR !!\n  Read  fatal error\n This program abort.",
     "ERROR !!\n  Read 中に復帰困難なエラーが\n 発生したのでプログラムを終了します "},
    // A number without a text keeps only the decoration.
    {999, Severity::Info, Outcome::Ok, MessageIcon::Information, "OK !!", "OK !!"},
    {999, Severity::Info, Outcome::None, MessageIcon::Information, "", ""},
    {999, Severity::Error, Outcome::Ng, MessageIcon::Warning, "ERROR !!\n NG !!",
     "ERROR !!\n NG !!"},
    {0, Severity::Fatal, Outcome::None, MessageIcon::Warning,
     "ERROR !!\n \n This program abort by fatal error.",
     "ERROR !!\n \n 復帰困難なエラーが発生したのでプログラムを終了します "},
};

TEST(Catalogue, ComposesTheBoxTextsInBothLanguages) {
    for (const ComposedCase& c : kComposed) {
        SCOPED_TRACE("message " + std::to_string(c.id));
        const ComposedMessage en = composeMessage(c.id, c.severity, c.outcome, Language::English);
        EXPECT_EQ(en.text, c.english);
        EXPECT_EQ(en.icon, c.icon);
        const ComposedMessage ja = composeMessage(c.id, c.severity, c.outcome, Language::Japanese);
        EXPECT_EQ(ja.text, c.japanese);
        EXPECT_EQ(ja.icon, c.icon);
    }
}

TEST(Catalogue, DetailLineEndsTheBoxAfterOutcomeAndAppendix) {
    EXPECT_EQ(composeMessage(403, Severity::Error, Outcome::None, Language::English,
                             "line 3: bad checksum")
                  .text,
              "ERROR !!\n  No.103 Wrong \"Write File\".\n line 3: bad checksum");
    EXPECT_EQ(
        composeMessage(305, Severity::Info, Outcome::Ng, Language::English, "at FE0010H").text,
        " Compare NG !!\n at FE0010H");
    EXPECT_EQ(composeMessage(304, Severity::FatalInOperation, Outcome::None, Language::English,
                             "kept: out.mhx.part")
                  .text,
              "ERROR !!\n  Read  fatal error\n This program abort.\n kept: out.mhx.part");
}

TEST(Catalogue, TextsAreLoadedByIdentifier) {
    EXPECT_EQ(catalogueText(209, Language::English), " No.008 Unable to gain file size.");
    EXPECT_EQ(catalogueText(101, Language::Japanese), "ﾊﾞｰｼﾞｮﾝ情報(flash) (&A)...");
    EXPECT_EQ(catalogueText(517, Language::Japanese), " Copying ");
    EXPECT_EQ(catalogueText(8, Language::English), "") << "the number printed inside 209";
    EXPECT_EQ(catalogueText(-1, Language::Japanese), "");
}

// ---- ReportMessage -------------------------------------------------------------------------

class ReportMessageTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        writeChipDef(test::kThreeChips);
        start();
    }
};

TEST_F(ReportMessageTest, ShowsTheComposedTextInTheDialogsLanguage) {
    for (const Language language : {Language::English, Language::Japanese}) {
        for (const ComposedCase& c : kComposed) {
            SCOPED_TRACE("message " + std::to_string(c.id));
            view.messages.clear();
            WriterDialog& d = start(language);
            const auto ended = report(d, c.id, c.severity, c.outcome);
            EXPECT_EQ(ended.has_value(),
                      c.severity == Severity::Fatal || c.severity == Severity::FatalInOperation);
            ASSERT_EQ(view.messages.size(), 1u);
            EXPECT_EQ(view.messages[0].text,
                      language == Language::English ? c.english : c.japanese);
            EXPECT_EQ(view.messages[0].icon, c.icon);
            ASSERT_FALSE(d.session().reports().empty());
            EXPECT_EQ(d.session().reports().back().id, c.id);
        }
    }
}

TEST_F(ReportMessageTest, ErrorAndWorseCloseTheOpenFileSlotsBeforeTheBox) {
    const std::string file = programDir.write("image.bin", "data");
    for (const Severity severity :
         {Severity::Info, Severity::Error, Severity::Fatal, Severity::FatalInOperation}) {
        SCOPED_TRACE(static_cast<int>(severity));
        ASSERT_TRUE(session().imageFile.open(file, "rb"));
        ASSERT_TRUE(session().readBackWriteFile.open(programDir.dir() + "back.bin", "wb"));
        ASSERT_TRUE(session().readBackReadFile.open(file, "rb"));
        std::vector<bool> openAtBox;
        view.onMessage = [&](const RecordingView::Message&) {
            openAtBox = {session().imageFile.isOpen(), session().readBackWriteFile.isOpen(),
                         session().readBackReadFile.isOpen()};
        };
        report(*dialog, 403, severity, Outcome::None);
        const bool keep = severity == Severity::Info;
        EXPECT_EQ(openAtBox, std::vector<bool>(3, keep));
        EXPECT_EQ(session().imageFile.isOpen(), keep);
        EXPECT_EQ(session().readBackWriteFile.isOpen(), keep);
        EXPECT_EQ(session().readBackReadFile.isOpen(), keep);
        session().imageFile.close();
        session().readBackWriteFile.close();
        session().readBackReadFile.close();
    }
}

TEST_F(ReportMessageTest, ErrorWithNothingOpenLeavesTheLinkAlone) {
    connect();
    report(*dialog, 401, Severity::Error, Outcome::None);
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.closes, 0);
    EXPECT_FALSE(session().imageFile.isOpen());
}

TEST_F(ReportMessageTest, EndsOneWaitCursorLevelBeforeTheBox) {
    WaitCursor& cursor = session().waitCursor();
    std::vector<int> levelAtBox;
    std::vector<bool> busyAtBox;
    view.onMessage = [&](const RecordingView::Message&) {
        levelAtBox.push_back(cursor.level());
        busyAtBox = view.busyChanges;
    };

    cursor.begin();
    cursor.begin();
    report(*dialog, 307, Severity::Info, Outcome::Ok);
    EXPECT_EQ(cursor.level(), 1);
    EXPECT_EQ(busyAtBox, std::vector<bool>{true}) << "one level is still held";

    report(*dialog, 401, Severity::Error, Outcome::None);
    EXPECT_EQ(busyAtBox, (std::vector<bool>{true, false})) << "the pointer is normal at the box";

    // With no level left the report changes nothing, and a later end stays harmless.
    report(*dialog, 401, Severity::Error, Outcome::None);
    cursor.end();
    EXPECT_EQ(levelAtBox, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(cursor.level(), 0);
    EXPECT_EQ(view.busyChanges, (std::vector<bool>{true, false}));
}

TEST_F(ReportMessageTest, ClearsTheStatusLineAfterTheBoxAndShowsTheFields) {
    session().setStatus(msg::Erasing, true);
    dialog->showAndRepaint();
    ASSERT_EQ(dialog->controls().information, "Auto -  Erasing");
    dialog->WriteFilePath = "/somewhere/prog.mhx"; // a field not shown yet
    std::string statusAtBox;
    view.onMessage = [&](const RecordingView::Message&) {
        statusAtBox = dialog->controls().information;
    };
    const int repaintsBefore = view.repaints;

    report(*dialog, 203, Severity::Error, Outcome::None);

    EXPECT_EQ(statusAtBox, "Auto -  Erasing");
    EXPECT_EQ(session().status(), "");
    EXPECT_EQ(dialog->controls().information, "");
    EXPECT_EQ(dialog->controls().writeFile, "/somewhere/prog.mhx");
    EXPECT_GT(view.repaints, repaintsBefore);
}

TEST_F(ReportMessageTest, FatalDeletesTheTemporaryFilesClosesTheLinkAndEnds) {
    for (const Severity severity : {Severity::Fatal, Severity::FatalInOperation}) {
        SCOPED_TRACE(static_cast<int>(severity));
        connect();
        for (std::string_view name : kTemporaryFiles) {
            touch(session().workFile(name));
        }
        const std::string runFolder = session().WorkDir();
        // Whatever else a converter cut short left in the run's folder goes with it; files of
        // other runs in the current folder stay.
        touch(session().workFile("_w_o_r_k.6"));
        touch("keep.txt");
        touch("batch.bat");
        bool filesAtBox = false;
        view.onMessage = [&](const RecordingView::Message&) {
            filesAtBox = exists(runFolder + "batch.bat") && exists(runFolder + "_w_o_r_k.bin");
        };
        const int closesBefore = port.closes;

        const auto status = report(*dialog, 218, severity, Outcome::None);

        ASSERT_TRUE(status.has_value()) << "the process goes on";
        EXPECT_NE(*status, 0) << "a fatal end must not look like success";
        EXPECT_TRUE(filesAtBox) << "the files are deleted after the box";
        for (std::string_view name : kTemporaryFiles) {
            EXPECT_FALSE(exists(runFolder + std::string(name))) << name;
        }
        EXPECT_FALSE(exists(runFolder)) << "the run's folder is gone";
        EXPECT_TRUE(exists("keep.txt"));
        EXPECT_TRUE(exists("batch.bat")) << "another run's file in the current folder";
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.closes, closesBefore + 1);
    }
}

TEST_F(ReportMessageTest, FatalWithoutAnyTemporaryFileStillEnds) {
    const auto status = report(*dialog, 204, Severity::Fatal, Outcome::None);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_EQ(view.messages.size(), 1u);
    EXPECT_FALSE(port.isOpen());
}

TEST_F(ReportMessageTest, InfoAndErrorReturnToTheCaller) {
    touch(session().workFile("batch.bat"));
    connect();
    EXPECT_FALSE(report(*dialog, 301, Severity::Info, Outcome::Ok).has_value());
    EXPECT_FALSE(report(*dialog, 215, Severity::Error, Outcome::None).has_value());
    EXPECT_TRUE(exists(session().workFile("batch.bat")));
    EXPECT_TRUE(port.isOpen());
}

// ---- Progress bar --------------------------------------------------------------------------

TEST(ProgressBar, StepPastTheUpperBoundStartsOverAtTheLowerBound) {
    struct Case {
        std::uint16_t lower;
        std::uint16_t upper;
        int start;
        int step;
        std::vector<int> positions; ///< after each StepIt
    };
    const Case cases[] = {
        {0, 3, 0, 1, {1, 2, 3, 0, 1}}, {5, 10, 8, 1, {9, 10, 5, 6}},
        {0, 20, 18, 3, {0, 3}},        {16320, 16383, 16382, 1, {16383, 16320}},
        {0, 8, 0, 4, {4, 8, 0}},
    };
    for (const Case& c : cases) {
        ProgressBar bar;
        bar.SetRange(c.lower, c.upper);
        bar.SetPosition(c.start);
        bar.SetStep(c.step);
        std::vector<int> seen;
        for (std::size_t i = 0; i < c.positions.size(); ++i) {
            bar.StepIt();
            seen.push_back(bar.GetPosition());
        }
        EXPECT_EQ(seen, c.positions) << c.lower << ".." << c.upper << " step " << c.step;
    }
}

TEST(ProgressBar, BoundsTakeTheLow16Bits) {
    EXPECT_EQ(progressBound(16320), 16320);
    EXPECT_EQ(progressBound(0xFFFF), 0xFFFF);
    EXPECT_EQ(progressBound(0x10000), 0);
    EXPECT_EQ(progressBound(0x12345), 0x2345);
    EXPECT_EQ(progressBound(0x3FFFF), 0xFFFF);
    EXPECT_EQ(progressBound(1536), 1536);
}

TEST(ProgressBar, FractionIsEmptyBelowAndFullAbove) {
    ProgressBar bar;
    bar.SetRange(16320, 16383);
    struct Case {
        int position;
        double fraction;
    };
    for (const Case c : {Case{0, 0.0}, Case{16000, 0.0}, Case{16320, 0.0}, Case{16383, 1.0},
                         Case{20000, 1.0}, Case{-5, 0.0}}) {
        bar.SetPosition(c.position);
        EXPECT_DOUBLE_EQ(bar.fraction(), c.fraction) << "position " << c.position;
        EXPECT_EQ(bar.GetPosition(), c.position) << "the position is kept as set";
    }
    bar.SetRange(0, 20);
    bar.SetPosition(5);
    EXPECT_DOUBLE_EQ(bar.fraction(), 0.25);
    bar.SetRange(7, 7);
    for (int position : {6, 7, 8}) {
        bar.SetPosition(position);
        const double f = bar.fraction();
        EXPECT_TRUE(f == 0.0 || f == 1.0) << "an empty range draws empty or full, got " << f;
    }
}

// ---- Wait cursor ---------------------------------------------------------------------------

TEST(WaitCursor, CountsLevelsAndNeverGoesBelowZero) {
    std::vector<bool> shown;
    WaitCursor cursor([&](bool busy) { shown.push_back(busy); });
    cursor.begin();
    cursor.begin();
    cursor.end();
    EXPECT_EQ(shown, std::vector<bool>{true}) << "one level is left";
    cursor.end();
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
    cursor.end();
    cursor.end();
    EXPECT_EQ(cursor.level(), 0);
    EXPECT_EQ(shown, (std::vector<bool>{true, false})) << "ends with no level change nothing";
    cursor.begin();
    EXPECT_EQ(shown, (std::vector<bool>{true, false, true})) << "no pending level was left";
    EXPECT_EQ(cursor.level(), 1);
}

TEST(WaitCursor, EndingTwiceAfterOneBeginLeavesTheNormalPointer) {
    std::vector<bool> shown;
    WaitCursor cursor([&](bool busy) { shown.push_back(busy); });
    cursor.begin();
    cursor.end();
    cursor.end();
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
    EXPECT_EQ(cursor.level(), 0);
}

} // namespace
} // namespace zelvo
