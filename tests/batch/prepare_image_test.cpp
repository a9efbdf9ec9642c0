// PrepareImage end to end with the real zelvo-batch and hxcv: images equal to srec_cat's for the
// five layouts, damaged write files, a runner that cannot start, refused paths and the reuse of a
// current image. (prepare_image_posix_test.cpp: another file system, program folders whose names
// hold the batch language's characters.)

#include "common/temporary_files.h"
#include "platform/files.h"
#include "tests/batch/program_dir_test.h"
#include "tests/batch/srecord_file.h"
#include "tests/support/odd_files.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <random>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct Layout {
    const char* name;
    std::int32_t startAddress;
    std::int32_t flashSize;
    Ranges ranges; ///< in file order; the areas a chip lacks are left out
};

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

const std::vector<Layout>& layouts() {
    static const std::vector<Layout> all = {
        {"OneBank", 0xFF0000, 0x10000, {{0xFF0000, 0xFFFFFF}}},
        {"TwoBanks", 0xFE0000, 0x20000, {{0xFE0000, 0xFEFFFF}, {0xFF0000, 0xFFFFFF}}},
        {"FourBanks",
         0xFC0000,
         0x40000,
         {{0xFC0000, 0xFCFFFF}, {0xFD0000, 0xFDFFFF}, {0xFE0000, 0xFEFFFF}, {0xFF0000, 0xFFFFFF}}},
        {"Qk7010",
         0xFC8000,
         0x30000,
         {{0xFC8000, 0xFCFFFF}, {0xFD0000, 0xFDFFFF}, {0xFE8000, 0xFEFFFF}, {0xFF0000, 0xFFFFFF}}},
        {"Qk7020",
         0xF90000,
         0x60000,
         {{0xF90000, 0xF9FFFF},
          {0xFA0000, 0xFAFFFF},
          {0xFB0000, 0xFBFFFF},
          {0xFD0000, 0xFDFFFF},
          {0xFE0000, 0xFEFFFF},
          {0xFF0000, 0xFFFFFF}}},
    };
    return all;
}

class ImageLayout : public ProgramDirTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(ImageLayout, EqualsWhatSrecCatMakesOfTheWriteFile) {
    const Layout& layout = GetParam();
    const fs::path before = fs::current_path();
    selectChip(layout.startAddress, layout.flashSize);
    const fs::path writeFile = useWriteFile("prog.mhx", srecordText(richRecords()));

    ASSERT_TRUE(session().PrepareImage(false)) << ::testing::PrintToString(view.messageTexts());
    EXPECT_TRUE(session().reports().empty());
    EXPECT_EQ(session().ImagePath, (workPath() / "prog.BIN").string());
    const std::vector<std::uint8_t> image = fileBytes(session().ImagePath);
    EXPECT_EQ(image.size(), static_cast<std::size_t>(layout.flashSize));
    EXPECT_TRUE(image == srecCatImage(writeFile, layout.ranges, temp.path()))
        << "the image differs from srec_cat's";

    // The process's current folder is not touched; the run's folder keeps batch.bat; the
    // pieces are gone.
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_TRUE(fs::exists(runPath() / "batch.bat"));
    for (std::string_view piece :
         {"_w_o_r_k.1", "_w_o_r_k.2", "_w_o_r_k.3", "_w_o_r_k.4", "_w_o_r_k.5"}) {
        EXPECT_FALSE(fs::exists(runPath() / piece)) << piece;
    }
    EXPECT_EQ(session().status(), " Making binary file"); // stays for the caller to replace
    EXPECT_EQ(clock.sleptMillis(), 1000);
}

