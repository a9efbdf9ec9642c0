// The verify step through zelvo-cli against the simulated 384 KiB chip: it reads back exactly the
// blocks Write + Verify wrote, passes on a correct flash, and answers a changed byte with
// Compare NG, the first differing address and the count; Read + Compare's NG says the same over
// the whole flash. The production record and several boards at once take the step as any other.

#include "messages/catalogue.h"
#include "tests/cli/json_check.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChip = "QK7020"; // F90000-FBFFFF and FD0000-FFFFFF

/// Six blocks with data, at the edges of the chip's hole and of bank 0xFF.
Program sparseProgram() {
    Program p;
    for (std::uint32_t a = 0xF90000; a < 0xF90400; ++a) { // two whole blocks
        p[a] = static_cast<std::uint8_t>(a * 5 + 1);
    }
    for (std::uint32_t a = 0xFBFE00; a < 0xFC0000; ++a) { // the last block before the hole
        p[a] = static_cast<std::uint8_t>(a >> 3);
    }
    for (std::uint32_t a = 0xFD0100; a < 0xFD0180; ++a) { // the first block after it, in part
        p[a] = static_cast<std::uint8_t>(a);
    }
    p[0xFFBC10] = 0x5A;
    p[0xFFFFFF] = 0x00; // a block whose only data is its last byte
    return p;
}

const std::vector<std::uint32_t> kDataBlocks = {0xF90000, 0xF90200, 0xFBFE00,
                                                0xFD0000, 0xFFBC00, 0xFFFE00};
/// The Read frames that read them back: the first two blocks in one frame of 4 units.
const std::vector<std::uint32_t> kDataReads = {0xF90000, 0xFBFE00, 0xFD0000, 0xFFBC00, 0xFFFE00};

/// The addresses of the frames of `kind` the simulator received, in order; every one must be a
/// whole frame with the flag for bank 0xFF, of 2 units unless it is the 4-unit read of the
/// first two blocks.
std::vector<std::uint32_t> frameAddresses(const std::string& log, const std::string& kind) {
    std::vector<std::uint32_t> addresses;
    for (const std::vector<unsigned>& bytes : framesOf(log, kind)) {
        EXPECT_EQ(bytes.size(), 8U);
        if (bytes.size() != 8U) {
            continue;
        }
        const std::uint32_t address = (bytes[3] << 16) | (bytes[2] << 8);
        EXPECT_EQ(bytes[6], kind == "read" && address == 0xF90000 ? 4U : 2U) << std::hex << address;
        EXPECT_EQ(bytes[7], bytes[3] == 0xFF ? 1U : 0U);
        addresses.push_back(address);
    }
    return addresses;
}

/// The JSON objects of a --json run's standard output whose "event" is `event`.
std::vector<JsonMembers> events(const std::string& out, const std::string& event) {
    std::vector<JsonMembers> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto members = parseJsonObject(line);
        EXPECT_TRUE(members.has_value()) << "not JSON: " << line;
        if (members && members->count("event") == 1 && members->at("event") == event) {
            found.push_back(*members);
        }
    }
    return found;
}

/// The steps of the record's only line, as "name result id" texts.
std::vector<std::string> recordedSteps(const std::string& line) {
    std::vector<std::string> steps;
    const auto fields = parseJsonObject(line);
    EXPECT_TRUE(fields.has_value()) << line;
    if (!fields) {
        return steps;
    }
    for (const std::string& step :
         parseJsonArray(fields->at("steps")).value_or(std::vector<std::string>{})) {
        auto s = parseJsonObject(step).value_or(JsonMembers{});
        steps.push_back(s["step"] + " " + s["result"] + " " + s["id"]);
    }
    return steps;
}

class VerifyStep : public ::testing::Test {
protected:
    VerifyStep()
        : program_(sparseProgram()), layout_(flashLayout(kChip)),
          image_(toImage(program_, layout_)),
          writeFile_(ws_.write("fw/prog.mhx", toSRecords(program_))) {}

