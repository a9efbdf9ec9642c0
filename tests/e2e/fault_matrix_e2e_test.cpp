// The fault matrix: every operation of zelvo-cli against the simulated chip with each fault the
// simulator can inject. Each cell checks what the user sees (the message as the catalogue
// composes it, on the stream its box goes to, and the exit status) and what the files see: the
// user's write file and the current image are never changed, the temporary files are gone, no
// later step reaches the line, and a Copy output holds only true records.
//
// docs/fault-matrix.md shows the same table; keep the two in step.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChip = "ZV1064";
constexpr const char* kLoaderFile = "ZVLOAD64.BIN"; // the loader CHIPDEF.INI names for kChip
constexpr std::uint32_t kCopyFirst = 0xFF0000;
constexpr std::uint32_t kCopyEnd = 0xFF2000; // eight chunks of 1 KiB on a 64 KiB chip

// ---- The messages, as the boxes show them ----------------------------------------------------

constexpr const char* kTimeout = "ERROR !!\n  No.003 Timeout error";
constexpr const char* kDownloadError = "ERROR !!\n  No.001 Download error";
constexpr const char* kTryAgain =
    " Please try again download after\nlook it over again more carefully\n";
constexpr const char* kBlankCheckNg = " Blank Check NG !!";
constexpr const char* kRetryError =
    "ERROR !!\n  No.004 Retry error\n This program abort by fatal error.";
constexpr const char* kWriteFatal = "ERROR !!\n  Write+Verify  fatal error\n This program abort.";
constexpr const char* kReadFatal = "ERROR !!\n  Read  fatal error\n This program abort.";
constexpr const char* kCommunicationError =
    "ERROR !!\n  No.011 Communication error\n This program abort by fatal error.";
constexpr const char* kNoReturn = "ERROR !!\n  No.012 Unable to return from communication "
                                  "error\n This program abort by fatal error.";
constexpr const char* kPortRead =
    "ERROR !!\n  No.016 COM port read error\n This program abort by fatal error.";

bool isErrorBox(const std::string& message) {
    return message.rfind("ERROR !!\n", 0) == 0;
}

bool isFatal(const std::string& message) {
    return message.find("\n This program abort") != std::string::npos;
}

/// A box's text as the terminal prints it: one line end after it.
std::string printed(const std::string& message) {
    return message.back() == '\n' ? message : message + "\n";
}

// ---- The operations: the rows -----------------------------------------------------------------

enum class Op { Download, Erase, BlankCheck, WriteVerify, ReadCompare, Auto, Copy };

/// How a row runs: its steps, the step run after it (which must not reach the line when the
/// operation fails), and what standard output shows around it.
struct Row {
    std::vector<std::string> before = {}; ///< steps before the operation
    std::string step;
    std::string later;     ///< the step after it
    std::string laterKind; ///< the first frame that later step sends
    std::string shownBefore = {};
    std::string okText;      ///< the operation's own success box
    std::string laterOkText; ///< the later step's success box
    bool programmed = false; ///< the chip starts out holding the image (else erased)
};

Row rowOf(Op op) {
    switch (op) {
    case Op::Download:
        return {.step = "download",
                .later = "erase",
                .laterKind = "erase",
                .okText = " Download OK !!",
                .laterOkText = " Erase OK !!"};
    case Op::Erase:
        return {.before = {"download"},
                .step = "erase",
                .later = "blank-check",
                .laterKind = "blank",
                .shownBefore = " Download OK !!\n",
                .okText = " Erase OK !!",
                .laterOkText = " Blank Check OK !!"};
    case Op::BlankCheck:
        return {.before = {"download"},
                .step = "blank-check",
                .later = "erase",
                .laterKind = "erase",
                .shownBefore = " Download OK !!\n",
                .okText = " Blank Check OK !!",
                .laterOkText = " Erase OK !!"};
    case Op::WriteVerify:
        return {.before = {"download"},
                .step = "write-verify",
                .later = "erase",
                .laterKind = "erase",
                .shownBefore = " Download OK !!\n",
                .okText = " Write+Verify OK !!",
                .laterOkText = " Erase OK !!"};
    case Op::ReadCompare:
        return {.before = {"download"},
                .step = "read-compare",
                .later = "erase",
                .laterKind = "erase",
                .shownBefore = " Download OK !!\n",
                .okText = " Compare OK !!",
                .laterOkText = " Erase OK !!",
                .programmed = true};
    case Op::Auto:
        return {.step = "auto",
                .later = "read-compare",
                .laterKind = "read",
                .okText = " All OK !!",
                .laterOkText = " Compare OK !!"};
    case Op::Copy:
        return {.before = {"download"},
                .step = "copy",
                .later = "erase",
                .laterKind = "erase",
                .shownBefore = " Download OK !!\n",
                .okText = " Copy OK !!",
                .laterOkText = " Erase OK !!",
                .programmed = true};
    }
    return {};
}