INSTANTIATE_TEST_SUITE_P(StartAddresses, ImageLayout, ::testing::ValuesIn(layouts()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ProgramDirTest, AWriteFilePathWithBlanksAndShellCharactersIsConverted) {
    selectChip(0xFE0000, 0x20000);
    const fs::path writeFile =
        useWriteFile(shellCharactersName() + "/prog 1.mhx", srecordText(richRecords()));
    std::vector<std::string> shown;
    view.onRepaint = [&] { shown.push_back(dialog->controls().information); };

    ASSERT_TRUE(session().PrepareImage(true)) << ::testing::PrintToString(view.messageTexts());
    EXPECT_EQ(session().ImagePath, writeFile.parent_path().string() + "/prog 1.BIN");
    EXPECT_TRUE(fileBytes(session().ImagePath) ==
                srecCatImage(writeFile, {{0xFE0000, 0xFEFFFF}, {0xFF0000, 0xFFFFFF}}, temp.path()));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Auto -  Making binary file");
    EXPECT_EQ(session().status(), "Auto -  Making binary file");
    EXPECT_FALSE(fs::exists(runPath() / "x"));
}

TEST_F(ProgramDirTest, TheImagePathReplacesOnlyTheExtensionOfTheFileName) {
    selectChip(0xFF0000, 0x10000);
    const std::string text = srecordText({{2, 0xFF0000, {1, 2, 3}}});
    const std::pair<const char*, const char*> cases[] = {
        {"prog.mhx", "prog.BIN"},
        {"PROG.S2", "PROG.BIN"},
        {"archive.tar.cnv", "archive.tar.BIN"},
        {"dotted.dir/prog", "dotted.dir/prog.BIN"},
        {"prog.", "prog.BIN"},
        {".hidden", ".hidden.BIN"},
    };
    for (const auto& [name, image] : cases) {
        useWriteFile(name, text);
        EXPECT_FALSE(session().ImageIsCurrent());
        EXPECT_EQ(session().ImagePath, (workPath() / image).string()) << name;
    }
}

TEST_F(ProgramDirTest, ARelativeWriteFileIsTheProgramDirectorysWhereverTheProcessStands) {
    // A path typed into the window without a folder: the program directory's file, as it was
    // when the operations worked there, and not a file of the folder the process started in.
    selectChip(0xFF0000, 0x10000);
    std::ofstream(programPath() / "typed.mhx", std::ios::binary)
        << srecordText({{2, 0xFF0000, {1, 2, 3}}});
    std::ofstream(workPath() / "typed.mhx", std::ios::binary)
        << srecordText({{2, 0xFF0000, {9, 9, 9}}});
    fs::current_path(workPath());
    dialog->WriteFilePath = "typed.mhx";
    ASSERT_TRUE(session().PrepareImage(false)) << ::testing::PrintToString(view.messageTexts());
    EXPECT_EQ(session().ImagePath, programDir() + "typed.BIN");
    const std::vector<std::uint8_t> image = fileBytes(session().ImagePath);
    ASSERT_EQ(image.size(), 0x10000U);
    EXPECT_EQ(image[0], 1);
    EXPECT_EQ(image[2], 3);
    EXPECT_EQ(fs::current_path(), workPath());
}

TEST_F(ProgramDirTest, PiecesLeftByAnEarlierRunDoNotPassForTheImage) {
    // Without a converter nothing is made this time; whatever an earlier run that was cut short
    // left behind must not turn into the image.
    fs::remove(programPath() / programFileName("hxcv"));
    useWriteFile("prog.mhx", srecordText({{2, 0xFF0000, {1, 2, 3}}}));
    const std::string stale(0x10000, 'x');
    const std::pair<std::int32_t, std::vector<const char*>> cases[] = {
        {0xFF0000, {"_w_o_r_k.5"}},
        {0xFE0000, {"_w_o_r_k.3", "_w_o_r_k.4"}},
    };
    for (const auto& [startAddress, leftOver] : cases) {
        selectChip(startAddress, static_cast<std::int32_t>(0x10000 * leftOver.size()));
        for (const char* name : leftOver) {
            std::ofstream(runPath() / name, std::ios::binary) << stale;
        }
        EXPECT_FALSE(session().PrepareImage(false));
        EXPECT_FALSE(fs::exists(workPath() / "prog.BIN"));
        EXPECT_FALSE(fs::exists(runPath() / "_w_o_r_k.5"));
    }
    EXPECT_EQ(reportIds(), (std::vector<int>{403, 403}));
}

// ---- Damaged write files ----------------------------------------------------------------

/// A record line whose count field is `count`, checksum correct for it.
std::string lineWithCount(std::uint32_t address, const std::vector<std::uint8_t>& data,
                          unsigned count) {
    std::string line = recordLine(2, address, data);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", count);
    line.replace(2, 2, hex);
    unsigned sum = count;
    for (std::size_t i = 4; i + 2 < line.size(); i += 2) {
        sum += static_cast<unsigned>(std::stoul(line.substr(i, 2), nullptr, 16));
    }
    std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFFU);
    line.replace(line.size() - 2, 2, hex);
    return line;
}

