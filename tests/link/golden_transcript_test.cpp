// Golden transcripts of the main window's operations: for each operation's success and each way
// it fails, everything the controller does that can be seen from outside (the bytes on the line
// between its boxes, notices, status texts, progress, button states, busy pointer, port opens,
// closes and discards, pauses, the end of the process), then its reports and the files it left.
// Each case is driven only as a front end drives the controller, and its transcript must equal
// tests/link/golden/CASE.txt.
//
// After a change of behaviour that is meant, rewrite the files and review their diff:
//     ZELVO_UPDATE_GOLDEN=1 build/tests-bin/zelvo_link_tests --gtest_filter='Golden*'

#include "ops/srecord_builder.h"
#include "tests/batch/scoped_environment.h"
#include "tests/link/dialog_fixture.h"
#include "tests/link/transcript.h"
#include "tests/support/golden_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace zelvo::test {
namespace {

using test::operator<<;

using Bytes = std::vector<std::uint8_t>;

// Declared ahead because GoldenCase holds a function taking this fixture by reference, while the
// fixture itself takes GoldenCase as its parameter type.
class GoldenTranscriptTest;

// One row of kCases. The name serves both as the last part of the test's name and as the stem of
// the golden file, so renaming a case also means renaming its file.
struct GoldenCase {
    const char* name;
    // Drives the controller through the fixture's public members. Checks belong in the golden
    // file, so a case needs no expectations of its own.
    std::function<void(GoldenTranscriptTest&)> run;
    /// The image is converted for real, by the build's zelvo-batch and hxcv.
    bool convert = false;
};

// A file that cannot be opened gives an empty string, not an error, so a caller that must tell
// missing from empty has to check for the file first.
std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps line ends as they are on disk.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Records one case as text. The port and view that the controller receives are decorators which
// write to the transcript, the clock reports its pauses there, and the steps add "#" lines between
// them. A case runs first, finish() then adds the state left behind, and the test compares the
// whole text with the golden file.
class GoldenTranscriptTest : public DialogTest, public ::testing::WithParamInterface<GoldenCase> {
public:
    // Text that differs from one machine or run to the next is mapped to fixed marks; otherwise
    // the golden files would match only where they were written. A new source of such text, for
    // example another temporary name, needs its own replacement here.
    GoldenTranscriptTest() {
        transcript.replace(dir.dir(), "<dir>/");
        transcript.replace(dir.path().string(), "<dir>");
        transcript.replace(programDirectory().string() + "/", "<bin>/");
        // The run's own folder carries the process id and letters of its own.
        transcript.replacePattern("run-[0-9]+-[A-Za-z0-9]{6}", "<run>");
        // Copy's new file beside its output, and the replacement of an image, likewise.
        transcript.replacePattern("\\.[A-Za-z0-9]{6}\\.(part|new)\\b", ".XXXXXX.$1");
        // Pauses enter the transcript in order with the port and screen events, so a changed delay
        // shows up as a difference.
        dialogClock.onSleep = [this](std::chrono::milliseconds d) { transcript.sleep(d); };
    }
    /// The controller goes before the decorators it was given.
    ~GoldenTranscriptTest() override { destroyDialog(); }

    // ---- What a case does, each step noted in the transcript -------------------------------