// ---- The cells --------------------------------------------------------------------------------

/// Frames of one kind the chip must have heard: fixed + perDataBlock x (blocks holding data).
struct FrameCount {
    const char* kind;
    int fixed;
    int perDataBlock = 0;
};

struct Cell {
    const char* name; ///< Operation_Fault[_Variant]
    Op op;
    std::vector<std::string> sim; ///< the fault options of zelvo-sim
    /// Hang up after this many bytes counted from the end of the download (negative: before
    /// its end). Hang-ups come just after a whole frame, so the host is waiting for the answer.
    std::optional<int> hangUpAfterDownload = std::nullopt;
    const char* message = nullptr; ///< the failure's box; nullptr: the operation ends OK
    std::vector<FrameCount> frames = {};
    /// Copy: the chunks of 1 KiB whose records the file keeps after the failure.
    int chunksKept = 0;
};

void PrintTo(const Cell& cell, std::ostream* os) {
    *os << cell.name;
}

// clang-format off
const Cell kCells[] = {
    // Download: the boot ROM has no resend, no resync, no busy bytes and no read data.
    {.name = "Download_Silence", .op = Op::Download, .sim = {"--silent", "sync:0"},
     .message = kTimeout},
    {.name = "Download_WrongStatus", .op = Op::Download, .sim = {"--boot-reply", "load=0x37"},
     .message = kDownloadError},
    {.name = "Download_HangUp", .op = Op::Download, .sim = {},
     .hangUpAfterDownload = -7, .message = kPortRead}, // just after the load frame

    // Erase: never resent, so one "2" uses up its only attempt; its limit is 30 s, not 5 s.
    {.name = "Erase_Silence", .op = Op::Erase, .sim = {"--silent", "erase:0"},
     .message = kTimeout, .frames = {{"erase", 1}}},
    {.name = "Erase_WrongStatus", .op = Op::Erase, .sim = {"--answer", "erase:0=0x37"},
     .message = kTryAgain, .frames = {{"erase", 1}}},
    {.name = "Erase_Retry", .op = Op::Erase, .sim = {"--answer", "erase:0=2"},
     .message = kTryAgain, .frames = {{"erase", 1}}},
    {.name = "Erase_HangUp", .op = Op::Erase, .sim = {}, .hangUpAfterDownload = 8,
     .message = kPortRead},
    {.name = "Erase_Busy", .op = Op::Erase, .sim = {"--busy", "2000"}},
    {.name = "Erase_DelayWithinItsLimit", .op = Op::Erase, .sim = {"--delay", "erase:0=8000"}},

    // Blank check.
    {.name = "BlankCheck_Silence", .op = Op::BlankCheck, .sim = {"--silent", "blank:0"},
     .message = kTimeout, .frames = {{"blank", 1}}},
    {.name = "BlankCheck_WrongStatus", .op = Op::BlankCheck, .sim = {"--answer", "blank:0=0x37"},
     .message = kRetryError, .frames = {{"blank", 1}}},
    {.name = "BlankCheck_WrongStatus_NotBlank", .op = Op::BlankCheck,
     .sim = {"--answer", "blank:0=4"}, .message = kBlankCheckNg, .frames = {{"blank", 1}}},
    {.name = "BlankCheck_Retry", .op = Op::BlankCheck, .sim = {"--answer", "blank:0=2"},
     .message = kRetryError, .frames = {{"blank", 1}}},
    {.name = "BlankCheck_HangUp", .op = Op::BlankCheck, .sim = {}, .hangUpAfterDownload = 8,
     .message = kPortRead},
    {.name = "BlankCheck_Busy", .op = Op::BlankCheck, .sim = {"--busy", "2000"}},

    // Write + Verify: a write frame is sent up to three times, a block tried up to three times.
    {.name = "WriteVerify_Silence", .op = Op::WriteVerify, .sim = {"--silent", "write:0"},
     .message = kWriteFatal, .frames = {{"write", 1}, {"write-data", 0}}},
    {.name = "WriteVerify_WrongStatus_DataPhase", .op = Op::WriteVerify,
     .sim = {"--answer", "write-data:0=0x37"}, .message = kWriteFatal,
     .frames = {{"write", 1}, {"write-data", 1}, {"resync", 0}}},
    {.name = "WriteVerify_WrongStatus_FrameThrice", .op = Op::WriteVerify,
     .sim = {"--answer", "write:0=0x37,0x37,0x37"}, .message = kWriteFatal,
     .frames = {{"write", 3}, {"write-data", 0}, {"resync", 0}}},
    {.name = "WriteVerify_WrongStatus_FrameTwiceThenAccepted", .op = Op::WriteVerify,
     .sim = {"--answer", "write:0=0x37,0x37"},
     .frames = {{"write", 2, 1}, {"write-data", 0, 1}, {"resync", 0}}},
    {.name = "WriteVerify_Retry_DataPhase", .op = Op::WriteVerify,
     .sim = {"--answer", "write-data:0=2,2,2"}, .message = kCommunicationError,
     .frames = {{"write", 3}, {"write-data", 3}, {"resync", 3}}},
    {.name = "WriteVerify_Retry_Frame", .op = Op::WriteVerify, .sim = {"--answer", "write:*=2"},
     .message = kCommunicationError, .frames = {{"write", 9}, {"write-data", 0}, {"resync", 3}}},
    {.name = "WriteVerify_NoResync", .op = Op::WriteVerify,
     .sim = {"--no-resync", "--answer", "write-data:0=2"}, .message = kNoReturn,
     .frames = {{"write", 1}, {"resync", 20}}},
    {.name = "WriteVerify_HangUp", .op = Op::WriteVerify, .sim = {},
     .hangUpAfterDownload = 8 + 512 + 8, .message = kPortRead}, // the second block's frame
    {.name = "WriteVerify_Busy", .op = Op::WriteVerify, .sim = {"--busy", "2000"},
     .frames = {{"write", 0, 1}, {"write-data", 0, 1}}},
    {.name = "WriteVerify_DelayAfterBusyBytes", .op = Op::WriteVerify,
     .sim = {"--busy", "2000", "--delay", "write-data:0=7000"}, .message = kWriteFatal,
     .frames = {{"write", 1}, {"write-data", 1}}},

    // Read + Compare: a read frame is sent up to three times; a data phase is never repeated.
    {.name = "ReadCompare_Silence", .op = Op::ReadCompare, .sim = {"--silent", "read:0"},
     .message = kReadFatal, .frames = {{"read", 1}}},
    {.name = "ReadCompare_WrongStatus", .op = Op::ReadCompare,
     .sim = {"--answer", "read-data:0=0x37"}, .message = kReadFatal, .frames = {{"read", 1}}},
    {.name = "ReadCompare_Retry", .op = Op::ReadCompare, .sim = {"--answer", "read:*=2"},
     .message = kReadFatal, .frames = {{"read", 3}}},
    {.name = "ReadCompare_HangUp", .op = Op::ReadCompare, .sim = {},
     .hangUpAfterDownload = 3 * 8, .message = kPortRead}, // the third read frame
    {.name = "ReadCompare_ShortRead", .op = Op::ReadCompare,
     .sim = {"--short-read", "read-data:0=100"}, .message = kReadFatal, .frames = {{"read", 1}}},
    {.name = "ReadCompare_Busy", .op = Op::ReadCompare, .sim = {"--busy", "2000"}},

    // Auto: download, erase, blank check and write in one step; each fault hits one of them.
    {.name = "Auto_Silence", .op = Op::Auto, .sim = {"--silent", "write-data:0"},
     .message = kWriteFatal, .frames = {{"write", 1}, {"write-data", 1}}},
    {.name = "Auto_WrongStatus", .op = Op::Auto, .sim = {"--answer", "erase:0=0x37"},
     .message = kTryAgain, .frames = {{"erase", 1}, {"blank", 0}}},
    {.name = "Auto_Retry", .op = Op::Auto, .sim = {"--answer", "write:*=2"},
     .message = kCommunicationError, .frames = {{"write", 9}, {"resync", 3}}},
    {.name = "Auto_NoResync", .op = Op::Auto,
     .sim = {"--no-resync", "--answer", "write-data:0=2"}, .message = kNoReturn,
     .frames = {{"write", 1}, {"resync", 20}}},
    {.name = "Auto_HangUp", .op = Op::Auto, .sim = {},
     .hangUpAfterDownload = 8 + 8 + 8 + 512 + 8, .message = kPortRead}, // the second block
    {.name = "Auto_Busy", .op = Op::Auto, .sim = {"--busy", "2000"},
     .frames = {{"write", 0, 1}, {"write-data", 0, 1}}},

    // Copy: read frames like Read + Compare, then its own status wait after the data.
    {.name = "Copy_Silence", .op = Op::Copy, .sim = {"--silent", "read:0"},
     .message = kReadFatal, .frames = {{"read", 1}}},
    {.name = "Copy_WrongStatus", .op = Op::Copy, .sim = {"--answer", "read-data:0=0x37"},
     .message = kReadFatal, .frames = {{"read", 1}}},
    {.name = "Copy_Retry", .op = Op::Copy, .sim = {"--answer", "read:*=2"},
     .message = kReadFatal, .frames = {{"read", 3}}},
    // Copy reads every chunk twice: read frames 2k and 2k + 1 are chunk k's.
    {.name = "Copy_HangUp", .op = Op::Copy, .sim = {}, .hangUpAfterDownload = 5 * 8,
     .message = kPortRead, .chunksKept = 2}, // the third chunk's first read frame
    {.name = "Copy_ShortRead", .op = Op::Copy, .sim = {"--short-read", "read-data:4=100"},
     .message = kReadFatal, .frames = {{"read", 5}}, .chunksKept = 2},
    {.name = "Copy_Busy", .op = Op::Copy, .sim = {"--busy", "2000"}, .frames = {{"read", 16}}},
    {.name = "Copy_Delay", .op = Op::Copy, .sim = {"--delay", "read-data:2=7000"},
     .message = kReadFatal, .frames = {{"read", 3}}, .chunksKept = 1},
};
// clang-format on