    /// The image with the byte at each of `addresses` changed.
    std::string imageChangedAt(const std::vector<std::uint32_t>& addresses) const {
        std::string flash = image_;
        for (const std::uint32_t a : addresses) {
            const long long offset = imageOffset(layout_, a);
            EXPECT_GE(offset, 0) << std::hex << a;
            flash[static_cast<std::size_t>(offset)] ^= 0x01;
        }
        return flash;
    }

    Workspace ws_;
    Program program_;
    std::vector<AddressRange> layout_;
    std::string image_;
    std::string writeFile_;
};

TEST_F(VerifyStep, ReadsBackExactlyTheBlocksAutoWroteAndPassesOnACorrectFlash) {
    ASSERT_EQ(dataBlocks(image_), static_cast<int>(kDataBlocks.size()));
    Simulator sim(ws_, kChip);
    const fs::path record = ws_.root() / "boards.jsonl";
    const RunResult r = ws_.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile_,
                                 "--record", record.string(), "auto", "verify"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" All OK !!\n Compare OK !!\n"), std::string::npos) << r.out;

    const std::string log = sim.log();
    EXPECT_EQ(frameAddresses(log, "write"), kDataBlocks);
    EXPECT_EQ(frameAddresses(log, "read"), kDataReads)
        << "every block written, nothing else, and no read-back of auto's own before verify";
    EXPECT_EQ(framesHeard(log, "read-data"), 0) << "read-data is the chip's side only";
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(readFile(sim.flashFile()), image_);

    EXPECT_EQ(recordedSteps(readFile(record)),
              (std::vector<std::string>{"auto ok " + std::to_string(msg::AllName),
                                        "verify ok " + std::to_string(msg::CompareName)}));
}

struct ReadBackCase {
    const char* name;
    std::vector<std::string> steps;
    bool readBack;
};
std::ostream& operator<<(std::ostream& os, const ReadBackCase& c) {
    return os << c.name;
}

class ReadBackAfterWrite : public VerifyStep, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackAfterWrite, ReadsTheWrittenBlocksBackUnlessToldNot) {
    const ReadBackCase& c = GetParam();
    Simulator sim(ws_, kChip);
    const fs::path record = ws_.root() / "boards.jsonl";
    std::vector<std::string> args = {"--chip",   kChip,      "--port",        sim.link(), "--write",
                                     writeFile_, "--record", record.string(), "--json"};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    const RunResult r = ws_.cli(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(frameAddresses(sim.log(), "read"),
              c.readBack ? kDataReads : std::vector<std::uint32_t>{});
    const auto summary = events(r.out, "summary");
    ASSERT_EQ(summary.size(), 1U) << r.out;
    EXPECT_EQ(summary[0].at("read_back"), c.readBack ? "true" : "false");
    const auto line = parseJsonObject(readFile(record));
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->at("read_back"), c.readBack ? "true" : "false");
    EXPECT_EQ(line->at("result"), "ok");
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(readFile(sim.flashFile()), image_);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReadBackAfterWrite,
    ::testing::Values(ReadBackCase{"Auto", {"auto"}, true},
                      ReadBackCase{"WriteVerify", {"download", "erase", "write-verify"}, true},
                      ReadBackCase{"NoReadBack", {"--no-read-back", "auto"}, false}),
    [](const auto& test) { return std::string(test.param.name); });

struct ChangedFlash {
    const char* name;
    std::vector<std::uint32_t> changed; ///< addresses whose byte the chip holds otherwise
    std::string verifyDetail;           ///< empty: verify ends OK
    std::string readCompareDetail;
    std::vector<std::uint32_t> verifyReads; ///< a frame that differs is read twice
    int readCompareReads;                   ///< the 192 chunks and each that differs once more
};
std::ostream& operator<<(std::ostream& os, const ChangedFlash& c) {
    return os << c.name;
}

class VerifyOnAChangedFlash : public VerifyStep,
                              public ::testing::WithParamInterface<ChangedFlash> {};