    /// The loader file of the chip definition: one byte.
    void loader() { writeFile("LOADER.BIN", "\xA5"); }
    /// Writes the chip definition and the recent settings and starts the window.
    void begin(const std::vector<ChipSection>& sections = {ChipSection{}}, int cpu = 0,
               int speed = 0) {
        // Noted before start(), so whatever the start itself causes appears beneath this line.
        transcript.note("# start cpu=" + std::to_string(cpu) + " speed=" + std::to_string(speed));
        start(sections, cpu, speed);
    }
    /// The usual way to a running loader: start, and the Download button on a fresh chip.
    void downloaded(const std::vector<ChipSection>& sections = {ChipSection{}}) {
        // The loader file is written before the window starts and the chip is attached before the
        // button is pressed. Nothing here checks that the download worked; a failure would show in
        // the transcript. Cases script the chip's later answers after this call, so that they
        // apply to the operation under test.
        loader();
        begin(sections);
        chip.attachToBootRom();
        press(ControlId::Download);
    }
    // The step is noted first, so the events up to the next "#" line belong to this button.
    // onButton can leave by a ProcessEnded exception, and then the rest of the case is skipped.
    void press(ControlId button) {
        transcript.note("# press " + buttonName(button));
        dialog().onButton(button);
    }
    // For actions that do not go through a button. Call it before the action, so that the effects
    // follow their heading.
    void step(const std::string& what) { transcript.note("# " + what); }
    /// Makes `image` the current image of the write file "prog.mhx" (selected in the window).
    void currentImage(const Bytes& image) {
        step("the write file prog.mhx with a current image");
        // A failed ASSERT returns from this helper alone, and the case runs on. The test body
        // checks for a fatal failure afterwards and skips the comparison.
        ASSERT_TRUE(useCurrentImage(image));
    }
    /// The lines of a file of the program directory, into the transcript.
    void showFile(const std::filesystem::path& path) {
        // The heading is written even when the file is missing, since readFile then gives no text;
        // such a file looks like an empty one here.
        transcript.note("== file " + path.filename().string());
        for (const std::string& line : splitLines(readFile(path))) {
            transcript.note("| " + Transcript::quoted(line));
        }
    }

    /// The program directory's files whose names end with `suffix`.
    std::vector<std::filesystem::path> filesEndingWith(const std::string& suffix) const {
        // The order of a directory iterator is unspecified, so the paths are sorted before they
        // are returned; without that, the transcript could change between runs.
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename().string().ends_with(suffix)) {
                found.push_back(entry.path());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    using DialogTest::chip;
    using DialogTest::dialog;
    using DialogTest::dir;
    using DialogTest::onRepaint;
    using DialogTest::port;
    using DialogTest::runFile;
    using DialogTest::view;
    using DialogTest::writeFile;

protected:
    // The controller gets the recording decorators in place of the bare port and view. Cases still
    // script the bare ones through `port` and `view`, which the decorators wrap.
    SerialPort& dialogPort() override { return recordedPort; }
    View& dialogView() override { return screen; }
    // Cases without `convert` keep the tool directory the base fixture chose; the others are
    // pointed at the build's own programs.
    void adjustConfig(DialogConfig& config) override {
        if (GetParam().convert) {
            config.toolDir = programDirectory().string() + "/";
        }
    }

    /// The summary after the case: the state left, the reports, the files; then the window's
    /// end when the process did not end already.
    void finish(std::optional<int> endedWith) {
        // A value means the case ended the process with that status; no value means the last call
        // returned normally.
        transcript.note(endedWith ? "== the process ended with " + std::to_string(*endedWith)
                                  : std::string("== returned"));
        // Taken before the shutdown below, because the controls, the session and the link are
        // reached through the controller, which is gone after destroyDialog(). The cursor level
        // and the link state show whether an operation left the pointer busy or the port open.
        transcript.note(
            "final " +
            Transcript::snapshot(ShownControls(dialog().controls(), dialog().progress())) +
            " busy-level=" + std::to_string(dialog().session().waitCursor().level()) +
            " link=" + (dialog().session().link().IsOpen() ? "open" : "closed"));
        transcript.note("== reports");
        // Reports are written in the order the session holds them, with the detail quoted.
        for (const auto& r : dialog().session().reports()) {
            transcript.note(std::to_string(r.id) + " " + severityName(r.severity) + " " +
                            outcomeName(r.outcome) + " " + Transcript::quoted(r.detail));
        }
        // The first listing shows what the operation left. When the case returned, a second one
        // follows the shutdown, and the difference between the two is what closing the window did
        // to the files.
        listFiles();
        // Checked first because not every case need leave this file, and showFile would print a
        // bare heading for a missing one.
        if (std::filesystem::exists(dir.path() / "datafile.txt")) {
            showFile(dir.path() / "datafile.txt");
        }
        // After the end of the process there is no orderly shutdown to record; the controller is
        // then dropped by the fixture's destructor.
        if (!endedWith) {
            // The window's end: shutdown, then the controller goes.
            transcript.note("# shutdown");
            dialog().shutdown();
            destroyDialog();
            listFiles();
        }
    }

    // Fixes the locale for as long as the fixture lives, so that text which depends on the
    // language stays the same on every machine. As the first member, it is destroyed after the
    // others.
    ScopedEnvironment language{"LC_ALL", "C"};
    // Declared before the two decorators, which are built from it and so are destroyed before it.
    // Keep this order.
    Transcript transcript;
    Transcript::Port recordedPort{port, transcript};
    // The callback looks up the controls each time it is called, because no controller exists yet
    // when this member is built; begin() starts it later.
    Transcript::Screen screen{view, transcript, [this] {
                                  return ShownControls(dialog().controls(), dialog().progress());
                              }};

private:
    void listFiles() {
        // The set sorts the names, since directory iteration has no fixed order. Paths are
        // relative to the program directory with forward slashes, and a trailing slash marks a
        // directory.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            names.insert(std::filesystem::relative(entry.path(), dir.path()).generic_string() +
                         (entry.is_directory() ? "/" : ""));
        }
        transcript.note("== files");
        for (const std::string& name : names) {
            transcript.note("  " + name);
        }
    }
    // A button without a name here appears as its number, so a case for another button still works
    // but reads less well.
    static std::string buttonName(ControlId id) {
        switch (id) {
        case ControlId::Download:
            return "Download";
        case ControlId::Erase:
            return "Erase";
        case ControlId::BlankCheck:
            return "BlankCheck";
        case ControlId::WriteVerify:
            return "WriteVerify";
        case ControlId::ReadCompare:
            return "ReadCompare";
        case ControlId::Auto:
            return "Auto";
        case ControlId::Copy:
            return "Copy";
        case ControlId::Search:
            return "Search";
        default:
            return std::to_string(static_cast<int>(id));
        }
    }
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // out a new severity. The "?" covers a value outside the enumeration.
    static const char* severityName(Severity s) {
        switch (s) {
        case Severity::Info:
            return "Info";
        case Severity::Error:
            return "Error";
        case Severity::Fatal:
            return "Fatal";
        case Severity::FatalInOperation:
            return "FatalInOperation";
        }
        return "?";
    }
    static const char* outcomeName(Outcome o) {
        switch (o) {
        case Outcome::None:
            return "None";
        case Outcome::Ok:
            return "Ok";
        case Outcome::Ng:
            return "Ng";
        }
        return "?";
    }
};

