// ImagePreparer on its own, as a front end without a session uses it (a gang makes its image so):
// a host that records what it is shown, the real zelvo-batch and hxcv of a copied program
// directory, no port. The session's preparation, which delegates to it, is
// prepare_image_test.cpp's.

#include "image/command_line.h"
#include "image/image_preparer.h"
#include "image/sha256.h"
#include "image/work_folder.h"
#include "messages/catalogue.h"
#include "platform/files.h"
#include "platform/program_locations.h"
#include "tests/batch/scoped_environment.h"
#include "tests/batch/srecord_file.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

/// What the preparation shows, kept for the test; the batch file runs as a session runs it.
class RecordingImageHost final : public ImageHost {
public:
    explicit RecordingImageHost(const std::string& programDir)
        : folder(programDir), toolDir_(programDir) {}

    void ReportMessage(int id, Severity severity, Outcome outcome,
                       const std::string& detail) override {
        reports.push_back({id, severity, outcome, detail});
    }
    [[noreturn]] void ReportFatal(int id, Severity severity, const std::string& detail) override {
        reports.push_back({id, severity, Outcome::None, detail});
        throw std::runtime_error("fatal report " + std::to_string(id));
    }
    void repaint() override {}
    void notice(const std::string& text) override { notices.push_back(text); }
    void showStatus(int id, bool fromAuto) override { statuses.emplace_back(id, fromAuto); }
    const std::string& workFolder() override { return folder.path(); }
    std::vector<FolderFailure> workFolderFailures() const override { return folder.failures(); }
    int runChild(const std::string& commandLine, ChildOptions options) override {
        commandLines.push_back(commandLine);
        return runCommandLine(commandLine, toolDir_, clock, std::move(options));
    }

    std::vector<int> reportIds() const {
        std::vector<int> ids;
        for (const ImageReport& report : reports) {
            ids.push_back(report.id);
        }
        return ids;
    }

    std::vector<ImageReport> reports;
    std::vector<std::string> notices;
    std::vector<std::pair<int, bool>> statuses;
    std::vector<std::string> commandLines;
    FakeClock clock;
    WorkFolder folder;

private:
    std::string toolDir_;
};

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ImagePreparerTest : public ::testing::Test {
protected:
    ImagePreparerTest() {
        copyProgramDirectory(programPath());
        fs::create_directories(workPath());
        request.programDir = programDir();
        request.toolDir = programDir();
        request.chipName = "EXAMPLE16";
        request.chip.StartAddress = 0xFE0000;
        request.chip.EndAddress = 0xFFFFFF;
        request.chip.FlashSize = 0x20000;
    }

    fs::path programPath() const { return temp.path() / "bin"; }
    std::string programDir() const { return programPath().string() + "/"; }
    fs::path workPath() const { return temp.path() / "work"; }
    /// Writes `content` as the write file of the request.
    fs::path useWriteFile(const std::string& content) {
        const fs::path path = workPath() / "prog.mhx";
        std::ofstream(path, std::ios::binary) << content;
        request.writeFile = path.string();
        return path;
    }

    TempDir temp;
    ScopedEnvironment language{"LC_ALL", "C"};
    ImageRequest request;
    RecordingImageHost host{(temp.path() / "bin").string() + "/"};
    std::string imagePath;
    ImagePreparer preparer{host, imagePath};
};

