// The main window's controller: button states, the selection handlers, Search, Drop, the binding
// of controls to fields with its length check, the system menu, the end of the run and the
// version line.

#include "common/temporary_files.h"
#include "ops/version.h"
#include "tests/support/odd_files.h"
#include "tests/unit/dialog_fixture.h"

#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using test::DialogFixture;
using Entries = std::vector<std::string>;

constexpr ControlId kOperationButtons[] = {ControlId::Erase, ControlId::BlankCheck,
                                           ControlId::WriteVerify, ControlId::ReadCompare,
                                           ControlId::Copy};

void touch(const std::filesystem::path& path) {
    std::ofstream(path, std::ios::binary) << "x";
}

class WriterDialogTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        writeChipDef(test::kThreeChips);
    }

    /// Download and COM list enabled, the five operation buttons disabled.
    void expectDisconnected() const {
        const Controls& c = dialog->controls();
        for (ControlId id : kOperationButtons) {
            EXPECT_FALSE(c.isEnabled(id)) << static_cast<int>(id);
        }
        EXPECT_TRUE(c.isEnabled(ControlId::Download));
        EXPECT_TRUE(c.isEnabled(ControlId::ComList));
    }
};

TEST_F(WriterDialogTest, InitialisationLeavesTheDisconnectedState) {
    writeRecent(1, 2, 3, "/w/prog.mhx");
    WriterDialog& d = start();
    expectDisconnected();
    EXPECT_TRUE(d.controls().isEnabled(ControlId::Auto));
    for (ControlId id :
         {ControlId::CpuList, ControlId::SpeedList, ControlId::WriteFile, ControlId::Search}) {
        EXPECT_TRUE(d.controls().isEnabled(id)) << "never disabled: " << static_cast<int>(id);
    }
    EXPECT_EQ(d.controls().com.entries, (Entries{" COM1", " COM2", " COM3", " COM4"}));
    EXPECT_EQ(d.controls().focus, ControlId::CpuList);
    EXPECT_EQ(d.controls().cpu.selection, 1);
    EXPECT_EQ(d.controls().speed.selection, 2);
    EXPECT_EQ(d.controls().com.selection, 3);
    EXPECT_EQ(d.controls().writeFile, "/w/prog.mhx");
    EXPECT_EQ(d.controls().start, "FE0000H");
    EXPECT_EQ(d.controls().information, "");
    EXPECT_GT(view.controlsChangedCount, 0) << "the fields were shown";
    EXPECT_TRUE(port.opens.empty()) << "initialisation does not touch the port";
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(WriterDialogTest, CpuAndSpeedChangesCloseTheLinkAndDisconnect) {
    struct Case {
        const char* name;
        void (WriterDialog::*handler)();
        bool autoEnabled;
    };
    const Case cases[] = {
        {"CPU", &WriterDialog::onCpuSelectionChanged, true},
        {"CPU", &WriterDialog::onCpuSelectionChanged, false},
        {"Speed", &WriterDialog::onSpeedSelectionChanged, true},
        {"Speed", &WriterDialog::onSpeedSelectionChanged, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.autoEnabled ? ", Auto on" : ", Auto off"));
        writeRecent(0, 0, 2, "/w/a.mhx");
        WriterDialog& d = start();
        connect();
        d.controls().enable(ControlId::Auto, c.autoEnabled);
        const int closesBefore = port.closes;
        d.controls().cpu.selection = 1;
        d.controls().speed.selection = 1;

        (d.*c.handler)();

        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.closes, closesBefore + 1);
        expectDisconnected();
        EXPECT_EQ(d.controls().isEnabled(ControlId::Auto), c.autoEnabled) << "Auto keeps its state";
        EXPECT_EQ(recentInt("CPU"), 1);
        EXPECT_EQ(recentInt("RATE"), 1);
        EXPECT_EQ(recentInt("COM"), 2);
        EXPECT_EQ(recentText("Write File"), "/w/a.mhx");
    }
}

