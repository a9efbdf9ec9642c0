// The selection a chip definition file and the names a user gives make (what zelvo-cli runs
// on), and that it is the selection the window makes of the same list entries.

#include "chipdef/chip_list.h"
#include "chipdef/session_selection.h"
#include "platform/program_locations.h"
#include "tests/support/odd_files.h"
#include "tests/unit/dialog_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace zelvo {

void PrintTo(const SessionSelection& s, std::ostream* os) {
    *os << "{chip " << s.chipName << " (" << s.chip.LoadAddress << ", " << s.chip.StartAddress
        << ", " << s.chip.EndAddress << ", " << s.chip.FlashSize << ") of " << s.chipDefPath
        << ", clock " << s.clockIndex << " \"" << s.clockText << "\", port " << s.portNumber
        << ", write \"" << s.writeFile << "\", line sequences " << s.lineSequences << "}";
}

namespace {

using Entries = std::vector<std::string>;

/// Lower-case section names, a chip of one clock, one without, a clock longer than a loader's
/// file name takes, the fallback clocks of a Clock of commas only.
constexpr const char* kChipDef = "[zv1064]\r\n"
                                 "LoadAddress=0x0100\r\n"
                                 "StartAddress=0xFF0000\r\n"
                                 "EndAddress=0xFFFFFF\r\n"
                                 "FlashSize=65536\r\n"
                                 "Clock=8MHz,16MHz\r\n"
                                 "[Qk7010]\r\n"
                                 "StartAddress=0xFC8000\r\n"
                                 "Clock=12MHz\r\n"
                                 "[BARE]\r\n"
                                 "FlashSize=0x100\r\n"
                                 "[LONG]\r\n"
                                 "Clock=4MHz,Crystal-of-20-MHz-or-so\r\n"
                                 "[COMMAS]\r\n"
                                 "Clock=,,\r\n";

struct Expected {
    const char* chip;
    int clockIndex;
    const char* clockText;
    int portNumber;
};

struct Refused {
    SelectionProblem problem;
    const char* chipName;
    Entries choices;
    const char* reason; ///< PATH stands for the chip definition's path
};

struct ResolveCase {
    const char* name;
    const char* chip;
    std::optional<std::string> clock;
    const char* port;
    std::variant<Expected, Refused> result;
};

void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << c.name;
}

std::string withPath(std::string text, const std::string& path) {
    if (const auto at = text.find("PATH"); at != std::string::npos) {
        text.replace(at, 4, path);
    }
    return text;
}

class ResolveSelection : public ::testing::TestWithParam<ResolveCase> {
protected:
    test::TempDir dir;
};

TEST_P(ResolveSelection, MatchesTheListsInAnyLetterCaseOrSaysWhy) {
    const ResolveCase& c = GetParam();
    const std::string path = dir.write("CHIPDEF.INI", kChipDef);
    SelectionRequest request;
    request.chip = c.chip;
    request.clock = c.clock;
    request.port = c.port;
    request.writeFile = "/w/fw.mhx";
    request.lineSequences = false;
    const auto resolved = resolveSelection(path, request);

    if (const auto* expected = std::get_if<Expected>(&c.result)) {
        const auto* s = std::get_if<SessionSelection>(&resolved);
        ASSERT_NE(s, nullptr) << std::get<SelectionRefusal>(resolved).reason;
        const Profile chipDef = Profile::load(path);
        EXPECT_EQ(s->chipName, expected->chip);
        EXPECT_EQ(s->chip, readChipParams(chipDef, expected->chip));
        EXPECT_EQ(s->chipDefPath, path);
        EXPECT_EQ(s->clockIndex, expected->clockIndex);
        EXPECT_EQ(s->clockText, expected->clockText);
        EXPECT_EQ(s->portNumber, expected->portNumber);
        EXPECT_EQ(s->writeFile, "/w/fw.mhx");
        EXPECT_FALSE(s->lineSequences);
        return;
    }
    const Refused& expected = std::get<Refused>(c.result);
    const auto* refused = std::get_if<SelectionRefusal>(&resolved);
    ASSERT_NE(refused, nullptr) << "selected " << std::get<SessionSelection>(resolved).chipName;
    EXPECT_EQ(refused->problem, expected.problem);
    EXPECT_EQ(refused->chipName, expected.chipName);
    EXPECT_EQ(refused->choices, expected.choices);
    EXPECT_EQ(refused->reason, withPath(expected.reason, path));
}