struct Damage {
    const char* name;
    std::string (*make)();
};

std::string goodBody() {
    return recordLine(0, 0, {'H'}) + "\r\n" + recordLine(2, 0xFEFFF0, patternBytes(32, 7)) +
           "\r\n" + recordLine(2, 0xFF1000, patternBytes(16, 8)) + "\r\n";
}

const Damage kDamages[] = {
    {"BadChecksum",
     [] {
         std::string line = recordLine(2, 0xFF2000, {1, 2, 3, 4});
         line.back() = line.back() == '0' ? '1' : '0';
         return goodBody() + line + "\r\nS804000000FB\r\n";
     }},
    {"WrongCount",
     [] {
         return goodBody() + lineWithCount(0xFF2000, {1, 2, 3, 4}, 9) + "\r\nS804000000FB\r\n";
     }},
    {"OddDigits",
     [] {
         std::string line = recordLine(2, 0xFF2000, {1, 2, 3, 4});
         line.erase(10, 1);
         return goodBody() + line + "\r\nS804000000FB\r\n";
     }},
    {"UnknownType",
     [] {
         std::string line = recordLine(2, 0xFF2000, {1, 2, 3, 4});
         line[1] = '4';
         return goodBody() + line + "\r\nS804000000FB\r\n";
     }},
    {"ConflictingOverlap",
     [] {
         // Two bytes of the record at 0xFF1000 again, with other values.
         const std::vector<std::uint8_t> held = patternBytes(16, 8);
         const std::vector<std::uint8_t> other = {static_cast<std::uint8_t>(held[8] ^ 0x55),
                                                  static_cast<std::uint8_t>(held[9] ^ 0x55)};
         return goodBody() + recordLine(2, 0xFF1008, other) + "\r\nS804000000FB\r\n";
     }},
    {"TruncatedLastLine",
     [] {
         const std::string line = recordLine(2, 0xFF2000, {1, 2, 3, 4, 5, 6, 7, 8});
         return goodBody() + line.substr(0, line.size() / 2);
     }},
};

struct DamageCase {
    Damage damage;
    Layout layout;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.damage.name << " for " << c.layout.name;
}

class DamagedWriteFile : public ProgramDirTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedWriteFile, IsRefusedWithMessage403AndLeavesNoImage) {
    selectChip(GetParam().layout.startAddress, GetParam().layout.flashSize);
    useWriteFile("prog.mhx", GetParam().damage.make());
    EXPECT_FALSE(session().PrepareImage(false));
    EXPECT_EQ(reportIds(), std::vector<int>{403});
    // The box ends with the converter's reason, the line of the write file it names. (Before
    // it, a note may tell of data outside a one-bank flash: the reader alone takes such files.)
    ASSERT_FALSE(view.messageTexts().empty());
    const std::string text = view.messageTexts().back();
    EXPECT_TRUE(text.starts_with("ERROR !!\n  No.103 Wrong \"Write File\".\n The converter says: " +
                                 (workPath() / "prog.mhx").string() + ":"))
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_FALSE(fs::exists(workPath() / "prog.BIN"));
    for (std::string_view piece : kImagePieceFiles) {
        EXPECT_FALSE(fs::exists(runPath() / piece)) << piece;
    }
    EXPECT_FALSE(fs::exists(runPath() / "_w_o_r_k.5"));
    EXPECT_EQ(session().status(), "");
}