TEST_F(WriterDialogTest, OnlyACpuChangeReloadsTheChipDefinition) {
    writeRecent(1, 2, 0);
    WriterDialog& d = start();
    ASSERT_EQ(d.controls().speed.entries, (Entries{"4MHz", "8MHz", "16MHz"}));
    // An edit of CHIPDEF.INI after the start shows only at the next CPU change.
    writeChipDef("[ZV1064]\r\n[ZV1128]\r\nStartAddress=0xFD0000\r\nClock=1MHz,2MHz\r\n"
                 "[QK7010]\r\nStartAddress=0xFC8000\r\nFlashSize=0x30000\r\nClock=12MHz\r\n");

    d.onSpeedSelectionChanged();
    EXPECT_EQ(d.controls().start, "FE0000H");
    EXPECT_EQ(d.controls().speed.entries, (Entries{"4MHz", "8MHz", "16MHz"}));
    EXPECT_EQ(d.controls().cpu.entries, (Entries{"ZV1064", "ZV1128", "QK7010"}));

    d.onCpuSelectionChanged(); // the same chip, selected again
    EXPECT_EQ(d.controls().start, "FD0000H");
    EXPECT_EQ(d.controls().speed.entries, (Entries{"1MHz", "2MHz"}));
    EXPECT_EQ(d.SpeedIndex, 1) << "clamped to the shorter list";
    EXPECT_EQ(d.controls().speed.selection, 1);

    d.controls().cpu.selection = 2;
    d.onCpuSelectionChanged();
    EXPECT_EQ(d.ChipName(), "QK7010");
    EXPECT_EQ(d.controls().start, "FC8000H");
    EXPECT_EQ(d.controls().bytes, "030000H");
    EXPECT_EQ(d.controls().speed.entries, Entries{"12MHz"});
    EXPECT_EQ(d.controls().speed.selection, 0);
    // The settings are saved before the new chip is loaded, so the file keeps the old clock.
    EXPECT_EQ(recentInt("CPU"), 2);
    EXPECT_EQ(recentInt("RATE"), 1);
}

TEST_F(WriterDialogTest, ComChangeSavesButLeavesTheLinkAlone) {
    WriterDialog& d = start();
    connect();
    d.controls().com.selection = 2;
    d.onComSelectionChanged();
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.closes, 0);
    EXPECT_EQ(d.ComIndex, 2);
    EXPECT_EQ(recentInt("COM"), 2);
    EXPECT_TRUE(d.controls().isEnabled(ControlId::Erase)) << "the button state is unchanged";
    EXPECT_FALSE(d.controls().isEnabled(ControlId::ComList));
}

TEST_F(WriterDialogTest, WriteFileFocusLossSaves) {
    WriterDialog& d = start();
    d.controls().writeFile = "/typed/PROG.MHX";
    d.controls().com.selection = 1;
    d.onWriteFileFocusLost();
    EXPECT_EQ(d.WriteFilePath, "/typed/PROG.MHX");
    EXPECT_EQ(recentText("Write File"), "/typed/PROG.MHX");
    EXPECT_EQ(recentInt("COM"), 1);
}

// ---- Search --------------------------------------------------------------------------------

TEST_F(WriterDialogTest, SearchAsksForAnExistingS2File) {
    WriterDialog& d = start();
    d.onSearch();
    ASSERT_EQ(view.openRequests.size(), 1u);
    const FileDialogRequest& request = view.openRequests[0];
    using Filters = std::vector<std::pair<std::string, std::string>>;
    // The S-record files first and preselected, all files second, then the toolchains' formats.
    EXPECT_EQ(request.filters, (Filters{{"S2 format files (*.mhx;*.cnv;*.s2)", "*.mhx;*.cnv;*.s2"},
                                        {"all files (*.*)", "*.*"},
                                        {"Intel HEX files (*.hex;*.ihx)", "*.hex;*.ihx"},
                                        {"ELF files (*.elf;*.axf;*.out)", "*.elf;*.axf;*.out"}}));
    EXPECT_TRUE(request.mustExist);
    EXPECT_EQ(request.defaultExtension, "");
}

TEST_F(WriterDialogTest, SearchConfirmedTakesTheChosenFile) {
    WriterDialog& d = start();
    const std::string chosen = workDir.write("prog.mhx", "S0");
    view.openAnswers.push_back(chosen);
    d.onSearch();
    EXPECT_EQ(d.WriteFilePath, chosen);
    EXPECT_EQ(d.controls().writeFile, chosen);
    EXPECT_EQ(recentText("Write File"), chosen);
    EXPECT_TRUE(isCurrentDirectory(workDir.path())) << "the current folder is not touched";
}

TEST_F(WriterDialogTest, SearchOpensInTheWriteFilesFolder) {
    WriterDialog& d = start();
    const std::filesystem::path sub = workDir.path() / "sub";
    std::filesystem::create_directories(sub);
    d.controls().writeFile = (sub / "old.mhx").string();
    view.openAnswers.push_back((sub / "new.mhx").string());
    d.onSearch();
    ASSERT_EQ(view.openRequests.size(), 1u);
    EXPECT_EQ(view.openRequests[0].initialDirectory, sub.string());
    EXPECT_EQ(d.WriteFilePath, (sub / "new.mhx").string());
    EXPECT_TRUE(isCurrentDirectory(workDir.path())) << "the current folder is not touched";
}

