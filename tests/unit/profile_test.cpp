// The initialisation-file reader and writer that CHIPDEF.INI and datafile.txt go through.

#include "chipdef/profile.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Names match as a whole and without regard to case, so four spellings of section and key all
// reach the one stored value. The default -1 cannot be confused with the stored 512, so a -1
// further down means that nothing was found.
TEST(ProfileRead, SectionAndKeyNamesIgnoreLetterCase) {
    const Profile p = Profile::parse("[Chip7]\r\nFlashSize=512\r\n");
    struct Case {
        const char* section;
        const char* key;
    };
    for (const Case c : {Case{"Chip7", "FlashSize"}, Case{"CHIP7", "flashsize"},
                         Case{"chip7", "FLASHSIZE"}, Case{"cHiP7", "fLaShSiZe"}}) {
        EXPECT_EQ(p.getInt(c.section, c.key, -1), 512) << c.section << " / " << c.key;
    }
    EXPECT_EQ(p.getInt("Chip", "FlashSize", -1), -1) << "a prefix of the name is another name";
    EXPECT_EQ(p.getInt("Chip7", "Flash", -1), -1);
}

TEST(ProfileRead, SectionsAreListedInFileOrderOnce) {
    const Profile p = Profile::parse("[C]\n[A]\nX=1\n[B]\n[a]\nY=2\n");
    // The later [a] folds into [A], so it adds no entry and the list keeps the spelling met first.
    // C stays ahead of A because nothing is sorted, and it is listed although it has no keys.
    EXPECT_EQ(p.sectionNames(), (std::vector<std::string>{"C", "A", "B"}));
}

TEST(ProfileRead, FirstSectionAndFirstKeyWin) {
    // Each duplicate holds a different number, so the result tells which line was used: X=1 wins
    // over x=2 in the same section and over X=3 under the second [a]. The [B] between them keeps
    // its own X.
    const Profile p = Profile::parse("[A]\nX=1\nx=2\n[B]\nX=5\n[a]\nX=3\n");
    EXPECT_EQ(p.getInt("A", "X", 0), 1);
    EXPECT_EQ(p.getInt("B", "X", 0), 5);
}

TEST(ProfileRead, CommentsAndKeysOutsideSectionsAreNotKeys) {
    // Early=9 stands before the first heading, so it may not create a section. A line without an
    // equals sign is passed over, and blanks around a name and its value are trimmed, so " X = 4 "
    // reads as X with the value 4.
    const Profile p = Profile::parse("Early=9\n[A]\n;X=1\nnot a key line\n X = 4 \n");
    EXPECT_EQ(p.getInt("A", "X", 0), 4);
    // Asks for the name with its semicolon, because a parser that took the comment for a key would
    // have stored it under that name.
    EXPECT_FALSE(p.value("A", ";X").has_value());
    EXPECT_EQ(p.sectionNames(), std::vector<std::string>{"A"});
}

TEST(ProfileRead, IntegersInDecimalAndHexadecimal) {
    struct Case {
        const char* value;
        std::int32_t expected;
    };
    // Reading stops at the first character that is no digit of the number, so 12abc gives 12 and
    // 0x20000H gives 0x20000. A text that starts with no usable digit gives 0, as abc, 0x and H10
    // do. 0xFFFFFFFF fills all 32 bits and comes back as -1 in the signed result.
    const Case cases[] = {
        {"123", 123},
        {"0", 0},
        {"0x1F", 31},
        {"0XfE0000", 0xFE0000},
        {"0xFFFFFF", 0xFFFFFF},
        {"-5", -5},
        {"  42  ", 42},
        {"65536", 65536},
        {"12abc", 12},
        {"0x20000H", 0x20000},
        {"abc", 0},
        {"0x", 0},
        {"H10", 0},
        {"0xFFFFFFFF", -1},
    };
    for (const Case& c : cases) {
        const Profile p = Profile::parse(std::string("[S]\nK=") + c.value + "\n");
        // The default 77 is not among the expected numbers, so a row that fell back to it would
        // fail.
        EXPECT_EQ(p.getInt("S", "K", 77), c.expected) << "value \"" << c.value << "\"";
    }
    // The default stands in for a missing key or section. A key that is present but unreadable
    // gives 0 instead, as the abc row shows.
    EXPECT_EQ(Profile::parse("[S]\n").getInt("S", "K", 77), 77) << "missing key";
    EXPECT_EQ(Profile::parse("").getInt("S", "K", -3), -3) << "missing section";
}

TEST(ProfileRead, TextsAreCutToTheBuffer) {
    // The change from a to b at 200 lies below both limits, so the place of the cut is checked by
    // content too: 249 keeps 200 a's and 49 b's, 259 keeps 59 b's. The limit counts the characters
    // returned, with nothing set aside for a terminator.
    const std::string longValue = std::string(200, 'a') + std::string(200, 'b');
    const Profile p = Profile::parse("[S]\nLong=" + longValue + "\nShort=abc\n");
    for (std::size_t limit : {std::size_t{249}, std::size_t{259}}) {
        EXPECT_EQ(p.getString("S", "Long", "", limit), longValue.substr(0, limit));
    }
    EXPECT_EQ(p.getString("S", "Short", "", 249), "abc");
    EXPECT_EQ(p.getString("S", "Missing", "fallback", 249), "fallback");
    EXPECT_EQ(p.getString("S", "Missing", "", 249), "");
}