TEST_F(ImagePreparerTest, MakesTheImageBesideTheWriteFileAndTheCheckedCopyInItsFolder) {
    const fs::path writeFile = useWriteFile(srecordText(richRecords()));

    const ImageResult result = preparer.prepare(request, false);
    ASSERT_TRUE(result.image.has_value()) << host.reports.size();
    EXPECT_FALSE(result.refusal.has_value());
    EXPECT_TRUE(host.reports.empty());
    EXPECT_TRUE(host.notices.empty());
    EXPECT_GT(result.image->bytesLeftOut, 0U) << "the records below and past the two banks";
    const PreparedImage& made = *result.image;

    // The image is srec_cat's of the flash's two banks, beside the write file; the operations
    // read a copy of the same bytes in the preparation's folder.
    const std::vector<std::uint8_t> image = fileBytes(made.imagePath);
    EXPECT_EQ(made.imagePath, (workPath() / "prog.BIN").string());
    EXPECT_EQ(imagePath, made.imagePath);
    EXPECT_TRUE(image ==
                srecCatImage(writeFile, {{0xFE0000, 0xFEFFFF}, {0xFF0000, 0xFFFFFF}}, temp.path()));
    EXPECT_EQ(made.checkedCopy, host.folder.path() + "_w_o_r_k.img");
    EXPECT_EQ(preparer.checkedCopy(), made.checkedCopy);
    EXPECT_TRUE(fileBytes(made.checkedCopy) == image);

    // What the record of a board takes from it: the write file as read, and the digests.
    const std::string text = fileText(writeFile);
    EXPECT_EQ(made.writeFile, writeFile.string());
    EXPECT_EQ(made.writeFileSize, text.size());
    EXPECT_EQ(made.writeFileSha256, sha256Hex(text));
    EXPECT_EQ(made.imageSha256, sha256Hex(fileText(made.checkedCopy)));
    ASSERT_TRUE(preparer.prepared().has_value());
    EXPECT_EQ(preparer.prepared()->imageSha256, made.imageSha256);
    EXPECT_EQ(made.headerText, "ZELVO") << "the S0 header names the boards' label";

    // One conversion, while the status said so, through the batch runner in the folder.
    EXPECT_EQ(host.statuses, (std::vector<std::pair<int, bool>>{{msg::MakingBinaryFile, false}}));
    EXPECT_EQ(host.commandLines, std::vector<std::string>{"command.com /E:32768 /C batch.bat \"" +
                                                          writeFile.string() + "\""});
    EXPECT_TRUE(fs::exists(host.folder.path() + "batch.bat"));
    EXPECT_EQ(host.clock.sleptMillis(), 1000);
}

struct HeaderCase {
    const char* name;
    std::string text; ///< the S-records
    std::string header;
};

class SRecordHeaderText : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SRecordHeaderText, IsThePrintableTextOfTheS0BeforeTheData) {
    srecord::MemorySource source(GetParam().text);
    EXPECT_EQ(srecordHeaderText(source), GetParam().header);
}

std::string s0(const std::string& text) {
    return recordLine(0, 0, std::vector<std::uint8_t>(text.begin(), text.end())) + "\r\n";
}

const std::string kData = recordLine(2, 0xFF0000, {1, 2}) + "\r\n";
const std::string kEnd = recordLine(8, 0, {}) + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Files, SRecordHeaderText,
    ::testing::Values(HeaderCase{"Plain", s0("BOARD7 V1.2") + kData + kEnd, "BOARD7 V1.2"},
                      HeaderCase{"PaddedWithNulsAndBlanks",
                                 s0(std::string("  fw-7 \0\0\0", 10)) + kData + kEnd, "fw-7"},
                      HeaderCase{"ControlBytesInsideLeftOut",
                                 s0("a\x01"
                                    "b\xFF"
                                    "\tc") +
                                     kData + kEnd,
                                 "abc"},
                      HeaderCase{"AnEmptyHeaderGivesWayToTheNext",
                                 s0("\0\0") + s0("second") + kData + kEnd, "second"},
                      HeaderCase{"NoHeader", kData + kEnd, ""},
                      HeaderCase{"AHeaderAfterTheDataIsNone", kData + s0("late") + kEnd, ""},
                      HeaderCase{"AfterAByteOrderMark", "\xEF\xBB\xBF" + s0("bom") + kData + kEnd,
                                 "bom"},
                      HeaderCase{"ADamagedFirstLine", "S0xx\r\n" + kData + kEnd, ""},
                      HeaderCase{"NotSRecords", ":020000040000FA\r\n", ""}),
    [](const ::testing::TestParamInfo<HeaderCase>& c) { return std::string(c.param.name); });