// ---- What the files and the line show ---------------------------------------------------------

struct FileState {
    std::string bytes;
    fs::file_time_type modified;
};

FileState stateOf(const fs::path& path) {
    return {readFile(path), fs::last_write_time(path)};
}

void expectUnchanged(const fs::path& path, const FileState& before) {
    const FileState now = stateOf(path);
    EXPECT_TRUE(now.bytes == before.bytes)
        << path.filename() << ": " << now.bytes.size() << " bytes, were " << before.bytes.size();
    EXPECT_EQ(now.modified.time_since_epoch().count(), before.modified.time_since_epoch().count())
        << path.filename() << " was written again";
}

const char* const kTemporaryFiles[] = {"batch.bat",  "_w_o_r_k.1", "_w_o_r_k.2",  "_w_o_r_k.3",
                                       "_w_o_r_k.4", "_w_o_r_k.5", "_w_o_r_k.bin"};

/// A Copy output: its S2 bytes by address, whether it starts with our S0 and ends with S8.
struct CopyOutput {
    std::map<std::uint32_t, std::uint8_t> bytes;
    bool header = false;
    bool terminator = false;
    bool wellFormed = true;
};

CopyOutput readCopyOutput(const std::string& text) {
    CopyOutput out;
    out.header = text.rfind("S00700005A4C3437E7\r\n", 0) == 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.back() != '\r') {
            out.wellFormed = false;
            continue;
        }
        line.pop_back();
        if (line == "S804000000FB") {
            out.terminator = true;
        } else if (line.rfind("S2", 0) == 0 && line.size() == 44) {
            const auto address =
                static_cast<std::uint32_t>(std::stoul(line.substr(4, 6), nullptr, 16));
            for (std::uint32_t i = 0; i < 16; ++i) {
                out.bytes[address + i] =
                    static_cast<std::uint8_t>(std::stoul(line.substr(10 + 2 * i, 2), nullptr, 16));
            }
        } else if (line.rfind("S0", 0) != 0) {
            out.wellFormed = false;
        }
    }
    return out;
}