TEST_F(WriterDialogTest, SearchWithoutAFolderOpensInTheProgramDirectory) {
    // Where a relative write file lies, and where the window's operations work; never the
    // folder the process happened to start in. A folder that is not there is no place to open.
    WriterDialog& d = start();
    std::filesystem::create_directories(programDir.path() / "sub");
    // The runs' folder and a run's own folder show the runs' working files: never opened.
    std::filesystem::create_directories(programDir.path() / "runs" / "run-1-AbCdEf");
    for (const char* typed : {"", "typed.mhx", "sub/typed.mhx", "gone/typed.mhx", "runs/typed.mhx",
                              "runs/run-1-AbCdEf/typed.mhx"}) {
        d.controls().writeFile = typed;
        d.onSearch();
        ASSERT_FALSE(view.openRequests.empty());
        const std::string expected =
            programDir.dir() + (std::string(typed).rfind("sub/", 0) == 0 ? "sub" : "");
        EXPECT_EQ(view.openRequests.back().initialDirectory,
                  expected.back() == '/' ? expected.substr(0, expected.size() - 1) : expected)
            << typed;
    }
}

TEST_F(WriterDialogTest, SearchCancelledKeepsThePathAndSaves) {
    writeRecent(0, 0, 0, "/w/saved.mhx");
    WriterDialog& d = start();
    d.controls().writeFile = "/no/such/folder/typed.mhx";
    d.controls().com.selection = 3;
    ASSERT_TRUE(isCurrentDirectory(workDir.path()));
    d.onSearch(); // no answer queued: cancelled
    EXPECT_EQ(view.openRequests.size(), 1u);
    EXPECT_EQ(d.WriteFilePath, "/no/such/folder/typed.mhx");
    EXPECT_EQ(d.controls().writeFile, "/no/such/folder/typed.mhx");
    EXPECT_EQ(recentText("Write File"), "/no/such/folder/typed.mhx");
    EXPECT_EQ(recentInt("COM"), 3);
    EXPECT_TRUE(isCurrentDirectory(workDir.path()));
}

// ---- Drop ----------------------------------------------------------------------------------

TEST_F(WriterDialogTest, DropOfAFolderOrAMissingPathChangesNothing) {
    writeRecent(0, 0, 0, "/w/saved.mhx");
    const std::string recentBefore = programDir.read("datafile.txt");
    std::filesystem::create_directories(workDir.path() / "folder.mhx");
    WriterDialog& d = start();
    for (const std::vector<std::string>& paths :
         {std::vector<std::string>{workDir.dir() + "folder.mhx"},
          std::vector<std::string>{workDir.dir() + "missing.mhx"},
          std::vector<std::string>{workDir.dir() + "missing.mhx", workDir.write("b.mhx", "S0")},
          std::vector<std::string>{""}, std::vector<std::string>{}}) {
        SCOPED_TRACE(paths.empty() ? "(none)" : paths.front());
        d.onDrop(paths);
        EXPECT_EQ(d.WriteFilePath, "/w/saved.mhx");
        EXPECT_EQ(d.controls().writeFile, "/w/saved.mhx");
        EXPECT_EQ(programDir.read("datafile.txt"), recentBefore);
    }
}

TEST_F(WriterDialogTest, DropOfThreeFilesTakesTheFirst) {
    WriterDialog& d = start();
    const std::string first = workDir.write("a.mhx", "S0");
    const std::string second = workDir.write("b.mhx", "S0");
    const std::string third = workDir.write("c.mhx", "S0");
    d.controls().cpu.selection = 2; // not read by a drop
    d.onDrop({first, second, third});
    EXPECT_EQ(d.WriteFilePath, first);
    EXPECT_EQ(d.controls().writeFile, first);
    EXPECT_EQ(recentText("Write File"), first);
    EXPECT_EQ(recentInt("CPU"), 0);
    EXPECT_EQ(d.controls().cpu.selection, 0) << "the fields were shown";
}

// ---- Binding -------------------------------------------------------------------------------