std::vector<DamageCase> damageCases() {
    std::vector<DamageCase> cases;
    for (const Damage& damage : kDamages) {
        for (const Layout& layout : layouts()) {
            cases.push_back({damage, layout});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedWriteFile, ::testing::ValuesIn(damageCases()),
                         [](const auto& param) {
                             return std::string(param.param.damage.name) + "_" +
                                    param.param.layout.name;
                         });

TEST_F(ProgramDirTest, AConflictInOneBankSpoilsTheWholeImage) {
    // hxcv finds a conflict only inside its range: here the banks 0xFC, 0xFD and 0xFF convert
    // and 0xFE fails, so the copy lines must not leave a combined file of the other pieces.
    selectChip(0xFC0000, 0x40000);
    useWriteFile("prog.mhx", srecordText({{2, 0xFC0000, {1}},
                                          {2, 0xFE4000, {1, 2, 3}},
                                          {2, 0xFE4002, {9}},
                                          {2, 0xFF0000, {1}}}));
    EXPECT_FALSE(session().PrepareImage(false));
    EXPECT_EQ(reportIds(), std::vector<int>{403});
    EXPECT_FALSE(fs::exists(workPath() / "prog.BIN"));
    EXPECT_FALSE(fs::exists(runPath() / "_w_o_r_k.5"));
}

TEST_F(ProgramDirTest, AMissingWriteFileGives403AndKeepsTheImagePath) {
    selectChip(0xFE0000, 0x20000);
    session().ImagePath = "/earlier/prog.BIN";
    dialog->WriteFilePath = (workPath() / "missing.mhx").string();
    EXPECT_FALSE(session().PrepareImage(false));
    EXPECT_EQ(reportIds(), std::vector<int>{403});
    EXPECT_EQ(session().ImagePath, "/earlier/prog.BIN");
    EXPECT_TRUE(fs::exists(runPath() / "batch.bat")); // the batch file did run
    EXPECT_FALSE(fs::exists(runPath() / "_w_o_r_k.5"));
}

TEST_F(ProgramDirTest, ARunnerThatCannotStartGives402AndDeletesThePieces) {
    selectChip(0xFC0000, 0x40000);
    useWriteFile("prog.mhx", srecordText({{2, 0xFC0000, {1}}}));
    fs::remove(programPath() / programFileName("zelvo-batch"));
    for (std::string_view piece : kImagePieceFiles) {
        std::ofstream(runPath() / piece) << "piece";
    }
    EXPECT_FALSE(session().PrepareImage(false));
    EXPECT_EQ(reportIds(), std::vector<int>{402});
    EXPECT_EQ(view.messageTexts(),
              std::vector<std::string>{"ERROR !!\n  No.102 Batch command execution error"});
    for (std::string_view piece : kImagePieceFiles) {
        EXPECT_FALSE(fs::exists(runPath() / piece)) << piece;
    }
    EXPECT_FALSE(fs::exists(workPath() / "prog.BIN"));
    EXPECT_EQ(clock.sleptMillis(), 0);
}

// ---- Refused before anything is written -------------------------------------------------

TEST_F(ProgramDirTest, RefusedWriteFilePathsGive403BeforeTheBatchFile) {
    selectChip(0xFF0000, 0x10000);
    const std::string text = srecordText({{2, 0xFF0000, {1, 2, 3}}});
    const fs::path quoted = useWriteFile("say \"hi\".mhx", text);
    const fs::path ownImage = useWriteFile("prog.BIN", text);
    const std::string tooLong = (workPath() / std::string(maxPathLength(), 'a')).string();
    const fs::path before = fs::current_path();

    for (const std::string& path : {quoted.string(), ownImage.string(), tooLong}) {
        dialog->WriteFilePath = path;
        EXPECT_FALSE(session().PrepareImage(false)) << path;
    }
    EXPECT_EQ(reportIds(), (std::vector<int>{403, 403, 403}));
    EXPECT_FALSE(fs::exists(runPath() / "batch.bat"));
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_EQ(session().status(), "");
    EXPECT_EQ(temp.read("work/prog.BIN"), text); // the write file itself is untouched
}

// ---- Reuse of a current image -----------------------------------------------------------
//
// An image is used again only when its record says it was made from the write file's present
// content, whatever the files' times say: a write file rewritten within the second of its image,
// or replaced by an older copy of another program, gives a new image.

enum class Change {
    None,
    RewrittenInTheSameSecond, ///< other content, the same time
    OlderCopyOfAnotherFile,   ///< other content, an older time (cp -p, an archive)
    TouchedOnly,              ///< the same content, a newer time
    ImageAltered,             ///< a byte of the image changed after its record
    RecordMissing,            ///< an image without record (another tool, an older version)
    OneByteLonger,
    ShorterByABlock,
};

struct ReuseCase {
    const char* name;
    Change change;
    bool reused;
};

void PrintTo(const ReuseCase& c, std::ostream* out) {
    *out << c.name;
}

class ImageReuse : public ProgramDirTest, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(ImageReuse, DependsOnTheContentItWasMadeFrom) {
    selectChip(0xFF0000, 0x10000);
    const fs::path writeFile = useWriteFile("prog.mhx", srecordText({{2, 0xFF8000, {1, 2, 3}}}));
    const fs::path image = workPath() / "prog.BIN";
    ASSERT_TRUE(session().PrepareImage(false));
    ASSERT_EQ(fileBytes(image)[0x8000], 1);
    const auto madeAt = fs::last_write_time(writeFile);
    const std::string other = srecordText({{2, 0xFF8000, {9, 2, 3}}});
    switch (GetParam().change) {
    case Change::None:
        break;
    case Change::RewrittenInTheSameSecond:
        std::ofstream(writeFile, std::ios::binary) << other;
        fs::last_write_time(writeFile, madeAt);
        break;
    case Change::OlderCopyOfAnotherFile:
        std::ofstream(writeFile, std::ios::binary) << other;
        fs::last_write_time(writeFile, madeAt - std::chrono::hours(24));
        break;
    case Change::TouchedOnly:
        fs::last_write_time(writeFile, madeAt + std::chrono::hours(1));
        break;
    case Change::ImageAltered: {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(0x8001);
        f.put('\x55');
        break;
    }
    case Change::RecordMissing:
        fs::remove(fs::path(image.string() + ".sha256"));
        break;
    case Change::OneByteLonger:
        std::ofstream(image, std::ios::binary | std::ios::app) << '\xFF';
        break;
    case Change::ShorterByABlock:
        fs::resize_file(image, 0x10000 - 512);
        break;
    }
    fs::remove(runPath() / "batch.bat");
    session().clearStatus(); // the first preparation's text stays for its caller
    view.repaints = 0;
    const std::int64_t sleptBefore = clock.sleptMillis();

    ASSERT_TRUE(session().PrepareImage(false)) << ::testing::PrintToString(view.messageTexts());
    EXPECT_EQ(session().ImagePath, image.string());
    const std::vector<std::uint8_t> now = fileBytes(image);
    ASSERT_EQ(now.size(), 0x10000U);
    const bool otherContent = GetParam().change == Change::RewrittenInTheSameSecond ||
                              GetParam().change == Change::OlderCopyOfAnotherFile;
    EXPECT_EQ(now[0x8000], otherContent ? 9 : 1) << "the image holds the write file as it is";
    EXPECT_EQ(now[0x8001], 2);
    EXPECT_EQ(fs::exists(runPath() / "batch.bat"), !GetParam().reused);
    EXPECT_EQ(clock.sleptMillis() - sleptBefore, GetParam().reused ? 0 : 1000);
    if (GetParam().reused) {
        EXPECT_EQ(session().status(), "");
        EXPECT_EQ(view.repaints, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageReuse,
    ::testing::Values(ReuseCase{"Unchanged", Change::None, true},
                      ReuseCase{"TouchedOnly", Change::TouchedOnly, true},
                      ReuseCase{"RewrittenInTheSameSecond", Change::RewrittenInTheSameSecond,
                                false},
                      ReuseCase{"OlderCopyOfAnotherFile", Change::OlderCopyOfAnotherFile, false},
                      ReuseCase{"ImageAltered", Change::ImageAltered, false},
                      ReuseCase{"RecordMissing", Change::RecordMissing, false},
                      ReuseCase{"OneByteLonger", Change::OneByteLonger, false},
                      ReuseCase{"ShorterByABlock", Change::ShorterByABlock, false}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace zelvo::test