TEST_P(VerifyOnAChangedFlash, JudgesTheDataBlocksWhereReadCompareJudgesTheWholeFlash) {
    const ChangedFlash& c = GetParam();
    const std::string flash = imageChangedAt(c.changed);
    ASSERT_TRUE(test::writeFile(ws_.root() / "v-flash.bin", flash));
    ASSERT_TRUE(test::writeFile(ws_.root() / "rc-flash.bin", flash));

    {
        Simulator sim(ws_, kChip, {}, "v");
        const RunResult r = ws_.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile_,
                                     "--json", "download", "verify"});
        EXPECT_EQ(r.status, c.verifyDetail.empty() ? 0 : 1) << r.out << r.err;
        // The download's message, then the comparison's.
        const auto messages = events(r.out, "message");
        EXPECT_EQ(messages.size(), 2U) << r.out;
        JsonMembers compare = messages.size() == 2 ? messages[1] : JsonMembers{};
        EXPECT_EQ(compare["id"], std::to_string(msg::CompareName));
        EXPECT_EQ(compare["outcome"], c.verifyDetail.empty() ? "ok" : "ng");
        if (c.verifyDetail.empty()) {
            EXPECT_EQ(compare["text"], " Compare OK !!");
            EXPECT_EQ(compare.count("detail"), 0U);
        } else {
            EXPECT_EQ(compare["text"], " Compare NG !!\n " + c.verifyDetail);
            EXPECT_EQ(compare["detail"], c.verifyDetail);
        }
        EXPECT_EQ(frameAddresses(sim.log(), "read"), c.verifyReads);
        EXPECT_EQ(framesHeard(sim.log(), "write"), 0);
    }
    {
        Simulator sim(ws_, kChip, {}, "rc");
        const RunResult r = ws_.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile_,
                                     "download", "read-compare"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(" Compare NG !!\n " + c.readCompareDetail + "\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(framesHeard(sim.log(), "read"), c.readCompareReads) << "the whole flash";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyOnAChangedFlash,
    ::testing::Values(ChangedFlash{"OneByteInADataBlock",
                                   {0xFD0123},
                                   "The first difference is at FD0123H; bytes that differ: 1.",
                                   "The first difference is at FD0123H; bytes that differ: 1.",
                                   {0xF90000, 0xFBFE00, 0xFD0000, 0xFD0000, 0xFFBC00, 0xFFFE00},
                                   0x60000 / 2048 + 1},
                      ChangedFlash{"OneByteInAnEmptyBlock",
                                   {0xF98001},
                                   "",
                                   "The first difference is at F98001H; bytes that differ: 1.",
                                   kDataReads,
                                   0x60000 / 2048 + 1},
                      ChangedFlash{"BytesInAndOutsideTheDataBlocks",
                                   {0xF98001, 0xFD0123, 0xFFBC10, 0xFFFFFF},
                                   "The first difference is at FD0123H; bytes that differ: 3.",
                                   "The first difference is at F98001H; bytes that differ: 4.",
                                   {0xF90000, 0xFBFE00, 0xFD0000, 0xFD0000, 0xFFBC00, 0xFFBC00,
                                    0xFFFE00, 0xFFFE00},
                                   0x60000 / 2048 + 4}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(VerifyStep, TwoBoardsAtOnceRunAutoVerifyAndRecordTheStep) {
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::string> args = {"--chip", kChip, "--clock", "12MHz"};
    for (const char* name : {"board1", "board2"}) {
        sims.push_back(std::make_unique<Simulator>(ws_, kChip, std::vector<std::string>{}, name));
        args.insert(args.end(), {"--port", sims.back()->link()});
    }
    const fs::path record = ws_.root() / "boards.jsonl";
    args.insert(args.end(), {"--write", writeFile_, "--record", record.string(), "auto", "verify"});
    const RunResult r = ws_.cliExactly(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::istringstream lines(readFile(record));
    std::string line;
    int records = 0;
    while (std::getline(lines, line)) {
        ++records;
        EXPECT_EQ(recordedSteps(line),
                  (std::vector<std::string>{"auto ok " + std::to_string(msg::AllName),
                                            "verify ok " + std::to_string(msg::CompareName)}));
    }
    EXPECT_EQ(records, 2);
    for (const auto& sim : sims) {
        EXPECT_EQ(frameAddresses(sim->log(), "read"), kDataReads) << sim->link();
        EXPECT_EQ(sim->stop(), 0);
        EXPECT_EQ(readFile(sim->flashFile()), image_);
    }
}

} // namespace
} // namespace zelvo::test