const Entries kChips = {"ZV1064", "QK7010", "BARE", "LONG", "COMMAS"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveSelection,
    ::testing::Values(
        ResolveCase{"ChipAndClockInOtherLetterCases", "Zv1064", "16mhz", "COM1",
                    Expected{"ZV1064", 1, "16MHz", 1}},
        ResolveCase{"OnlyClockTakenWhenNoneIsNamed", "qk7010", std::nullopt, "COM1",
                    Expected{"QK7010", 0, "12MHz", 1}},
        ResolveCase{"OnlyClockNamed", "QK7010", "12MHZ", "COM1", Expected{"QK7010", 0, "12MHz", 1}},
        ResolveCase{"ChipWithoutClocks", "bare", std::nullopt, "COM1", Expected{"BARE", -1, "", 1}},
        ResolveCase{"ClockTextCutForTheLoadersFileName", "long", "CRYSTAL-OF-20-MHZ-OR-SO", "COM1",
                    Expected{"LONG", 1, "Crystal-of-20-M", 1}},
        ResolveCase{"FallbackClocksOfACommaList", "commas", "8mhz", "COM1",
                    Expected{"COMMAS", 1, "8MHz", 1}},
        ResolveCase{"ComListEntryInAnyLetterCase", "BARE", std::nullopt, "com3",
                    Expected{"BARE", -1, "", 3}},
        ResolveCase{"LastComListEntry", "BARE", std::nullopt, "COM4", Expected{"BARE", -1, "", 4}},
        ResolveCase{"ComPortPastTheListIsTheFirstEntry", "BARE", std::nullopt, "COM5",
                    Expected{"BARE", -1, "", 1}},
        ResolveCase{"ComPortWithALeadingZeroIsTheFirstEntry", "BARE", std::nullopt, "COM03",
                    Expected{"BARE", -1, "", 1}},
        ResolveCase{"DevicePathIsTheFirstEntry", "BARE", std::nullopt, "/dev/ttyUSB3",
                    Expected{"BARE", -1, "", 1}},
        ResolveCase{"UnknownChipListsTheChips", "ZV9999", "8MHz", "COM1",
                    Refused{SelectionProblem::NoSuchChip, "", kChips,
                            "no chip \"ZV9999\" in PATH (chips: ZV1064, QK7010, BARE, LONG, "
                            "COMMAS)"}},
        ResolveCase{"ClockRequiredWhereTheChipHasSeveral", "zv1064", std::nullopt, "COM1",
                    Refused{SelectionProblem::ClockRequired,
                            "ZV1064",
                            {"8MHz", "16MHz"},
                            "a clock is required for ZV1064 (clocks: 8MHz, 16MHz)"}},
        ResolveCase{"UnknownClockListsTheClocks", "ZV1064", "5MHz", "COM1",
                    Refused{SelectionProblem::NoSuchClock,
                            "ZV1064",
                            {"8MHz", "16MHz"},
                            "no clock \"5MHz\" for ZV1064 (clocks: 8MHz, 16MHz)"}},
        ResolveCase{"ClockNamedForAChipWithoutClocks", "BARE", "4MHz", "COM1",
                    Refused{SelectionProblem::NoSuchClock,
                            "BARE",
                            {},
                            "no clock \"4MHz\" for BARE (clocks: )"}},
        ResolveCase{"AClockTextIsNoPartOfAnEntry", "LONG", "Crystal-of-20-M", "COM1",
                    Refused{SelectionProblem::NoSuchClock,
                            "LONG",
                            {"4MHz", "Crystal-of-20-MHz-or-so"},
                            "no clock \"Crystal-of-20-M\" for LONG (clocks: 4MHz, "
                            "Crystal-of-20-MHz-or-so)"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ResolveSelectionOfAFile, UnreadableOrEmptyFiles) {
    test::TempDir dir;
    SelectionRequest request;
    request.chip = "ZV1064";
    request.clock = "8MHz";
    // Nothing there, or no plain file: a FIFO or an endless device would never end a reading.
    std::vector<std::string> paths = {dir.dir() + "missing.ini"};
    for (const test::OddFile& odd : test::oddFileKinds()) {
        paths.push_back(dir.dir() + odd.name);
        odd.make(paths.back());
    }
    for (const std::string& path : paths) {
        const auto resolved = resolveSelection(path, request);
        const auto* refused = std::get_if<SelectionRefusal>(&resolved);
        ASSERT_NE(refused, nullptr) << path;
        EXPECT_EQ(refused->problem, SelectionProblem::UnreadableFile);
        EXPECT_EQ(refused->reason, "cannot read " + path);
        EXPECT_TRUE(refused->choices.empty());
    }
    // A file that is there but lists nothing reads as a list without chips.
    const std::string empty = dir.write("EMPTY.INI", "; no sections\r\nClock=8MHz\r\n");
    const auto resolved = resolveSelection(empty, request);
    const auto* refused = std::get_if<SelectionRefusal>(&resolved);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->problem, SelectionProblem::NoSuchChip);
    EXPECT_EQ(refused->reason, "no chip \"ZV1064\" in " + empty + " (chips: )");
}

// ---- the window and the resolution agree ----------------------------------------------------

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// `text` with the case of every ASCII letter turned round.
std::string otherCase(std::string text) {
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
    }
    return text;
}

struct ChipDefCase {
    const char* name;
    std::string text;
};

void PrintTo(const ChipDefCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowAndResolution : public test::DialogFixture,
                            public ::testing::WithParamInterface<ChipDefCase> {};

/// Every chip and clock the window lists: the window's lists are the chip list, and what the
/// window hands its session after the user chose them is what their names resolve to.
TEST_P(WindowAndResolution, SelectTheSameForEveryChipAndClock) {
    writeChipDef(GetParam().text);
    WriterDialog& d = start();
    const std::string path = chipDefinitionPath(std::vector<std::string>{programDir.dir()});
    ASSERT_EQ(d.ChipDefPath, path);
    const auto chips = readChipList(path);
    ASSERT_TRUE(chips.has_value());
    ASSERT_FALSE(chips->empty());
    Entries names;
    for (const ChipEntry& chip : *chips) {
        names.push_back(chip.name);
    }
    ASSERT_EQ(d.controls().cpu.entries, names);

    int comIndex = 0;
    for (std::size_t i = 0; i < chips->size(); ++i) {
        const ChipEntry& chip = (*chips)[i];
        SCOPED_TRACE(chip.name);
        d.controls().cpu.selection = static_cast<int>(i);
        d.onCpuSelectionChanged();
        EXPECT_EQ(d.Chip, chip.params);
        EXPECT_EQ(d.controls().start, chip.start);
        EXPECT_EQ(d.controls().end, chip.end);
        EXPECT_EQ(d.controls().bytes, chip.bytes);
        ASSERT_EQ(d.controls().speed.entries, chip.speeds);

        // Each clock of the Speed list, chosen in the window and named in the request; a name
        // listed twice resolves to its first entry, as a search of the list finds it.
        std::vector<int> clockIndexes;
        for (std::size_t j = 0; j < chip.speeds.size(); ++j) {
            if (std::find(chip.speeds.begin(), chip.speeds.end(), chip.speeds[j]) ==
                chip.speeds.begin() + static_cast<std::ptrdiff_t>(j)) {
                clockIndexes.push_back(static_cast<int>(j));
            }
        }
        if (chip.speeds.empty()) {
            clockIndexes.push_back(-1);
        }
        for (const int j : clockIndexes) {
            SCOPED_TRACE(j);
            if (j >= 0) {
                d.controls().speed.selection = j;
                d.onSpeedSelectionChanged();
            }
            comIndex = (comIndex + 1) % kComListPorts;
            d.controls().com.selection = comIndex;
            d.onComSelectionChanged();
            const std::string writeFile = "/w/" + chip.name + ".mhx";
            d.controls().writeFile = writeFile;
            d.onWriteFileFocusLost();
            const SessionSelection window = d.selection();

            SelectionRequest request;
            request.chip = otherCase(chip.name);
            request.port = "com" + std::to_string(comIndex + 1);
            request.writeFile = writeFile;
            // Without a clock's name for a chip of one clock or none; with it for every clock.
            std::vector<std::optional<std::string>> clockNames;
            if (chip.speeds.size() <= 1) {
                clockNames.emplace_back(std::nullopt);
            }
            if (j >= 0) {
                clockNames.emplace_back(otherCase(chip.speeds[static_cast<std::size_t>(j)]));
            }
            for (const std::optional<std::string>& clockName : clockNames) {
                SCOPED_TRACE(clockName.value_or("(no clock named)"));
                request.clock = clockName;
                const auto resolved = resolveSelection(path, request);
                const auto* s = std::get_if<SessionSelection>(&resolved);
                ASSERT_NE(s, nullptr) << std::get<SelectionRefusal>(resolved).reason;
                EXPECT_EQ(*s, window);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ChipDefinitions, WindowAndResolution,
    ::testing::Values(
        ChipDefCase{"Bundled", readWhole((test::programDirectory() / "CHIPDEF.INI").string())},
        ChipDefCase{"ThreeChips", test::kThreeChips}, ChipDefCase{"OddChips", kChipDef},
        ChipDefCase{"ListedByTheCommandLine",
                    "[zv1064]\nStartAddress=0xFF0000\nEndAddress=0xFFFFFF\nFlashSize=65536\n"
                    "Clock=8MHz,16MHz\n[Mixed7]\nStartAddress=0xFE0000\n[A]\n"
                    "StartAddress=16646144\nEndAddress=0xffffff\nFlashSize=0x20000\n"
                    "Clock=4MHz\n[D]\nClock=4MHz, 8MHz,, 16MHz\n[E]\nStartAddress=0x1000000\n"
                    "[alpha1]\nClock=4MHz,8MHz\n[Quote\"1\\]\nClock=4MHz\n"},
        ChipDefCase{"ClockListedTwiceAndAClockTextOfOnlyBlanks",
                    "[TWICE]\r\nClock=4MHz,8MHz,4MHz\r\n[BLANK]\r\nClock= \r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace zelvo