// endStatus runs the case and turns an end of the process into its status, so cases that end it
// are still summarised and compared.
TEST_P(GoldenTranscriptTest, MatchesItsGoldenFile) {
    const std::optional<int> endedWith = endStatus([this] { GetParam().run(*this); });
    // A fatal failure here means the setup broke, so comparing the transcript, or rewriting the
    // golden file from it, would mislead.
    if (HasFatalFailure()) {
        return;
    }
    finish(endedWith);
    const std::filesystem::path golden =
        std::filesystem::path(ZELVO_GOLDEN_DIR) / (std::string(GetParam().name) + ".txt");
    // The comparison comes after finish(), so the shutdown and the last file listing are part of
    // what must match.
    EXPECT_TRUE(GoldenFile(golden).matches(transcript.text()));
}

// ---- Images and flash contents --------------------------------------------------------------

constexpr std::size_t kFlash = 65536;
// The flash has 65536 / 512 = 128 blocks, so block 100, at offset 51200 (0xC800), lies inside it.
constexpr std::size_t kBlock = 512;

/// Data in three blocks of the 64 KiB flash: all of block 0, the first byte of block 1 and a
/// pattern in block 100; 0xFF elsewhere.
Bytes threeBlockImage() {
    Bytes image(kFlash, 0xFF);
    for (std::size_t i = 0; i < kBlock; ++i) {
        // The cast keeps the low byte, so the values run 0 to 255 twice in the block: index 255
        // gives 0xFF and index 256 gives 0 again.
        image[i] = static_cast<std::uint8_t>(i);
        // Also modulo 256, with a different sequence from block 0: index 0 gives 3, index 1 gives
        // 10, and index 37 gives 262, stored as 6.
        image[100 * kBlock + i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // One byte of data followed by 511 bytes of 0xFF: a block that is nearly blank but still has
    // to be written.
    image[kBlock] = 0x5A;
    return image;
}

/// Different bytes all over the flash.
Bytes fullImage() {
    Bytes image(kFlash);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // The shifted term makes each 256-byte page differ from the others: offset 0 holds 0 and
        // offset 256 holds 1, where i * 13 alone would give 0 for both. Data read from the wrong
        // page therefore cannot compare equal.
        image[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
    }
    return image;
}

/// The scripted chip's flash holds `bytes` from 0xFF0000 on.
void flashHolds(ScriptedChip& chip, const Bytes& bytes) {
    // The bytes are captured by copy, because callers pass temporaries and the chip reads them
    // long after this function has returned.
    chip.flash = [bytes](std::uint32_t address) {
        // Unsigned arithmetic: 0xFF1234 gives 0x1234, while an address below 0xFF0000 wraps to a
        // huge offset and so reads as 0xFF, like one past the end.
        const std::uint32_t offset = address - 0xFF0000;
        return offset < bytes.size() ? bytes[offset] : std::uint8_t{0xFF};
    };
}

// The second term changes every 512 bytes, so blocks differ: 0xFF0000 gives 0x80 and 0xFF0200
// gives 0x81. The two 256-byte halves of one block are alike.
std::uint8_t copyPattern(std::uint32_t address) {
    return static_cast<std::uint8_t>((address * 7 + (address >> 9)) & 0xFF);
}

/// An S-record write file: data at 0xFF0000 and 0xFF5000, and `outside` bytes below the flash.
std::string writeFileText(std::size_t outside, bool badChecksum = false) {
    std::string text = BuildSRecord(0, 0, reinterpret_cast<const std::uint8_t*>("ZL47"), 4);
    // Sixteen bytes, 0x10 to 0x1F, shared by all the data records. `outside` is taken from the
    // same buffer, so it must not exceed 16.
    Bytes data(16);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    text += BuildSRecord(2, 0xFF0000, data.data(), data.size());
    std::string second = BuildSRecord(2, 0xFF5000, data.data(), data.size());
    if (badChecksum) {
        // Replaces the character before the last one by '1' if it was '0' and by '0' otherwise, so
        // it differs whatever the digit was. This counts on a line end of one character.
        second[second.size() - 2] = second[second.size() - 2] == '0' ? '1' : '0';
    }
    text += second;
    if (outside > 0) {
        text += BuildSRecord(2, 0x001000, data.data(), outside);
    }
    // The closing record carries no data, hence the null pointer with length 0.
    text += BuildSRecord(8, 0, nullptr, 0);
    return text;
}

using G = GoldenTranscriptTest;

// ---- Cases ----------------------------------------------------------------------------------

const GoldenCase kCases[] = {
    // Download
    {"DownloadOk", [](G& t) { t.downloaded(); }},
    {"DownloadSyncSilent",
     [](G& t) {
         t.loader();
         t.begin();
         t.chip.attachToBootRom();
         t.chip.boot[ScriptedChip::Sync] = noAnswer();
         t.press(ControlId::Download);
     }},
    {"DownloadSyncWrongReply",
     [](G& t) {
         t.loader();
         t.begin();
         t.chip.attachToBootRom();
         t.chip.boot[ScriptedChip::Sync] = answer(0x12);
         t.press(ControlId::Download);
     }},
    {"DownloadUncheckedRepliesSilent",
     [](G& t) {
         ChipSection unchecked;
         unchecked.downloadOption = "1";
         t.loader();
         t.begin({unchecked});
         t.chip.attachToBootRom();
         // All three boot steps stay silent in one case, so the transcript shows the whole
         // download running without their replies.
         for (auto s : {ScriptedChip::Sync, ScriptedChip::LoadFrame, ScriptedChip::SecondSync}) {
             t.chip.boot[s] = noAnswer();
         }
         t.press(ControlId::Download);
     }},
    {"DownloadPortDoesNotOpen",
     [](G& t) {
         t.loader();
         t.begin();
         t.chip.attachToBootRom();
         t.port.openResults = {PortOpenError::NotFound};
         t.press(ControlId::Download);
     }},
    {"DownloadSecondRatePortBusy",
     [](G& t) {
         t.loader();
         t.begin();
         t.chip.attachToBootRom();
         // The first open succeeds and the second is refused, so the failure comes when the port
         // is opened again, after the first stage has already used the line.
         t.port.openResults = {PortOpenError::Ok, PortOpenError::Busy};
         t.press(ControlId::Download);
     }},
    {"DownloadLoaderMissing",
     [](G& t) {
         // loader() is left out on purpose: the chip definition is written, but LOADER.BIN does
         // not exist.
         t.begin();
         t.chip.attachToBootRom();
         t.press(ControlId::Download);
     }},
    {"DownloadNoRateForTheClock",
     [](G& t) {
         ChipSection oneRate;
         // The chip lists a single rate, while the window starts with speed index 1, for which the
         // list has no entry.
         oneRate.baud = "9600";
         t.loader();
         t.begin({oneRate}, 0, 1);
         t.chip.attachToBootRom();
         t.press(ControlId::Download);
     }},

    // Erase
    {"EraseOk",
     [](G& t) {
         t.downloaded();
         t.chip.frameAnswers = {answer('1', 10)};
         t.press(ControlId::Erase);
     }},
    {"EraseTimeout",
     [](G& t) {
         t.downloaded();
         t.chip.frameAnswers = {noAnswer()};
         t.press(ControlId::Erase);
     }},
    {"EraseOtherStatus",
     [](G& t) {
         t.downloaded();
         t.chip.frameAnswers = {answer('2')};
         t.press(ControlId::Erase);
     }},

    // Blank Check
    {"BlankCheckOk",
     [](G& t) {
         t.downloaded();
         t.chip.frameAnswers = {answer('1', 5)};
         t.press(ControlId::BlankCheck);
     }},
    {"BlankCheckNotBlank",
     [](G& t) {
         t.downloaded();
         t.chip.frameAnswers = {answer('4', 1)};
         t.press(ControlId::BlankCheck);
     }},
    {"BlankCheckTimeout",
     [](G& t) {
         t.downloaded();
         t.chip.frameAnswers = {noAnswer()};
         t.press(ControlId::BlankCheck);
     }},
    {"BlankCheckUnexpectedStatus",
     [](G& t) {
         t.downloaded();
         t.chip.frameAnswers = {answer('2')};
         t.press(ControlId::BlankCheck);
     }},

    // Write + Verify
    {"WriteVerifyOk",
     [](G& t) {
         t.downloaded();
         t.currentImage(threeBlockImage());
         t.press(ControlId::WriteVerify);
     }},
    {"WriteVerifyBlockRefusedOnce",
     [](G& t) {
         t.downloaded();
         t.currentImage(threeBlockImage());
         // The first data block is accepted and the second refused. The list then holds no further
         // refusal, so the repeat can succeed.
         t.chip.writeDataAnswers = {answer('1'), answer('2')};
         t.press(ControlId::WriteVerify);
     }},
    {"WriteVerifyBlockRefusedUntilFatal",
     [](G& t) {
         t.downloaded();
         t.currentImage(threeBlockImage());
         // Three attempts, each refused; the fourth is never made.
         t.chip.writeDataAnswers = {answer('2'), answer('2'), answer('2'), answer('2')};
         t.press(ControlId::WriteVerify);
     }},
    {"WriteVerifyFrameAnsweredNotBlank",
     [](G& t) {
         t.downloaded();
         t.currentImage(threeBlockImage());
         // The same status that Blank Check takes as not blank, here given to the frames of a
         // write, and repeated so that further attempts meet it too.
         t.chip.frameAnswers = {answer('4'), answer('4'), answer('4')};
         t.press(ControlId::WriteVerify);
     }},
    {"WriteVerifyImageOfTheWrongLength",
     [](G& t) {
         t.downloaded();
         t.currentImage(threeBlockImage());
         // Another program cuts the checked image short once Write + Verify has begun.
         t.step("the checked image is cut to 1000 bytes at the first paint of Write+Verify");
         // The flag lives in the mutable lambda, so the file is cut once however often the window
         // repaints. Waiting for "Writing" matters: cut any earlier, the image would already be
         // short when it is checked, and another failure would be recorded.
         t.onRepaint = [&t, cut = false]() mutable {
             if (!cut && t.dialog().controls().information.find("Writing") != std::string::npos) {
                 cut = true;
                 std::filesystem::resize_file(t.runFile("_w_o_r_k.img"), 1000);
             }
         };
         t.press(ControlId::WriteVerify);
     }},
    {"WriteVerifyWithoutWriteFile",
     [](G& t) {
         t.downloaded();
         t.dialog().controls().writeFile = "";
         t.press(ControlId::WriteVerify);
     }},

    // Read + Compare
    {"ReadCompareOk",
     [](G& t) {
         t.downloaded();
         t.currentImage(fullImage());
         // The flash and the current image are the same, so every byte compares equal.
         flashHolds(t.chip, fullImage());
         t.press(ControlId::ReadCompare);
     }},
    {"ReadCompareOneByteDiffers",
     [](G& t) {
         t.downloaded();
         t.currentImage(fullImage());
         Bytes flash = fullImage();
         // One flipped bit: offset 0x1234 holds 0xB6 in the image and 0xF6 in the flash.
         flash[0x1234] ^= 0x40;
         flashHolds(t.chip, flash);
         t.press(ControlId::ReadCompare);
     }},
    {"ReadCompareDataGap",
     [](G& t) {
         t.downloaded();
         t.currentImage(fullImage());
         flashHolds(t.chip, fullImage());
         t.chip.readDataGapAt = 600;
         t.press(ControlId::ReadCompare);
     }},

    // Auto
    {"AutoOkFromTheBootRom",
     [](G& t) {
         // No Download press comes before Auto, so Auto itself has to bring the loader up from the
         // boot ROM.
         t.loader();
         t.begin();
         t.chip.attachToBootRom();
         t.currentImage(threeBlockImage());
         t.press(ControlId::Auto);
     }},
    {"AutoStopsAtBlankCheckNotBlank",
     [](G& t) {
         t.loader();
         t.begin();
         t.chip.attachToBootRom();
         t.currentImage(threeBlockImage());
         // The first answer lets the step before the blank check pass; the second is the not-blank
         // status, so the transcript must end without any writing.
         t.chip.frameAnswers = {answer('1'), answer('4')};
         t.press(ControlId::Auto);
     }},

    // Copy
    {"CopyOk",
     [](G& t) {
         t.downloaded();
         t.chip.flash = copyPattern;
         t.dialog().controls().start = "FF0000H";
         t.dialog().controls().end = "FF0800H";
         // Queued before the press, because the file dialog is answered during it. The name is in
         // the program directory, so the listing includes the result.
         t.view.saveAnswers.push_back(t.dir.dir() + "out.mhx");
         t.press(ControlId::Copy);
         t.showFile(t.dir.path() / "out.mhx");
     }},
    {"CopyRangeInvalid",
     [](G& t) {
         t.downloaded();
         // Just the start is changed; FF0080H lies 128 bytes inside a 512-byte block.
         t.dialog().controls().start = "FF0080H";
         t.press(ControlId::Copy);
     }},
    {"CopySaveCancelled",
     [](G& t) {
         t.downloaded();
         // No save answer is queued, which stands for the user cancelling the dialog.
         t.press(ControlId::Copy);
     }},
    {"CopyReadFailsMidCopy",
     [](G& t) {
         t.downloaded();
         t.chip.flash = copyPattern;
         t.dialog().controls().start = "FF0000H";
         t.dialog().controls().end = "FF0800H";
         t.view.saveAnswers.push_back(t.dir.dir() + "out.mhx");
         t.step("the read after the third frame (the second chunk's first) fails");
         // Installed after the download, so the count covers the frames of Copy alone. The
         // equality test makes the read fail once, at frame 3, and not on later frames.
         t.chip.onFrame = [&t, frames = 0](const std::array<std::uint8_t, 8>&) mutable {
             if (++frames == 3) {
                 t.port.failRead();
             }
         };
         // The partial output is shown as it is when the process ends. The exception must then go
         // on, or endStatus would take the case for one that returned and finish() would run the
         // shutdown.
         try {
             t.press(ControlId::Copy);
         } catch (const ProcessEnded&) {
             for (const auto& kept : t.filesEndingWith(".part")) {
                 t.showFile(kept);
             }
             throw;
         }
     }},

    // The window's events
    {"CpuSelectionChangedAfterDownload",
     [](G& t) {
         t.downloaded({ChipSection{}, qk7010()});
         t.step("cpu selection -> 1");
         // The handlers take no argument, so the selection is stored first, as a front end would
         // do, and the event is sent afterwards.
         t.dialog().controls().cpu.selection = 1;
         t.dialog().onCpuSelectionChanged();
     }},
    {"SpeedSelectionChanged",
     [](G& t) {
         t.begin();
         t.step("speed selection -> 1");
         t.dialog().controls().speed.selection = 1;
         t.dialog().onSpeedSelectionChanged();
     }},
    {"SearchAnswered",
     [](G& t) {
         t.begin();
         const std::string chosen = t.writeFile("chosen.mhx", writeFileText(0));
         // The answer has to be waiting before the button is pressed; SearchCancelled queues none.
         t.view.openAnswers.push_back(chosen);
         t.press(ControlId::Search);
     }},
    {"SearchCancelled",
     [](G& t) {
         t.begin();
         t.press(ControlId::Search);
     }},
    {"FileDropped",
     [](G& t) {
         t.begin();
         std::filesystem::create_directory(t.dir.path() / "folder");
         t.step("drop of a folder");
         // The folder goes first, so the transcript shows how it is handled while no file has yet
         // been dropped.
         t.dialog().onDrop({t.dir.dir() + "folder"});
         const std::string dropped = t.writeFile("dropped.mhx", writeFileText(0));
         t.step("drop of dropped.mhx");
         t.dialog().onDrop({dropped});
     }},
    {"ComSelectionWriteFileTypedAndAbout",
     [](G& t) {
         t.begin();
         t.step("com selection -> 2");
         t.dialog().controls().com.selection = 2;
         t.dialog().onComSelectionChanged();
         t.step("write file typed, focus lost");
         // No file of this name is created; the case covers the typed text alone.
         t.dialog().controls().writeFile = t.dir.dir() + "typed.mhx";
         t.dialog().onWriteFileFocusLost();
         t.step("system menu: about");
         t.dialog().onSystemCommand(0x0010);
     }},

    // The image made by the converter
    {"AutoConvertsTheWriteFile",
     [](G& t) {
         t.loader();
         t.begin();
         t.chip.attachToBootRom();
         t.step("the write file prog.mhx, with 4 bytes below the flash");
         // Four data bytes are placed at 0x001000, outside the flash, so the transcript shows what
         // becomes of data that does not belong in the image.
         t.dialog().controls().writeFile = t.writeFile("prog.mhx", writeFileText(4));
         t.press(ControlId::Auto);
         t.showFile(t.runFile("batch.bat"));
     },
     true},
    {"WriteVerifyConverterRefusesTheWriteFile",
     [](G& t) {
         t.downloaded();
         t.step("the write file prog.mhx, with a wrong checksum in its second record");
         // The write file is well formed except for the checksum of the record at 0xFF5000, so the
         // refusal can be put down to that record.
         t.dialog().controls().writeFile = t.writeFile("prog.mhx", writeFileText(0, true));
         t.press(ControlId::WriteVerify);
         // Reached only if the press returns. Should the refusal end the process instead, this
         // file would be absent from the transcript and the comparison would fail.
         t.showFile(t.runFile("batch.bat"));
     },
     true},
};

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so each name in kCases must keep to that.
std::string caseName(const ::testing::TestParamInfo<GoldenCase>& c) {
    return c.param.name;
}

// The prefix gives full names such as Golden/GoldenTranscriptTest.MatchesItsGoldenFile/DownloadOk,
// which is what the filter Golden* selects.
INSTANTIATE_TEST_SUITE_P(Golden, GoldenTranscriptTest, ::testing::ValuesIn(kCases), caseName);

} // namespace
} // namespace zelvo::test