TEST_F(WriterDialogTest, AChipWhoseAddressTextDoesNotFitIsRefusedButTheListsStayChangeable) {
    writeChipDef("[BIG]\r\nStartAddress=0xFF0000\r\nEndAddress=0x1000000\r\nFlashSize=0x10000\r\n"
                 "[SMALL]\r\nStartAddress=0xFE0000\r\n");
    writeRecent(0, 0, 1, "/w/old.mhx");
    WriterDialog& d = start();
    ASSERT_EQ(d.controls().end, "1000000H");

    // The text the window shows for the chip is no input to check: the operations refuse the
    // chip by name instead.
    d.onButton(ControlId::Download);
    d.onButton(ControlId::Auto);
    ASSERT_EQ(d.session().reports().size(), 2u);
    for (const auto& r : d.session().reports()) {
        EXPECT_EQ(r.id, 236);
        EXPECT_EQ(r.severity, Severity::Error);
        EXPECT_EQ(r.detail,
                  "BIG: EndAddress is 1000000H; it must lie between 000000H and FFFFFFH.");
    }
    EXPECT_EQ(port.opens.size(), 0u) << "nothing is sent for such a chip";

    // The CPU list can be changed away from it.
    d.controls().writeFile = "/w/typed.mhx";
    d.controls().com.selection = 3;
    d.controls().cpu.selection = 1;
    d.onCpuSelectionChanged();
    EXPECT_EQ(d.ChipName(), "SMALL");
    EXPECT_EQ(d.controls().end, "000000H");
    EXPECT_EQ(recentInt("CPU"), 1);
    EXPECT_EQ(recentInt("COM"), 3);
    EXPECT_EQ(recentText("Write File"), "/w/typed.mhx");
    for (const auto& m : view.messages) {
        EXPECT_EQ(m.text.find("7 characters"), std::string::npos) << m.text;
    }
}

TEST_F(WriterDialogTest, ATypedAddressTextOverSevenCharactersStopsReadControls) {
    writeChipDef("[SMALL]\r\nStartAddress=0xFE0000\r\n[OTHER]\r\n");
    writeRecent(0, 0, 1, "/w/old.mhx");
    WriterDialog& d = start();
    d.controls().start = "ABCDEFGH";
    d.controls().writeFile = "/w/typed.mhx";
    d.controls().cpu.selection = 1;

    EXPECT_FALSE(d.ReadControls());
    ASSERT_EQ(view.messages.size(), 1u) << "the platform's own message";
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(d.session().reports().empty()) << "not a catalogue report";
    EXPECT_EQ(d.StartText, "FE0000H") << "the long text is not taken";
    EXPECT_EQ(d.WriteFilePath, "/w/old.mhx") << "the fields after it keep their values";
    EXPECT_EQ(d.CpuIndex, 0);
}

// ---- Odd recent-settings files -------------------------------------------------------------

TEST_F(WriterDialogTest, ARecentSettingsFileThatIsNoPlainFileIsNeitherReadNorReplaced) {
    writeChipDef(test::kThreeChips);
    for (const test::OddFile& c : test::oddFileKinds()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(recentPath());
        c.make(recentPath());
        const auto before = std::filesystem::symlink_status(recentPath()).type();
        WriterDialog& d = start();
        EXPECT_EQ(d.CpuIndex, 0);
        EXPECT_EQ(d.WriteFilePath, "");
        d.controls().writeFile = "/w/typed.mhx";
        d.onWriteFileFocusLost();
        EXPECT_EQ(std::filesystem::symlink_status(recentPath()).type(), before);
    }
}

TEST_F(WriterDialogTest, AHugeRecentSettingsFileIsReadInPartAndWrittenAnewWithItsKeys) {
    writeChipDef(test::kThreeChips);
    std::string text = "[Recent]\r\nCPU=2\r\nRATE=0\r\nCOM=1\r\nWrite File=/w/old.mhx\r\n"
                       "[Mine]\r\nnote=kept\r\n[Junk]\r\n";
    text.resize(20 * 1024 * 1024, 'j'); // no line end: the whole rest is one cut line
    programDir.write("datafile.txt", text);
    WriterDialog& d = start();
    EXPECT_EQ(d.CpuIndex, 2) << "the keys at its start are read";
    EXPECT_EQ(d.WriteFilePath, "/w/old.mhx");

    d.controls().writeFile = "/w/new.mhx";
    d.onWriteFileFocusLost();
    EXPECT_LT(std::filesystem::file_size(recentPath()), 1000U) << "the junk is gone";
    EXPECT_EQ(recentInt("CPU"), 2);
    EXPECT_EQ(recentInt("COM"), 1);
    EXPECT_EQ(recentText("Write File"), "/w/new.mhx");
    EXPECT_EQ(recent().getString("Mine", "note", "", 100), "kept") << "other sections stay";
}