// ---- The matrix -------------------------------------------------------------------------------

class FaultMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrix, ShowsTheMessageAndLeavesTheUsersFilesAlone) {
    const Cell& cell = GetParam();
    const Row row = rowOf(cell.op);
    const auto layout = flashLayout(kChip);
    const Program program = makeProgram(layout, 29);
    const std::string image = toImage(program, layout);
    Workspace ws;
    const fs::path userFile = ws.write("prog.mhx", toSRecords(program));
    const fs::path imageFile = ws.root() / "prog.BIN";

    // An earlier successful run, with another simulated chip, made the current image beside the
    // write file.
    {
        Simulator earlier(ws, kChip, {}, "earlier");
        const RunResult r = ws.cli(
            {"--chip", kChip, "--port", earlier.link(), "--write", userFile.string(), "auto"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(readFile(imageFile), image);
        ASSERT_EQ(earlier.stop(), 0);
        if (row.programmed) {
            fs::copy_file(earlier.flashFile(), ws.root() / "sim-flash.bin");
        }
    }
    const FileState writeBefore = stateOf(userFile);
    const FileState imageBefore = stateOf(imageFile);
    // Files of that name in the program directory belong to no run of ours (another run of
    // the same user, an older version): a run works in its own folder and leaves them alone.
    for (const char* name : kTemporaryFiles) {
        test::writeFile(ws.bin() / name, "left over\r\n");
    }

    std::vector<std::string> simOptions = cell.sim;
    if (cell.hangUpAfterDownload) {
        const auto loader = static_cast<int>(fs::file_size(ws.bin() / kLoaderFile));
        // sync, load frame (5 bytes, the loader, checksum), second sync, switch frame, check
        const int downloadBytes = 1 + (5 + loader + 1) + 1 + 5 + 1;
        simOptions.push_back("--hangup-after");
        simOptions.push_back(std::to_string(downloadBytes + *cell.hangUpAfterDownload));
    }
    Simulator sim(ws, kChip, simOptions);
    const fs::path copyFile = ws.root() / "copy.mhx";
    // The output of an earlier copy: only a copy that ends OK replaces it.
    test::writeFile(copyFile, "S00700005A4C3437E7\r\nS804000000FB\r\n");
    const FileState copyBefore = stateOf(copyFile);
    std::vector<std::string> args = {"--chip",   kChip,     "--port",
                                     sim.link(), "--write", userFile.string()};
    args.insert(args.end(), row.before.begin(), row.before.end());
    args.push_back(row.step);
    if (cell.op == Op::Copy) {
        char first[16];
        char end[16];
        std::snprintf(first, sizeof first, "%06XH", kCopyFirst);
        std::snprintf(end, sizeof end, "%06XH", kCopyEnd);
        args.insert(args.end(), {first, end, copyFile.string()});
    }
    args.push_back(row.later);
    const RunResult r = ws.cli(args);
    const std::string log = sim.log();

    // What the user sees.
    const bool ok = cell.message == nullptr;
    // Copy's own failure reports name the file that keeps the data read; the link's do not.
    // A failed copy names the file with the data read, also when the link's own error ends it.
    const bool namesKeptFile = cell.op == Op::Copy && !ok;
    std::string detailLine;
    EXPECT_EQ(r.status, ok ? 0 : 1) << r.out << r.err;
    if (ok) {
        EXPECT_EQ(r.out, row.shownBefore + row.okText + "\n" + row.laterOkText + "\n") << r.err;
        EXPECT_EQ(r.err.find("ERROR !!"), std::string::npos) << r.err;
    } else if (isErrorBox(cell.message)) {
        EXPECT_EQ(r.out, row.shownBefore) << "no information box after the failure";
        const std::string box = printed(cell.message);
        const auto at = r.err.find(box);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ERROR !!", at + 1), std::string::npos) << "one error box: " << r.err;
        std::string after = r.err.substr(at + box.size());
        if (namesKeptFile) {
            // The detail line of the box: checked with the files below.
            detailLine = after.substr(0, after.find('\n') + 1);
            after.erase(0, detailLine.size());
        }
        if (isFatal(cell.message)) {
            // The process ends in the box; at most a hint about the port follows.
            EXPECT_TRUE(after.empty() ||
                        (after.rfind("hint: ", 0) == 0 && after.find('\n') == after.size() - 1))
                << after;
        } else {
            // A time-out or a wrong answer is followed by its hint, one line, before the note.
            if (cell.message == std::string(kTimeout) ||
                cell.message == std::string(kDownloadError)) {
                EXPECT_EQ(after.rfind("hint: ", 0), 0U) << after;
                after.erase(0, after.find('\n') + 1);
            }
            EXPECT_EQ(after,
                      "zelvo-cli: " + row.step + " did not end OK; not run: " + row.later + "\n");
        }
    } else {
        // A result or a notice in an information box: standard output, no error box.
        EXPECT_EQ(r.out, row.shownBefore + printed(cell.message));
        EXPECT_EQ(r.err.find("ERROR !!"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("zelvo-cli: " + row.step + " did not end OK; not run: " + row.later),
                  std::string::npos)
            << r.err;
    }

    // What the line saw: the later step only after a success, and the frames of the cell.
    if (ok) {
        EXPECT_GT(framesHeard(log, row.laterKind), 0) << "the later step runs after an OK";
    } else {
        EXPECT_EQ(framesHeard(log, row.laterKind), 0) << "no step runs after the failure";
    }
    for (const FrameCount& f : cell.frames) {
        EXPECT_EQ(framesHeard(log, f.kind), f.fixed + f.perDataBlock * dataBlocks(image))
            << f.kind << " frames";
    }

    // What the files show.
    expectUnchanged(userFile, writeBefore);
    expectUnchanged(imageFile, imageBefore);
    for (const char* name : kTemporaryFiles) {
        EXPECT_EQ(readFile(ws.bin() / name), "left over\r\n") << name;
    }
    EXPECT_EQ(runFolders(ws.bin()), std::vector<std::string>{}) << "the run's folder is gone";
    if (cell.op == Op::Copy) {
        // A failed copy leaves the earlier output and keeps what it read in one file beside it.
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(ws.root())) {
            if (entry.path().filename().string().rfind("copy.mhx.", 0) == 0) {
                kept.push_back(entry.path());
            }
        }
        fs::path output = copyFile;
        if (ok) {
            EXPECT_TRUE(kept.empty());
        } else {
            expectUnchanged(copyFile, copyBefore);
            ASSERT_EQ(kept.size(), 1U);
            output = kept[0];
        }
        if (namesKeptFile) {
            EXPECT_EQ(detailLine, " The data read so far is in " + kept[0].string() + "; " +
                                      copyFile.string() + " is unchanged.\n");
        }
        const CopyOutput copied = readCopyOutput(readFile(output));
        EXPECT_TRUE(copied.header);
        EXPECT_TRUE(copied.wellFormed);
        EXPECT_EQ(copied.terminator, ok) << "only a finished copy has its S8 record";
        // The chunks read before a failure are all there, from the start of the range on.
        if (!copied.bytes.empty()) {
            EXPECT_EQ(copied.bytes.begin()->first, kCopyFirst);
            EXPECT_EQ(copied.bytes.rbegin()->first, kCopyFirst + copied.bytes.size() - 1);
        }
        EXPECT_EQ(copied.bytes.size(), ok ? kCopyEnd - kCopyFirst : cell.chunksKept * 1024U);
        for (const auto& [address, byte] : copied.bytes) {
            const long long offset = imageOffset(layout, address);
            ASSERT_GE(offset, 0) << std::hex << address;
            ASSERT_EQ(byte, static_cast<std::uint8_t>(image[static_cast<std::size_t>(offset)]))
                << "every record written holds the flash: " << std::hex << address;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(kCells),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace zelvo::test