TEST(ProfileRead, CrLfAndLfFilesReadTheSame) {
    TempDir dir;
    // A carriage return left on a value would make the Clock comparison fail. The mixed file also
    // ends without a line break, and its last key must still be read.
    const std::vector<std::string> files = {
        dir.write("crlf.ini", "[Chip]\r\nClock=4MHz,8MHz\r\nFlashSize=0x10000\r\n"),
        dir.write("lf.ini", "[Chip]\nClock=4MHz,8MHz\nFlashSize=0x10000\n"),
        dir.write("mixed.ini", "[Chip]\r\nClock=4MHz,8MHz\nFlashSize=0x10000"),
    };
    for (const std::string& file : files) {
        const Profile p = Profile::load(file);
        EXPECT_EQ(p.sectionNames(), std::vector<std::string>{"Chip"}) << file;
        EXPECT_EQ(p.getString("Chip", "Clock", "", 249), "4MHz,8MHz") << file;
        EXPECT_EQ(p.getInt("Chip", "FlashSize", 0), 0x10000) << file;
    }
}

TEST(ProfileRead, MissingFileIsEmpty) {
    TempDir dir;
    // Loading an absent file gives a profile without sections rather than an error, so a first run
    // simply gets the callers' defaults.
    const Profile p = Profile::load(dir.dir() + "absent.ini");
    EXPECT_TRUE(p.sectionNames().empty());
    EXPECT_EQ(p.getInt("Recent", "CPU", 4), 4);
}

// ---- Writing ----------------------------------------------------------------------------------

/// A file with everything a careless writer would disturb.
constexpr const char* kBusyFile = "; recent settings\r\n"
                                  "\r\n"
                                  "[Other]\r\n"
                                  "CPU=7\r\n"
                                  "[Recent]\r\n"
                                  "  cpu =  3  \r\n"
                                  "RATE=1\n"
                                  "; keep me\r\n"
                                  "\r\n"
                                  "[Tail]\r\n"
                                  "x = y";

TEST(ProfileWrite, ChangesOneKeyAndKeepsEveryOtherByte) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* oldLine;
        const char* newLine;
    };
    // The old line is replaced whole, with its odd spacing, and the key takes the caller's
    // spelling: "  cpu =  3  " becomes "CPU=2". The line end is kept, so the RATE row stays with a
    // bare \n, while a last line without one gains \r\n. An empty value leaves "CPU=" in place and
    // does not delete the key.
    const Case cases[] = {
        {"Recent", "CPU", "2", "  cpu =  3  \r\n", "CPU=2\r\n"},
        {"recent", "Rate", "5", "RATE=1\n", "Rate=5\n"},
        {"Other", "CPU", "", "CPU=7\r\n", "CPU=\r\n"},
        {"TAIL", "X", "z", "x = y", "X=z\r\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.write("datafile.txt", kBusyFile);
        ASSERT_TRUE(writeProfileString(path, c.section, c.key, c.value));
        std::string expected = kBusyFile;
        const auto at = expected.find(c.oldLine);
        // Guards the table itself: an old line that is not in the file would make replace throw
        // instead of giving a readable failure.
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, std::string(c.oldLine).size(), c.newLine);
        // The expected text is the original with one line swapped, so a change to any other byte
        // fails here.
        EXPECT_EQ(dir.read("datafile.txt"), expected) << c.section << "/" << c.key;
    }
}