TEST_F(WriterDialogTest, ARememberedPathIsCutWithoutSplittingACharacter) {
    writeChipDef(test::kThreeChips);
    // 258 bytes, then a three-byte character across the 259-byte limit.
    const std::string path = "/" + std::string(257, 'p') + "\xE8\xA8\xAD" + "x.mhx";
    writeRecent(0, 0, 0, path);
    WriterDialog& d = start();
    EXPECT_EQ(d.WriteFilePath, "/" + std::string(257, 'p'));
}

TEST_F(WriterDialogTest, SevenCharacterTextsPass) {
    WriterDialog& d = start();
    d.controls().start = "FFFFFFH";
    d.controls().com.selection = 2;
    EXPECT_TRUE(d.ReadControls());
    EXPECT_EQ(d.StartText, "FFFFFFH");
    EXPECT_EQ(d.ComIndex, 2);
    EXPECT_TRUE(view.messages.empty());
}

// ---- Buttons and the system menu -----------------------------------------------------------

TEST_F(WriterDialogTest, ADisabledButtonDoesNothing) {
    WriterDialog& d = start();
    d.controls().enable(ControlId::Download, false);
    d.controls().enable(ControlId::Auto, false);
    for (ControlId id :
         {ControlId::Erase, ControlId::BlankCheck, ControlId::WriteVerify, ControlId::ReadCompare,
          ControlId::Copy, ControlId::Download, ControlId::Auto}) {
        d.onButton(id);
    }
    EXPECT_TRUE(port.opens.empty());
    EXPECT_TRUE(port.written.empty());
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.saveRequests.empty());
    EXPECT_TRUE(view.busyChanges.empty());
    EXPECT_TRUE(d.session().reports().empty());

    // The same click on the enabled button runs the operation: Copy asks for its file.
    d.controls().enable(ControlId::Copy, true);
    d.onButton(ControlId::Copy);
    EXPECT_EQ(view.saveRequests.size(), 1u);
}

TEST_F(WriterDialogTest, OnlyTheAboutCommandOpensTheAboutBox) {
    WriterDialog& d = start();
    struct Case {
        unsigned command;
        int boxes;
    };
    for (const Case c :
         {Case{0x0010, 1}, Case{0x0011, 1}, Case{0x001F, 1}, Case{0x0000, 0}, Case{0x000F, 0},
          Case{0x0020, 0}, Case{0xF010, 0}, Case{0xF020, 0}, Case{0xF060, 0}, Case{0xF000, 0}}) {
        view.aboutBoxes = 0;
        d.onSystemCommand(c.command);
        EXPECT_EQ(view.aboutBoxes, c.boxes) << std::hex << c.command;
    }
}

// ---- End of the run ------------------------------------------------------------------------

TEST_F(WriterDialogTest, ShutdownDeletesTheTemporaryFilesAndClosesTheLink) {
    WriterDialog& d = start();
    connect();
    const std::string runFolder = d.session().WorkDir();
    for (std::string_view name : kTemporaryFiles) {
        touch(d.session().workFile(name));
        touch(workDir.path() / name); // another run's, in the current folder
    }
    touch(workDir.path() / "prog.bin");
    d.controls().writeFile = "/typed/but/not/saved.mhx";

    d.shutdown();

    for (std::string_view name : kTemporaryFiles) {
        EXPECT_TRUE(std::filesystem::exists(workDir.path() / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(runFolder)) << "the run's folder goes with its files";
    EXPECT_TRUE(std::filesystem::exists(workDir.path() / "prog.bin"));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.closes, 1);
    EXPECT_FALSE(recentExists()) << "closing does not save the recent settings";
    d.shutdown(); // nothing left to delete or close: no error
    EXPECT_EQ(port.closes, 1);
}

TEST(VersionLine, RunsTheMiddleNumbersTogether) {
    struct Case {
        int major, minor, patch, build;
        bool prerelease;
        const char* line;
    };
    const Case cases[] = {
        {5, 0, 0, 0, false, "Version  5.00 L0"},
        {5, 1, 0, 1, false, "Version  5.10 L1"},
        {5, 12, 3, 4, false, "Version  5.123 L4"},
        {5, 1, 0, 1, true, "Version  5.10 L1 \u03B2"},
        {1, 0, 0, 1, true, "Version  1.00 L1 \u03B2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatVersionLine(c.major, c.minor, c.patch, c.build, c.prerelease), c.line);
    }
}

} // namespace
} // namespace zelvo
