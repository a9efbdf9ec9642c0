// The window's production record: the record file set and cleared from the system menu and
// remembered beside the recent settings, one line after every operation a button ran, nothing
// while no file is set, and a file that cannot be written told once without touching the
// operation's result.

#include "tests/link/dialog_fixture.h"

#include "image/sha256.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>

namespace zelvo::test {
namespace {

using nlohmann::json;
using test::operator<<;

class RecordDialogTest : public DialogTest {
protected:
    void SetUp() override {
        writeFile("LOADER.BIN", "\xA5");
        start();
    }

    std::string recordPath() const { return dir.dir() + "boards.jsonl"; }

    /// The record file's menu entry, with `answer` given to its save dialog.
    void chooseRecordFile(const std::optional<std::string>& answer) {
        view.saveAnswers.push_back(answer);
        dialog().onSystemCommand(kRecordFileCommand);
    }

    /// The lines of the record file, each read as JSON.
    std::vector<json> records() const {
        std::vector<json> lines;
        std::ifstream in(recordPath(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(json::parse(line));
        }
        return lines;
    }

    /// The Blank Check button on a running loader that answers `status`.
    void blankCheck(std::uint8_t status) {
        if (!session().link().IsOpen()) {
            connect();
        }
        dialog().controls().enable(ControlId::BlankCheck, true);
        chip.frameAnswers = {answer(status)};
        dialog().onButton(ControlId::BlankCheck);
    }
};

TEST_F(RecordDialogTest, TheMenuEntrySetsAndClearsTheFileWhichIsRememberedOnItsOwn) {
    chooseRecordFile(std::nullopt);
    EXPECT_FALSE(dialog().recording()) << "a cancelled dialog sets nothing";
    EXPECT_TRUE(view.messages.empty());

    chooseRecordFile(recordPath());
    ASSERT_EQ(view.saveRequests.size(), 2U);
    EXPECT_EQ(view.saveRequests[1].defaultExtension, "jsonl");
    EXPECT_EQ(dialog().RecordFilePath, recordPath());
    EXPECT_EQ(view.messageTexts(),
              std::vector<std::string>{"From now on every operation is recorded in " +
                                       recordPath() + "."});
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Information);
    // datafile.txt keeps its four keys and nothing else.
    const std::string recent = dir.read("datafile.txt");
    EXPECT_EQ(recent.find("boards.jsonl"), std::string::npos) << recent;

    destroyDialog();
    start();
    EXPECT_EQ(dialog().RecordFilePath, recordPath()) << "remembered across a restart";