TEST(ProfileWrite, AppendsAMissingKeyAfterTheLastLineOfItsSection) {
    struct Case {
        const char* before;
        const char* after;
    };
    // The new key goes below the last line with content, comments included, so blank lines before
    // the next heading stay where they are. It ends in \r\n even among \n lines. A last line
    // without an end gets one first: "[Recent]" becomes "[Recent]\r\nCOM=2\r\n". In the last row
    // the COM=9 under [A] must not be taken for the key.
    const Case cases[] = {
        {"[Recent]\r\nCPU=1\r\n; note\n\r\n[Other]\r\nA=1\r\n",
         "[Recent]\r\nCPU=1\r\n; note\nCOM=2\r\n\r\n[Other]\r\nA=1\r\n"},
        {"[Recent]\r\nCPU=1", "[Recent]\r\nCPU=1\r\nCOM=2\r\n"},
        {"[Recent]", "[Recent]\r\nCOM=2\r\n"},
        {"[A]\nCOM=9\n[rEcEnT]\n\n", "[A]\nCOM=9\n[rEcEnT]\nCOM=2\r\n\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.write("datafile.txt", c.before);
        ASSERT_TRUE(writeProfileString(path, "Recent", "COM", "2"));
        EXPECT_EQ(dir.read("datafile.txt"), c.after) << "before: " << c.before;
    }
}

TEST(ProfileWrite, AppendsAMissingSectionAtTheEnd) {
    struct Case {
        const char* before;
        const char* after;
    };
    // A last line without an end is closed first, or the heading would run on as "A=1[Recent]" and
    // be lost. Blank lines at the end are kept, and an empty file starts directly with the
    // heading.
    const Case cases[] = {
        {"[Other]\nA=1\n", "[Other]\nA=1\n[Recent]\r\nCPU=1\r\n"},
        {"[Other]\nA=1", "[Other]\nA=1\r\n[Recent]\r\nCPU=1\r\n"},
        {"", "[Recent]\r\nCPU=1\r\n"},
        {"; only a comment\r\n\r\n", "; only a comment\r\n\r\n[Recent]\r\nCPU=1\r\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.write("datafile.txt", c.before);
        ASSERT_TRUE(writeProfileString(path, "Recent", "CPU", "1"));
        EXPECT_EQ(dir.read("datafile.txt"), c.after) << "before: " << c.before;
    }
}

TEST(ProfileWrite, CreatesAMissingFile) {
    TempDir dir;
    const std::string path = dir.dir() + "datafile.txt";
    ASSERT_TRUE(writeProfileString(path, "Recent", "Write File", "/proj/prog.mhx"));
    EXPECT_EQ(dir.read("datafile.txt"), "[Recent]\r\nWrite File=/proj/prog.mhx\r\n");
    // The writer creates a file but not the folders above it, and reports the failure through its
    // result.
    EXPECT_FALSE(writeProfileString(dir.dir() + "no/such/folder/x.txt", "Recent", "CPU", "1"));
}

TEST(ProfileWrite, SuccessiveWritesReadBack) {
    TempDir dir;
    const std::string path = dir.write("datafile.txt", "; mine\n[Chip]\nKeep=1\n");
    ASSERT_TRUE(writeProfileString(path, "Recent", "CPU", "2"));
    ASSERT_TRUE(writeProfileString(path, "Recent", "RATE", "0"));
    // Changes the CPU line of the section that the first write appended, so the file must end up
    // with one [Recent] and one CPU, still ahead of RATE.
    ASSERT_TRUE(writeProfileString(path, "Recent", "CPU", "3"));
    ASSERT_TRUE(writeProfileString(path, "Chip", "Keep", "0x10"));
    EXPECT_EQ(dir.read("datafile.txt"),
              "; mine\n[Chip]\nKeep=0x10\n[Recent]\r\nCPU=3\r\nRATE=0\r\n");
    const Profile p = Profile::load(path);
    EXPECT_EQ(p.getInt("Recent", "CPU", -1), 3);
    EXPECT_EQ(p.getInt("Recent", "RATE", -1), 0);
    // The value is stored as the text 0x10 and turned into 16 only on reading.
    EXPECT_EQ(p.getInt("Chip", "Keep", -1), 16);
}

TEST(ProfileWrite, AFileWithAByteOrderMarkKeepsItAndItsFirstSection) {
    TempDir dir;
    // The mark touches the first bracket. If it counted as part of the line, [Recent] would not be
    // recognised and the write would append a second section.
    const std::string path = dir.write("datafile.txt", "\xEF\xBB\xBF[Recent]\r\nCPU=1\r\n");
    ASSERT_TRUE(writeProfileString(path, "Recent", "CPU", "4"));
    EXPECT_EQ(dir.read("datafile.txt"), "\xEF\xBB\xBF[Recent]\r\nCPU=4\r\n");
    EXPECT_EQ(Profile::load(path).getInt("Recent", "CPU", -1), 4);
}

TEST(ProfileWrite, AFileThatCannotBeReadIsNotReplaced) {
    TempDir dir;
    // A folder in the file's place: it exists but cannot be read as a file.
    std::filesystem::create_directories(dir.path() / "datafile.txt");
    // A failed read must be told apart from a missing file. Otherwise the write would start from
    // an empty text and put a new file in place of what is there.
    EXPECT_FALSE(writeProfileString(dir.dir() + "datafile.txt", "Recent", "CPU", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "datafile.txt"));
}

// ---- What a write keeps of the file it changes ------------------------------------------------

constexpr const char* kBefore = "[Recent]\r\nCPU=1\r\n";
/// kBefore after CPU=2, and also what CPU=2 makes of a missing file.
constexpr const char* kAfter = "[Recent]\r\nCPU=2\r\n";

TEST(ProfileWrite, AFileWithTwoNamesIsChangedUnderBoth) {
    TempDir dir;
    const std::string path = dir.write("datafile.txt", kBefore);
    // A hard link is a second name for the same file. A writer that renamed a fresh file over the
    // first name would leave this one with CPU=1.
    fs::create_hard_link(path, dir.path() / "other-name.txt");
    ASSERT_TRUE(writeProfileString(path, "Recent", "CPU", "2"));
    EXPECT_EQ(dir.read("datafile.txt"), kAfter);
    EXPECT_EQ(dir.read("other-name.txt"), kAfter);
    // Equal contents could also come from two separate files; a link count of 2 shows that it is
    // still one.
    EXPECT_EQ(lookUpFile(path)->linkCount, 2U);
}

} // namespace
} // namespace zelvo