/// The names in `dir`.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A raw binary's image is made from its S-record copy in the preparation's folder; it stays
// current only for the same file at the same offset, and nothing beside the binary is touched.
TEST_F(ImagePreparerTest, ARawBinarysImageIsCurrentOnlyForItsFileAtItsOffset) {
    const fs::path binary = workPath() / "fw.bin";
    std::ofstream(binary, std::ios::binary) << std::string(0x100, '\x5A');
    request.writeFile = binary.string();
    request.binaryAddress = 0xFF0000;
    const std::set<std::string> before = namesIn(workPath());
    const ImageResult result = preparer.prepare(request, false);
    ASSERT_TRUE(result.image.has_value()) << host.reports.size();
    EXPECT_EQ(result.image->writeFile, binary.string());
    EXPECT_EQ(result.image->writeFileFormat, srecord::FileFormat::Binary);
    EXPECT_EQ(result.image->imagePath, host.folder.path() + "raw-binary.BIN");
    const std::vector<std::uint8_t> image = fileBytes(result.image->checkedCopy);
    ASSERT_EQ(image.size(), 0x20000u);
    EXPECT_EQ(image[0x10000], 0x5A);
    EXPECT_EQ(image[0x100FF], 0x5A);
    EXPECT_EQ(image[0x10100], 0xFF);

    EXPECT_TRUE(preparer.imageIsCurrent(request));
    ImageRequest elsewhere = request;
    elsewhere.binaryAddress = 0xFE0000;
    EXPECT_FALSE(preparer.imageIsCurrent(elsewhere)) << "another offset is another image";
    std::ofstream(binary, std::ios::binary) << std::string(0x100, '\x5B');
    EXPECT_FALSE(preparer.imageIsCurrent(request)) << "the binary changed";
    EXPECT_EQ(namesIn(workPath()), before) << "nothing made beside the binary";
}

TEST_F(ImagePreparerTest, ALeftOverNewFileBesideTheWriteFileGoesWithTheNextPreparation) {
    const fs::path writeFile = useWriteFile(srecordText(richRecords()));
    // What a run killed at its rename left, and one a live preparation is writing now.
    std::ofstream(workPath() / "prog.BIN.Ab12Cd.new") << std::string(0x20000, '\x11');
    std::ofstream(workPath() / "prog.BIN.sha256.Zz9Yy8.new") << "start-address";
    const auto writing = createUniqueFile((workPath() / "prog.BIN.").string(), ".new");
    ASSERT_TRUE(writing.has_value());
    // Names of the user's that only look alike.
    std::ofstream(workPath() / "prog.BIN.notes.new") << "mine";
    std::ofstream(workPath() / "other.BIN.Ab12Cd.new") << "mine";

    const ImageResult result = preparer.prepare(request, false);
    ASSERT_TRUE(result.image.has_value()) << host.reportIds().size();
    const std::string live = fs::path(writing->path).filename().string();
    EXPECT_EQ(namesIn(workPath()),
              (std::set<std::string>{"prog.mhx", "prog.BIN", "prog.BIN.sha256", live,
                                     "prog.BIN.notes.new", "other.BIN.Ab12Cd.new"}));
    std::fclose(writing->file);
    static_cast<void>(writeFile);
}

/// A folder of the write file that cannot take the image.
struct NoImageBesideCase {
    const char* name;
    /// Makes the write file's folder refuse the image prog.BIN.
    std::function<void(const fs::path& folder)> refuse;
};

void PrintTo(const NoImageBesideCase& c, std::ostream* out) {
    *out << c.name;
}

class NoImageBesideTheWriteFile : public ImagePreparerTest,
                                  public ::testing::WithParamInterface<NoImageBesideCase> {};

