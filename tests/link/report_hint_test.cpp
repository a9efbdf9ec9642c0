// The hints after a report, made from what the link saw: every wrong or missing answer of the
// download told by what came instead, the loader's silence after it ran, the port that does not
// open (on the command line and in the window's box), in both languages.

#include "ops/report_hint.h"
#include "tests/link/dialog_fixture.h"

namespace zelvo::test {
namespace {

using test::operator<<;

class ReportHintTest : public DialogTest {
protected:
    /// A download of chip ZT64 at 8MHz (9600 bit/s, then 19200) with `step` answered so.
    std::string downloadHint(ScriptedChip::BootStep step, const Answer& reply) {
        writeFile("LOADER.BIN", "\xA5");
        start();
        chip.attachToBootRom();
        chip.boot[step] = reply;
        EXPECT_EQ(session().RunDownload(false), 1);
        return session().reports().empty() ? std::string()
                                           : reportHint(session(), session().reports()[0].id);
    }
};

constexpr const char* kBootCauses =
    "Check, in this order: the chip is in its boot mode and was reset just before the download "
    "(a loader from an earlier run keeps running until a reset); the clock is 8MHz (the line ran "
    "at 9600 bit/s); the cable and the port fake-COM1.";

struct BootCase {
    const char* name;
    ScriptedChip::BootStep step;
    Answer reply;
    int message;
    std::string fact;
};

class BootAnswerHint : public ReportHintTest, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootAnswerHint, TellsWhatCameInsteadAndThenTheCauses) {
    const std::string hint = downloadHint(GetParam().step, GetParam().reply);
    ASSERT_EQ(reportIds(), std::vector<int>{GetParam().message});
    EXPECT_EQ(hint.substr(0, GetParam().fact.size() + 1), GetParam().fact + " ") << hint;
    if (GetParam().step == ScriptedChip::CheckByte) {
        // The boot ROM did its part: the loader's rate and file come first.
        EXPECT_EQ(hint.substr(GetParam().fact.size() + 1),
                  "The boot ROM took the loader, but the loader did not answer at 19200 bit/s. "
                  "Check, in this order: the clock is 8MHz (it sets the loader's rate); the "
                  "loader file " +
                      dir.dir() +
                      "LOADER.BIN is the one for this chip and clock; the cable and the port "
                      "fake-COM1.");
    } else {
        EXPECT_EQ(hint.substr(GetParam().fact.size() + 1), kBootCauses);
    }
}

Answer zerosThenSilence() {
    return Answer{0x00, 0, 0, false, false, {0x00, 0x00}};
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BootAnswerHint,
    ::testing::Values(
        BootCase{"SyncSilent", ScriptedChip::Sync, noAnswer(), 203,
                 "The chip sent no byte in reply to the sync (0x18)."},
        // Zeros and 0xFF end in the time-out, but they are bytes: the two sides' rates differ.
        BootCase{"SyncZeros", ScriptedChip::Sync, zerosThenSilence(), 203,
                 "The chip sent 0x00 0x00 0x00 in reply to the sync (0x18), which no step sends: "
                 "bytes sent at another rate than the line's 9600 bit/s."},
        BootCase{"SyncFF", ScriptedChip::Sync, answer(0xFF), 203,
                 "The chip sent 0xFF in reply to the sync (0x18), which no step sends: bytes sent "
                 "at another rate than the line's 9600 bit/s."},
        BootCase{"SyncByteOfNoStep", ScriptedChip::Sync, answer(0x12), 201,
                 "The chip sent 0x12 in reply to the sync (0x18), which no step sends: bytes sent "
                 "at another rate than the line's 9600 bit/s."},
        BootCase{"SyncLoaderStatus", ScriptedChip::Sync, answer('1'), 201,
                 "The chip answered the sync (0x18) with '1' (0x31), a status of the loader: a "
                 "loader from an earlier run may still be running."},
        BootCase{"SyncAnsweredAsTheLoadFrame", ScriptedChip::Sync, answer(0x01), 201,
                 "The chip answered the sync (0x18) with 0x01, the boot ROM's answer to the load "
                 "frame."},
        BootCase{"LoadFrameSilent", ScriptedChip::LoadFrame, noAnswer(), 203,
                 "The chip sent no byte in reply to the load frame."},
        // After a good answer at this rate, a wrong byte is the chip's own.
        BootCase{"LoadFrameRefused", ScriptedChip::LoadFrame, answer(0x02), 201,
                 "The chip answered the load frame with 0x02."},
        BootCase{"SecondSyncAnsweredAsTheLoadFrame", ScriptedChip::SecondSync, answer(0x01), 201,
                 "The chip answered the sync (0x18) with 0x01, the boot ROM's answer to the load "
                 "frame."},
        BootCase{"SwitchRefused", ScriptedChip::SwitchFrame, answer('2'), 201,
                 "The chip answered the switch frame (0x40) with '2' (0x32)."},
        BootCase{"CheckSilent", ScriptedChip::CheckByte, noAnswer(), 203,
                 "The chip sent no byte in reply to the check byte (0xE8)."},
        BootCase{"CheckAnsweredByTheBootRom", ScriptedChip::CheckByte, answer(0x11), 201,
                 "The chip answered the check byte (0xE8) with 0x11, the boot ROM's answer to the "
                 "sync (0x18)."},
        BootCase{"CheckByteOfNoStep", ScriptedChip::CheckByte, answer(0x80), 201,
                 "The chip sent 0x80 in reply to the check byte (0xE8), which no step sends: bytes "
                 "sent at another rate than the line's 19200 bit/s."},
        BootCase{"CheckLoaderBusy", ScriptedChip::CheckByte, answer('0'), 201,
                 "The chip answered the check byte (0xE8) with '0' (0x30)."}),
    CaseName());

TEST_F(ReportHintTest, KeepsTheFirstBytesAndCountsTheRest) {
    // Twelve bytes: eleven zeros, then the 0xFF that ends the wait.
    Answer noise{0x00, 0, 0, false, false, std::vector<std::uint8_t>(10, 0x00)};
    noise.stray.push_back(0xFF);
    const std::string hint = downloadHint(ScriptedChip::Sync, noise);
    ASSERT_EQ(reportIds(), std::vector<int>{203});
    EXPECT_EQ(hint.rfind("The chip sent 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 ... (12) in reply "
                         "to the sync (0x18), which no step sends",
                         0),
              0U)
        << hint;
}

class JapaneseHintTest : public ReportHintTest {
protected:
    void adjustConfig(DialogConfig& config) override { config.language = Language::Japanese; }
};

TEST_F(JapaneseHintTest, HasNoBlankBetweenItsSentences) {
    EXPECT_EQ(downloadHint(ScriptedChip::Sync, noAnswer()),
              "チップは 同期 (0x18) に1バイトも応答しませんでした。次の順に確認してください: "
              "チップがブートモードで、ダウンロードの直前にリセットされたか "
              "(前回の実行のローダーはリセットまで動き続けます)。クロックが 8MHz か (回線は "
              "9600 bit/s でした)。ケーブルとポート fake-COM1。");
}

// ---- The loader after it ran ---------------------------------------------------------------

struct LoaderCase {
    const char* name;
    Answer reply;
    std::string hint;
};

class LoaderTimeoutHint : public ReportHintTest,
                          public ::testing::WithParamInterface<LoaderCase> {};

TEST_P(LoaderTimeoutHint, SaysWhetherTheLoaderWasSilentOrBusy) {
    start();
    connect();
    chip.frameAnswers.push_back(GetParam().reply);
    session().RunErase(false);
    ASSERT_EQ(reportIds(), std::vector<int>{203});
    EXPECT_EQ(reportHint(session(), 203), GetParam().hint);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LoaderTimeoutHint,
    ::testing::Values(
        LoaderCase{"Silent", noAnswer(),
                   "The loader stopped answering: the chip may have been reset or its cable "
                   "pulled. Check both, then download again."},
        // Three busy bytes, then a busy status, then nothing until the erase's 30 s are up.
        LoaderCase{"OnlyBusy", Answer{'0', 0, 3, false, false, {}},
                   "The loader answered busy ('0') 4 times but sent no result in time. Reset the "
                   "chip, download again and retry."}),
    CaseName());

// ---- The port -----------------------------------------------------------------------------

struct PortCase {
    const char* name;
    PortOpenError error;
    std::string hint;
};

class PortOpenHint : public ReportHintTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortOpenHint, IsTheSameInTheWindowsBoxAsOnTheCommandLine) {
    writeFile("LOADER.BIN", "\xA5");
    start();
    port.openResults = {GetParam().error};
    EXPECT_EQ(endStatus([&] { session().RunDownload(false); }), 1);
    ASSERT_EQ(reportIds(), std::vector<int>{206});
    EXPECT_EQ(reportHint(session(), 206), GetParam().hint);
    // The box that ends the program carries it as a paragraph of its own.
    ASSERT_EQ(view.messages.size(), 1U);
    const std::string box =
        "ERROR !!\n  No.006 Unable to open COM port.\n This program abort by fatal error.";
    EXPECT_EQ(view.messages[0].text,
              GetParam().hint.empty() ? box : box + "\n\n" + GetParam().hint);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, PortOpenHint,
    ::testing::Values(
        PortCase{"NotFound", PortOpenError::NotFound,
                 "fake-COM1 does not exist: check the cable, or set ZELVO_COMn / --port."},
        PortCase{"Busy", PortOpenError::Busy, "Another program is using fake-COM1."},
        PortCase{"PermissionDenied", PortOpenError::PermissionDenied,
                 "Add yourself to the dialout group (sudo usermod -aG dialout $USER) and log in "
                 "again."},
        PortCase{"OtherReason", PortOpenError::CannotOpen, ""}),
    CaseName());

TEST_F(ReportHintTest, TheWindowShowsATimeoutsBoxAsItWas) {
    downloadHint(ScriptedChip::Sync, noAnswer());
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0].text, "ERROR !!\n  No.003 Timeout error");
}

} // namespace
} // namespace zelvo::test