    view.messages.clear();
    dialog().onSystemCommand(kRecordFileCommand);
    EXPECT_FALSE(dialog().recording());
    EXPECT_EQ(view.saveRequests.size(), 2U) << "clearing asks for no file";
    EXPECT_EQ(
        view.messageTexts(),
        std::vector<std::string>{"Operations are no longer recorded in " + recordPath() + "."});
    destroyDialog();
    start();
    EXPECT_FALSE(dialog().recording()) << "the clearing is remembered too";
}

TEST_F(RecordDialogTest, AutoAppendsOneLineWithTheImageItWrote) {
    std::vector<std::uint8_t> image(65536, 0xFF);
    for (std::size_t i = 0; i < 512; ++i) {
        image[i] = static_cast<std::uint8_t>(i);
    }
    ZELVO_USE_CURRENT_IMAGE(image);
    chooseRecordFile(recordPath());
    chip.attachToBootRom();
    dialog().onButton(ControlId::Auto);
    ASSERT_EQ(view.messageTexts().back(), " All OK !!");

    const auto lines = records();
    ASSERT_EQ(lines.size(), 1U);
    const json& r = lines[0];
    EXPECT_EQ(r["record"], 2);
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    EXPECT_TRUE(std::regex_match(r["time"].get<std::string>(), stamp)) << r["time"];
    EXPECT_TRUE(std::regex_match(r["end"].get<std::string>(), stamp)) << r["end"];
    EXPECT_LE(r["time"].get<std::string>(), r["end"].get<std::string>());
    EXPECT_TRUE(r["host"].is_string());
    EXPECT_EQ(r["station"], r["host"]) << "the window's station is its machine";
    EXPECT_TRUE(r["operator"].is_null());
    EXPECT_TRUE(r["lot"].is_null());
    EXPECT_TRUE(r["serial"].is_null());
    EXPECT_EQ(r["label"], "HDR") << "the text of the write file's S0 header";
    EXPECT_EQ(r["loader"], (json{{"path", session().LoaderPath}, {"sha256", sha256Hex("\xA5")}}))
        << "Auto downloads the loader";
    EXPECT_EQ(r["tool"], "zelvo");
    EXPECT_EQ(r["version"], recordVersion());
    EXPECT_EQ(r["chip"], "ZT64");
    EXPECT_EQ(r["clock"], "8MHz");
    EXPECT_EQ(r["port"], "COM1") << "as the COM list shows it";
    EXPECT_EQ(r["device"], "fake-COM1");
    EXPECT_TRUE(r["stable_name"].is_null());
    EXPECT_TRUE(r["usb_serial"].is_null());
    const std::string writePath = dialog().WriteFilePath; // as the Write File field has it
    const std::string written = dir.read("prog.mhx");
    EXPECT_EQ(r["write_file"], (json{{"path", writePath},
                                     {"size", written.size()},
                                     {"sha256", sha256Hex(written)},
                                     {"format", "s-record"},
                                     {"offset", nullptr}}));
    EXPECT_EQ(r["image_sha256"], sha256Hex(std::string_view(
                                     reinterpret_cast<const char*>(image.data()), image.size())));
    EXPECT_EQ(r["steps"],
              json::parse(R"([{"step":"auto","result":"ok","id":306,"message":" All OK !!",)"
                          R"("address":null}])"));
    EXPECT_GE(r["seconds"].get<double>(), 0.0);
    EXPECT_EQ(r["result"], "ok");
    EXPECT_EQ(r["id"], 306);
    EXPECT_EQ(r["message"], " All OK !!");
}

struct BlankCase {
    const char* name;
    std::uint8_t status;
    bool fatal;
    std::string result;
    int id;
    std::string message;
};

class RecordedBlankCheckTest : public RecordDialogTest,
                               public ::testing::WithParamInterface<BlankCase> {};

TEST_P(RecordedBlankCheckTest, TheLineTellsTheOperationsResultAndMessage) {
    const BlankCase& c = GetParam();
    chooseRecordFile(recordPath());
    const auto ended = endStatus([&] { blankCheck(c.status); });
    EXPECT_EQ(ended.has_value(), c.fatal) << "a fatal error still ends the window";
    const auto lines = records();
    ASSERT_EQ(lines.size(), 1U) << "the record goes out before the process ends";
    EXPECT_EQ(lines[0]["steps"], (json::array({{{"step", "blank-check"},
                                                {"result", c.result},
                                                {"id", c.id},
                                                {"message", c.message},
                                                {"address", nullptr}}})));
    EXPECT_TRUE(lines[0]["loader"].is_null()) << "a blank check downloads nothing";
    EXPECT_EQ(lines[0]["result"], c.result);
    EXPECT_EQ(lines[0]["id"], c.id);
    EXPECT_EQ(lines[0]["message"], c.message);
    EXPECT_TRUE(lines[0]["write_file"].is_null()) << "a blank check reads no write file";
    EXPECT_TRUE(lines[0]["image_sha256"].is_null());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RecordedBlankCheckTest,
    ::testing::Values(BlankCase{"Blank", '1', false, "ok", 302, " Blank Check OK !!"},
                      BlankCase{"NotBlank", '4', false, "failed", 302, " Blank Check NG !!"},
                      BlankCase{"Fatal", '2', true, "failed", 204, " No.004 Retry error"}),
    CaseName());

TEST_F(RecordDialogTest, NothingIsWrittenWhileNoFileIsSetOrNothingRan) {
    blankCheck('1');
    ASSERT_EQ(view.messageTexts(), std::vector<std::string>{" Blank Check OK !!"});
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".jsonl") << entry.path();
        EXPECT_NE(entry.path().filename(), "recordfile.txt");
    }

    // A Copy whose save dialog is cancelled runs nothing, and so records nothing.
    chooseRecordFile(recordPath());
    dialog().controls().enable(ControlId::Copy, true);
    dialog().onButton(ControlId::Copy);
    EXPECT_FALSE(std::filesystem::exists(recordPath()));
}

TEST_F(RecordDialogTest, AFileThatCannotBeWrittenIsToldOnceAndTheResultStands) {
    const std::string folder = dir.dir() + "records";
    const std::string path = folder + "/boards.jsonl";
    chooseRecordFile(path);
    view.messages.clear();
    blankCheck('1');
    blankCheck('1');
    const std::vector<std::string> texts = view.messageTexts();
    ASSERT_EQ(texts.size(), 3U);
    EXPECT_EQ(texts[0], " Blank Check OK !!") << "the operation's own result comes first";
    EXPECT_EQ(
        texts[1].rfind("The record of this operation could not be written to " + path + ": ", 0),
        0U)
        << texts[1];
    EXPECT_EQ(view.messages[1].icon, MessageIcon::Information);
    EXPECT_EQ(texts[2], " Blank Check OK !!") << "the second failure stays quiet";
    EXPECT_EQ(session().reports().back().id, 302);

    // Once a record is written again, the next failure is told again.
    std::filesystem::create_directory(folder);
    blankCheck('1');
    EXPECT_EQ(view.messages.size(), 4U);
    std::filesystem::remove_all(folder);
    blankCheck('1');
    ASSERT_EQ(view.messages.size(), 6U);
    EXPECT_EQ(view.messageTexts()[5].rfind("The record of this operation", 0), 0U);
}

} // namespace
} // namespace zelvo::test