TEST_P(NoImageBesideTheWriteFile, TheImageIsMadeInTheRunsFolderAndSaysSo) {
    const fs::path writeFile = useWriteFile(srecordText(richRecords()));
    GetParam().refuse(workPath());
    const std::set<std::string> before = namesIn(workPath());

    const ImageResult result = preparer.prepare(request, false);
    ASSERT_TRUE(result.image.has_value()) << (host.reports.empty() ? "" : host.reports[0].detail);
    EXPECT_TRUE(host.reports.empty());
    const std::string inRunFolder = host.folder.path() + "prog.BIN";
    EXPECT_EQ(result.image->imagePath, inRunFolder);
    EXPECT_EQ(imagePath, inRunFolder);
    EXPECT_TRUE(fileBytes(inRunFolder) ==
                srecCatImage(writeFile, {{0xFE0000, 0xFEFFFF}, {0xFF0000, 0xFFFFFF}}, temp.path()));
    EXPECT_EQ(namesIn(workPath()), before) << "something was left beside the write file";
    const std::string beside = (workPath() / "prog.BIN").string();
    const std::string& why = result.image->notBesideReason;
    EXPECT_EQ(why.rfind(beside + ": ", 0), 0U) << why;
    EXPECT_GT(why.size(), beside.size() + 2) << "the reason is said";
    EXPECT_EQ(imagePlaceText(request, *result.image),
              "The folder of the Write File cannot take the image (" + why + "); it was made in " +
                  inRunFolder + ", for this run only.");

    // The next operation of the run takes it as it is.
    host.commandLines.clear();
    const ImageResult again = preparer.prepare(request, false);
    ASSERT_TRUE(again.image.has_value());
    EXPECT_TRUE(host.commandLines.empty()) << "converted again";
    EXPECT_EQ(again.image->imagePath, inRunFolder);
    EXPECT_FALSE(imagePlaceText(request, *again.image).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoImageBesideTheWriteFile,
    ::testing::Values(
        // Binds for every user, root too: the image's name is a folder's, which is neither
        // deleted nor replaced. A folder that only its owner may write is the installed
        // copy's test (tests/install), run as an ordinary user.
        NoImageBesideCase{"ImageNameTakenByAFolder",
                          [](const fs::path& folder) {
                              fs::create_directories(folder / "prog.BIN" / "inside");
                          }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ImagePreparerTest, NoWorkFolderAnywhereIsRefusedNamingTheFoldersBeforeAnythingIsWritten) {
    useWriteFile(srecordText(richRecords()));
    std::ofstream(temp.path() / "a-file") << "x";
    const std::string through = (temp.path() / "a-file").string();
    const ScopedEnvironment state{"XDG_STATE_HOME", through + "/state"};
    const ScopedEnvironment windowsState{"LOCALAPPDATA", through + "/state"};
    RecordingImageHost nowhere{through + "/bin/"};
    std::string path;
    ImagePreparer refused{nowhere, path};

    const ImageResult result = refused.prepare(request, false);
    EXPECT_FALSE(result.image.has_value());
    ASSERT_TRUE(result.refusal.has_value());
    EXPECT_EQ(result.refusal->id, msg::FileAccessError);
    EXPECT_EQ(result.refusal->severity, Severity::Error);
    // Both places, each with the system's reason.
    const std::string run = std::string("runs") + pathSeparator() + "run-" +
                            std::to_string(currentProcessId()) + "-XXXXXX: ";
    const std::string& detail = result.refusal->detail;
    const std::string second = "\n Cannot create " + userStateFolder() + run;
    EXPECT_EQ(detail.rfind("Cannot create " + through + "/bin/" + run, 0), 0U) << detail;
    const auto secondAt = detail.find(second);
    ASSERT_NE(secondAt, std::string::npos) << detail;
    EXPECT_GT(detail.size(), secondAt + second.size()) << "the reason is said: " << detail;
    EXPECT_EQ(nowhere.reportIds(), std::vector<int>{msg::FileAccessError}) << "shown once";
    EXPECT_TRUE(nowhere.commandLines.empty());
    EXPECT_EQ(namesIn(workPath()), std::set<std::string>{"prog.mhx"});
}

struct NoDataCase {
    const char* name;
    std::vector<DataRecord> records;
    std::string detail;
};

void PrintTo(const NoDataCase& c, std::ostream* out) {
    *out << c.name;
}

class WriteFileWithoutFlashData : public ImagePreparerTest,
                                  public ::testing::WithParamInterface<NoDataCase> {};

TEST_P(WriteFileWithoutFlashData, IsRefusedWith234BeforeAnythingIsConverted) {
    useWriteFile(srecordText(GetParam().records));
    imagePath = "/earlier/prog.BIN";

    const ImageResult result = preparer.prepare(request, false);
    EXPECT_FALSE(result.image.has_value());
    ASSERT_TRUE(result.refusal.has_value());
    EXPECT_EQ(result.refusal->id, msg::NoDataForFlash);
    EXPECT_EQ(result.refusal->severity, Severity::Error);
    EXPECT_EQ(result.refusal->detail, GetParam().detail);
    ASSERT_EQ(host.reportIds(), std::vector<int>{msg::NoDataForFlash}) << "shown once";
    EXPECT_EQ(host.reports.front().detail, GetParam().detail);

    EXPECT_TRUE(host.commandLines.empty());
    EXPECT_TRUE(host.statuses.empty());
    EXPECT_FALSE(fs::exists(workPath() / "prog.BIN"));
    EXPECT_FALSE(preparer.prepared().has_value());
    EXPECT_EQ(imagePath, "/earlier/prog.BIN");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFileWithoutFlashData,
    ::testing::Values(
        NoDataCase{"NoDataRecords", {}, "The Write File has no data records."},
        NoDataCase{"AllBelowTheFlash",
                   {{2, 0x010000, {1, 2, 3, 4}}, {1, 0x2000, {5, 6}}},
                   "The Write File has 6 bytes at 002000H-002001H, 010000H-010003H; the flash of "
                   "EXAMPLE16 is FE0000H-FFFFFFH."}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ImagePreparerTest, MakesTheImageOfTheFlashsPartAndSaysWhatItLeftOut) {
    useWriteFile(srecordText(
        {{2, 0xFE0000, {0x11, 0x22}}, {1, 0x1000, {1, 2, 3, 4}}, {2, 0xFD0000, {5, 6}}}));

    const ImageResult result = preparer.prepare(request, false);
    ASSERT_TRUE(result.image.has_value());
    EXPECT_TRUE(host.reports.empty());
    // No note of its own: what was left out is the operation's result to tell.
    EXPECT_TRUE(host.notices.empty());
    EXPECT_EQ(result.image->leftOut,
              (std::vector<AddressSpan>{{0x1000, 0x1004}, {0xFD0000, 0xFD0002}}));
    EXPECT_EQ(result.image->bytesLeftOut, 6U);
    EXPECT_EQ(dataLeftOutText(request, *result.image),
              "6 bytes of the Write File lie outside the flash (FE0000H-FFFFFFH) and are not "
              "written: 001000H-001003H, FD0000H-FD0001H");
    // The image found current the next time says the same.
    const ImageResult again = preparer.prepare(request, false);
    ASSERT_TRUE(again.image.has_value());
    EXPECT_EQ(again.image->leftOut, result.image->leftOut);
    const std::vector<std::uint8_t> image = fileBytes(result.image->imagePath);
    ASSERT_EQ(image.size(), 0x20000U);
    EXPECT_EQ(image[0], 0x11);
    EXPECT_EQ(image[1], 0x22);
    EXPECT_EQ(image[2], 0xFF);
}

TEST_F(ImagePreparerTest, AWriteFileThatFitsLeavesNothingOut) {
    useWriteFile(srecordText({{2, 0xFE0000, {0x11, 0x22}}, {2, 0xFFFFFE, {1, 2}}}));
    const ImageResult result = preparer.prepare(request, false);
    ASSERT_TRUE(result.image.has_value());
    EXPECT_TRUE(result.image->leftOut.empty());
    EXPECT_EQ(result.image->bytesLeftOut, 0U);
    EXPECT_EQ(dataLeftOutText(request, *result.image), "");
}

/// A write file and whether a front end that must be told to leave data out refuses it.
struct FitCase {
    const char* name;
    std::vector<DataRecord> records;
    std::optional<std::string> detail; ///< of the refusal (235); none: not refused
};

void PrintTo(const FitCase& c, std::ostream* out) {
    *out << c.name;
}

class WriteFileFit : public ImagePreparerTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(WriteFileFit, IsRefusedOnlyWhenPartOfItLiesOutsideTheFlash) {
    useWriteFile(srecordText(GetParam().records));
    const auto refusal = dataOutsideFlashRefusal(request);
    ASSERT_EQ(refusal.has_value(), GetParam().detail.has_value());
    if (refusal) {
        EXPECT_EQ(refusal->id, msg::DataOutsideFlash);
        EXPECT_EQ(refusal->severity, Severity::Error);
        EXPECT_EQ(refusal->detail, *GetParam().detail);
    }
    // A look only: nothing converted, shown or written.
    EXPECT_TRUE(host.reports.empty());
    EXPECT_TRUE(host.commandLines.empty());
    EXPECT_FALSE(fs::exists(workPath() / "prog.BIN"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFileFit,
    ::testing::Values(FitCase{"Fits", {{2, 0xFE0000, {1, 2}}, {2, 0xFFFFFF, {3}}}, std::nullopt},
                      FitCase{"PartlyBelowAndAbove",
                              {{2, 0xFDFFFE, {1, 2, 3, 4}}, {3, 0x1000000, {5}}},
                              "3 bytes of the Write File lie outside the flash (FE0000H-FFFFFFH): "
                              "FDFFFEH-FDFFFFH, 1000000H-1000000H"},
                      // Refused by the preparation itself, with 234 as before.
                      FitCase{"WhollyOutside", {{2, 0x010000, {1, 2}}}, std::nullopt},
                      FitCase{"NoDataRecords", {}, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ImagePreparerTest, TheFitOfAWriteFileThatIsNoRegularFileIsThePreparationsToJudge) {
    request.writeFile = (workPath() / "missing.mhx").string();
    EXPECT_FALSE(dataOutsideFlashRefusal(request).has_value());
    // A FIFO would never end (odd_files_e2e_test.cpp runs one through the command line).
    const fs::path folder = workPath() / "folder.mhx";
    fs::create_directories(folder);
    request.writeFile = folder.string();
    EXPECT_FALSE(dataOutsideFlashRefusal(request).has_value());
}

TEST_F(ImagePreparerTest, ACurrentImageIsUsedAsItIsAndAStaleOneMadeAgain) {
    const fs::path writeFile = useWriteFile(srecordText({{2, 0xFF8000, {1, 2, 3}}}));
    ASSERT_TRUE(preparer.prepare(request, false).image.has_value());
    const auto madeAt = fs::last_write_time(writeFile);

    // Another run finds the image and its record as this one left them: no conversion.
    {
        RecordingImageHost again(programDir());
        std::string againPath;
        ImagePreparer other(again, againPath);
        const ImageResult result = other.prepare(request, false);
        ASSERT_TRUE(result.image.has_value());
        EXPECT_TRUE(again.commandLines.empty());
        EXPECT_TRUE(again.statuses.empty());
        EXPECT_EQ(againPath, (workPath() / "prog.BIN").string());
        EXPECT_EQ(fileBytes(result.image->checkedCopy)[0x18000], 1);
    }

    // The write file rewritten within the same second, as long as before: the content decides,
    // the image is made anew and holds the new bytes.
    std::ofstream(writeFile, std::ios::binary) << srecordText({{2, 0xFF8000, {9, 2, 3}}});
    fs::last_write_time(writeFile, madeAt);
    const std::string staleDigest = preparer.prepared()->imageSha256;
    const ImageResult remade = preparer.prepare(request, false);
    ASSERT_TRUE(remade.image.has_value());
    EXPECT_EQ(host.commandLines.size(), 2U) << "converted again";
    EXPECT_EQ(fileBytes(remade.image->imagePath)[0x18000], 9);
    EXPECT_EQ(fileBytes(remade.image->checkedCopy)[0x18000], 9);
    EXPECT_NE(remade.image->imageSha256, staleDigest);
    EXPECT_EQ(remade.image->writeFileSha256, sha256Hex(fileText(writeFile)));
}

TEST_F(ImagePreparerTest, TheConvertersRefusalIsTheResultsAndLeavesNoImage) {
    std::string text = srecordText({{2, 0xFE0000, {1, 2, 3}}});
    text[text.find("S2") + 12] ^= 1; // a digit of the record's data: its checksum fails
    useWriteFile(text);

    const ImageResult result = preparer.prepare(request, true);
    EXPECT_FALSE(result.image.has_value());
    ASSERT_TRUE(result.refusal.has_value());
    EXPECT_EQ(result.refusal->id, msg::WrongWriteFile);
    EXPECT_TRUE(
        result.refusal->detail.starts_with("The converter says: " + request.writeFile + ":"))
        << result.refusal->detail;
    EXPECT_EQ(host.reportIds(), std::vector<int>{msg::WrongWriteFile});
    EXPECT_EQ(host.statuses, (std::vector<std::pair<int, bool>>{{msg::MakingBinaryFile, true}}));
    EXPECT_FALSE(fs::exists(workPath() / "prog.BIN"));
    EXPECT_FALSE(fs::exists(host.folder.path() + "_w_o_r_k.5"));
}

TEST_F(ImagePreparerTest, TheChecksBeforeTheWriteFileRefuseInTheSessionsOrder) {
    struct Case {
        const char* name;
        std::string writeFile;
        std::int32_t endAddress;
        std::int32_t flashSize;
        std::vector<int> reported; ///< empty: the operation may start
    };
    const Case cases[] = {
        {"NoWriteFile", "", 0x1000000, 0x10000, {msg::SetWriteFile}},
        {"EndPastItsField", "prog.mhx", 0x1000000, 0x20000, {msg::ChipValueOutOfRange}},
        {"FlashSizeNotTheWalks", "prog.mhx", 0xFFFFFF, 0x10000, {msg::ChipDefinitionMismatch}},
        {"Usable", "prog.mhx", 0xFFFFFF, 0x20000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingImageHost reporter(programDir());
        request.writeFile = c.writeFile;
        request.chip.EndAddress = c.endAddress;
        request.chip.FlashSize = c.flashSize;
        EXPECT_EQ(writeFileOperationMayStart(request, reporter), c.reported.empty());
        EXPECT_EQ(reporter.reportIds(), c.reported);
    }
}

} // namespace
} // namespace zelvo::test
