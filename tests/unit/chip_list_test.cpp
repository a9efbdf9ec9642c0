// The chip list of a chip definition (chipdef/chip_list.h) and what the window shows after its
// initialisation: the CPU list from CHIPDEF.INI, the selected chip's parameters and Speed list,
// and the selections restored from datafile.txt.

#include "chipdef/chip_list.h"
#include "tests/unit/dialog_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo {
namespace {

using test::DialogFixture;
using Entries = std::vector<std::string>;

class ChipListTest : public DialogFixture {};

TEST_F(ChipListTest, AddressTextsAreSixHexDigitsAndH) {
    struct Case {
        const char* value; ///< nullptr: the key is missing
        const char* text;
        std::int32_t number;
    };
    const Case cases[] = {
        {"0xFF0000", "FF0000H", 0xFF0000},
        {"65536", "010000H", 65536},
        {nullptr, "000000H", 0},
        {"0x20000", "020000H", 0x20000},
        {"0xfe0000", "FE0000H", 0xFE0000},
        {"not a number", "000000H", 0},
        {"0x1000000", "1000000H", 0x1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        std::string section = "[CHIP]\r\nLoadAddress=0x180\r\n";
        if (c.value != nullptr) {
            section += std::string("StartAddress=") + c.value + "\r\nEndAddress=" + c.value +
                       "\r\nFlashSize=" + c.value + "\r\n";
        }
        const ChipEntry entry = chipEntry(Profile::parse(section), "chip");
        EXPECT_EQ(entry.params, (ChipParams{0x180, c.number, c.number, c.number}));
        EXPECT_EQ(entry.start, c.text);
        EXPECT_EQ(entry.end, c.text);
        EXPECT_EQ(entry.bytes, c.text);
        writeChipDef(section);
        WriterDialog& d = start();
        EXPECT_EQ(d.Chip.LoadAddress, 0x180);
        EXPECT_EQ(d.Chip.StartAddress, c.number);
        EXPECT_EQ(d.Chip.EndAddress, c.number);
        EXPECT_EQ(d.Chip.FlashSize, c.number);
        EXPECT_EQ(d.StartText, c.text);
        EXPECT_EQ(d.controls().start, c.text);
        EXPECT_EQ(d.controls().end, c.text);
        EXPECT_EQ(d.controls().bytes, c.text);
    }
}

TEST_F(ChipListTest, SpeedListFromTheClockText) {
    struct Case {
        const char* clockLine; ///< the whole line, or nullptr for none
        int savedRate;
        Entries entries;
        int speedIndex;
        int selection;
    };
    const Case cases[] = {
        {"Clock=4MHz,8MHz,16MHz", 5, {"4MHz", "8MHz", "16MHz"}, 2, 2},
        {"Clock=4MHz,8MHz,16MHz", 1, {"4MHz", "8MHz", "16MHz"}, 1, 1},
        {"Clock=,,", 0, {"4MHz", "8MHz", "16MHz"}, 0, 0},
        {"Clock=,", 7, {"4MHz", "8MHz", "16MHz"}, 2, 2},
        {"Clock=10MHz", 2, {"10MHz"}, 0, 0},
        {"Clock=4MHz, 8MHz", 1, {"4MHz", " 8MHz"}, 1, 1},
        {"Clock=,4MHz,,8MHz,", 0, {"4MHz", "8MHz"}, 0, 0},
        {nullptr, 3, {}, 3, -1},
        {"Clock=", 1, {}, 1, -1},
        {"Clock=4MHz,8MHz", -1, {"4MHz", "8MHz"}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clockLine ? c.clockLine : "(no Clock)");
        std::string section = "[CHIP]\r\nStartAddress=0xFF0000\r\n";
        if (c.clockLine != nullptr) {
            section += std::string(c.clockLine) + "\r\n";
        }
        EXPECT_EQ(chipEntry(Profile::parse(section), "Chip").speeds, c.entries);
        writeChipDef(section);
        writeRecent(0, c.savedRate, 0);
        WriterDialog& d = start();
        EXPECT_EQ(d.controls().speed.entries, c.entries);
        EXPECT_EQ(d.SpeedIndex, c.speedIndex);
        EXPECT_EQ(d.controls().speed.selection, c.selection);
    }
}

TEST_F(ChipListTest, ClockTextIsCutTo249Characters) {
    const std::string first(245, 'x');
    const std::string text = "[CHIP]\r\nClock=" + first + ",ABCDEFGH,IJ\r\n";
    EXPECT_EQ(chipEntry(Profile::parse(text), "CHIP").speeds, (Entries{first, "ABC"}));
    writeChipDef(text);
    WriterDialog& d = start();
    EXPECT_EQ(d.controls().speed.entries, (Entries{first, "ABC"}));
}

TEST_F(ChipListTest, CpuListIsInFileOrderAndUpperCase) {
    const std::string text = "[C]\r\nStartAddress=0xFF0000\r\n"
                             "[b]\r\nStartAddress=0xFE0000\r\n"
                             "[A]\r\nStartAddress=0xFD0000\r\n"
                             "[qk7010]\r\nStartAddress=0xFC8000\r\nClock=12MHz,24MHz\r\n";
    EXPECT_EQ(cpuListEntries(Profile::parse(text)), (Entries{"C", "B", "A", "QK7010"}));
    const auto chips = chipList(Profile::parse(text));
    ASSERT_EQ(chips.size(), 4U);
    EXPECT_EQ(chips[1].start, "FE0000H");
    EXPECT_EQ(chips[3].start, "FC8000H") << "the lower-case section is found by its listed name";
    EXPECT_EQ(chips[3].speeds, (Entries{"12MHz", "24MHz"}));
    writeChipDef(text);
    writeRecent(3, 1, 0);
    WriterDialog& d = start();
    EXPECT_EQ(d.controls().cpu.entries, (Entries{"C", "B", "A", "QK7010"}));
    EXPECT_EQ(d.controls().cpu.selection, 3);
    EXPECT_EQ(d.ChipName(), "QK7010");
    EXPECT_EQ(d.StartText, "FC8000H") << "the lower-case section is still found";
    EXPECT_EQ(d.controls().speed.entries, (Entries{"12MHz", "24MHz"}));
    EXPECT_EQ(d.ClockText(), "24MHz");
}

TEST_F(ChipListTest, SavedCpuIndexOutsideTheListSelectsTheFirstChip) {
    struct Case {
        int saved;
        int selected;
        const char* chip;
        const char* start;
    };
    for (const Case c : {Case{5, 0, "ZV1064", "FF0000H"}, Case{3, 0, "ZV1064", "FF0000H"},
                         Case{2, 2, "QK7010", "FC8000H"}, Case{1, 1, "ZV1128", "FE0000H"}}) {
        SCOPED_TRACE(c.saved);
        writeChipDef(test::kThreeChips);
        writeRecent(c.saved, 0, 0);
        WriterDialog& d = start();
        EXPECT_EQ(d.CpuIndex, c.selected);
        EXPECT_EQ(d.controls().cpu.selection, c.selected);
        EXPECT_EQ(d.ChipName(), c.chip);
        EXPECT_EQ(d.StartText, c.start);
    }
}

TEST_F(ChipListTest, EverySectionIsListedHoweverManyComeBeforeAndHoweverLongTheirNames) {
    // Far more than a name buffer of 1024 characters would hold: 200 sections before the chip,
    // or names of 1023 and 2000 characters, must not push the chip off the list.
    struct Case {
        const char* what;
        std::vector<std::string> before;
    };
    std::vector<std::string> twoHundred;
    for (int i = 0; i < 200; ++i) {
        twoHundred.push_back("FILLER" + std::to_string(i));
    }
    const Case cases[] = {
        {"200 sections", twoHundred},
        {"long names", {std::string(1023, 'A'), std::string(2000, 'B'), "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string ini;
        for (const std::string& name : c.before) {
            ini += "[" + name + "]\r\nFlashSize=1\r\n";
        }
        ini += "[late7]\r\nStartAddress=0xFE0000\r\nFlashSize=0x20000\r\nClock=8MHz\r\n";
        writeChipDef(ini);
        const auto late = static_cast<int>(c.before.size());
        writeRecent(late, 0, 0);
        WriterDialog& d = start();
        Entries expected = c.before;
        expected.push_back("LATE7");
        EXPECT_EQ(cpuListEntries(Profile::parse(ini)), expected);
        EXPECT_EQ(d.controls().cpu.entries, expected);
        // The saved index reaches the chip, which the window loads.
        EXPECT_EQ(d.CpuIndex, late);
        EXPECT_EQ(d.ChipName(), "LATE7");
        EXPECT_EQ(d.StartText, "FE0000H");
        // The command line's chip list finds it too.
        const auto chips = readChipList(d.ChipDefPath);
        ASSERT_TRUE(chips.has_value());
        EXPECT_EQ(findChip(*chips, "Late7"), late);
        EXPECT_EQ((*chips)[static_cast<std::size_t>(late)].speeds, Entries{"8MHz"});
    }
}

TEST_F(ChipListTest, NoChipDefinitionFileGivesEmptyListsAndZeroTexts) {
    writeRecent(2, 1, 3, "/w/prog.mhx");
    WriterDialog& d = start();
    // Where the window shows empty lists, the chip list says that the file cannot be read.
    EXPECT_FALSE(readChipList(d.ChipDefPath).has_value());
    EXPECT_TRUE(d.controls().cpu.entries.empty());
    EXPECT_TRUE(d.controls().speed.entries.empty());
    EXPECT_EQ(d.CpuIndex, 0);
    EXPECT_EQ(d.controls().cpu.selection, -1);
    EXPECT_EQ(d.ChipName(), "");
    EXPECT_EQ(d.ClockText(), "");
    for (const std::string* text : {&d.controls().start, &d.controls().end, &d.controls().bytes}) {
        EXPECT_EQ(*text, "000000H");
    }
    EXPECT_EQ(d.ComIndex, 3) << "the COM index is not checked";
    EXPECT_EQ(d.controls().com.selection, 3);
    EXPECT_EQ(d.controls().writeFile, "/w/prog.mhx");
}

TEST_F(ChipListTest, NoRecentSettingsGiveIndexesZeroAndNoWriteFile) {
    writeChipDef(test::kThreeChips);
    WriterDialog& d = start();
    EXPECT_FALSE(recentExists()) << "initialisation does not save";
    EXPECT_EQ(d.CpuIndex, 0);
    EXPECT_EQ(d.SpeedIndex, 0);
    EXPECT_EQ(d.ComIndex, 0);
    EXPECT_EQ(d.WriteFilePath, "");
    EXPECT_EQ(d.controls().cpu.selection, 0);
    EXPECT_EQ(d.controls().speed.selection, 0);
    EXPECT_EQ(d.controls().com.selection, 0);
    EXPECT_EQ(d.controls().writeFile, "");
    EXPECT_EQ(d.ChipDefPath, programDir.dir() + "CHIPDEF.INI");
}

TEST(RateList, DecimalPiecesOfACommaList) {
    struct Case {
        const char* text;
        std::vector<std::uint32_t> rates;
    };
    const Case cases[] = {
        {"9600,19200,38400", {9600, 19200, 38400}},
        {" 9600, 19200", {9600, 19200}},
        {"115200bps,x,,57600,", {115200, 0, 57600}},
        {",,", {}},
        {"", {}},
        {"0x2580", {0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseRateList(c.text), c.rates) << "\"" << c.text << "\"";
    }
}

// ---- Recent settings -------------------------------------------------------------------------

TEST_F(ChipListTest, RecentSettingsAreWrittenInTheirSectionWithCrLf) {
    writeChipDef(test::kThreeChips);
    WriterDialog& d = start();
    d.CpuIndex = 1;
    d.SpeedIndex = 0;
    d.ComIndex = 1;
    d.WriteFilePath = "/proj/PROG.MHX";
    d.SaveRecent();
    EXPECT_EQ(programDir.read("datafile.txt"), "[Recent]\r\nCPU=1\r\nRATE=0\r\nCOM=1\r\n"
                                               "Write File=/proj/PROG.MHX\r\n");
    d.WriteFilePath.clear();
    d.SaveRecent();
    EXPECT_EQ(programDir.read("datafile.txt"), "[Recent]\r\nCPU=1\r\nRATE=0\r\nCOM=1\r\n"
                                               "Write File=\r\n");
}

TEST_F(ChipListTest, RecentSettingsRoundTrip) {
    writeChipDef(test::kThreeChips);
    const std::string longPath = "/" + std::string(299, 'p');
    WriterDialog& first = start();
    first.CpuIndex = 2;
    first.SpeedIndex = -1;
    first.ComIndex = -1;
    first.WriteFilePath = longPath;
    first.SaveRecent();
    EXPECT_EQ(first.SpeedIndex, 0) << "a negative index is corrected in the field";
    EXPECT_EQ(first.ComIndex, 0);
    EXPECT_EQ(recentInt("RATE"), 0);
    EXPECT_EQ(recentInt("COM"), 0);
    EXPECT_EQ(recentText("Write File"), longPath) << "the path is written unchanged";

    WriterDialog& second = start();
    EXPECT_EQ(second.CpuIndex, 2);
    EXPECT_EQ(second.ChipName(), "QK7010");
    EXPECT_EQ(second.SpeedIndex, 0);
    EXPECT_EQ(second.ComIndex, 0);
    EXPECT_EQ(second.WriteFilePath, longPath.substr(0, 259));
}

TEST_F(ChipListTest, RecentSettingsKeepTheRestOfTheFile) {
    writeChipDef(test::kThreeChips);
    programDir.write("datafile.txt", "; my notes\n[Other]\nCPU=9\n\n[recent]\ncpu = 1\nExtra=x\n");
    WriterDialog& d = start();
    EXPECT_EQ(d.CpuIndex, 1);
    d.ComIndex = 2;
    d.SaveRecent();
    EXPECT_EQ(programDir.read("datafile.txt"),
              "; my notes\n[Other]\nCPU=9\n\n[recent]\nCPU=1\nExtra=x\n"
              "RATE=0\r\nCOM=2\r\nWrite File=\r\n");
}

} // namespace
} // namespace zelvo
