// A noisy line between zelvo-cli and the simulated chip: one byte lost, added or changed in a
// read exchange (the "1" that accepts the frame, the data, the status after it, behind it) or
// in a write data phase. Whatever the line does, zelvo-cli never ends with status 0 unless the
// chip holds exactly the image (auto, verify, read-compare) or the Copy file holds exactly the
// flash; and a glitch in a read fails no good board: the piece is read again.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srec_cat.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

constexpr const char* kChip = "ZV1064"; // FF0000-FFFFFF, 1 KiB read chunks
constexpr std::uint32_t kFlashStart = 0xFF0000;
constexpr std::uint32_t kCopyEnd = 0xFF2000;

/// 8 KiB from the start and the last block, every 1 KiB ending in 0x00: a status wait that
/// reads a chunk's last byte as its status skips it, so a byte added before the data shifts it
/// without a word from the loader.
Program noisyProgram() {
    Program p;
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245U + 12345U;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    for (std::uint32_t a = kFlashStart; a < kCopyEnd; ++a) {
        p[a] = (a & 0x3FF) == 0x3FF ? 0x00 : next();
    }
    for (std::uint32_t a = 0xFFFE00; a <= 0xFFFFFF; ++a) {
        p[a] = a == 0xFFFFFF ? 0x00 : next();
    }
    return p;
}

enum class Op { Copy, Verify, ReadCompare, Auto };
/// How the run must end besides never ending OK with the wrong data.
enum class End {
    Ok,    ///< the glitch is overcome: the piece is read again
    Fails, ///< the data on the chip is wrong, and the run says so
    Either ///< the exchange is lost: failing is as right as reading again
};

struct Noise {
    const char* name;
    Op op;
    std::vector<std::string> sim; ///< the simulator's fault options
    End end;
    /// The Read frames the chip hears when the glitch is overcome: the walk's (65 chunks for
    /// Read + Compare, 9 pieces for Verify, each of Copy's eight twice) and one more for the
    /// piece read again. 0: not counted.
    int reads = 0;
};

void PrintTo(const Noise& c, std::ostream* os) {
    *os << c.name;
}

/// The last of the 17 blocks auto writes.
constexpr const char* kLastWrite = "16";

const Noise kNoises[] = {
    // A busy "0" before the status takes the place of the byte lost, and the "1" ends the data.
    {"Copy_DataByteLost",
     Op::Copy,
     {"--busy", "1", "--garble", "read-data:1=drop@100"},
     End::Ok,
     17},
    {"Copy_ByteBeforeTheData", Op::Copy, {"--garble", "read-data:1=insert:0x31@0"}, End::Ok, 17},
    {"Copy_BitFlippedInTheData", Op::Copy, {"--garble", "read-data:1=flip:0x04@17"}, End::Ok, 17},
    {"Copy_ByteAfterTheStatus", Op::Copy, {"--garble", "read-data:1=insert:0x31@end"}, End::Ok, 17},
    {"Copy_AcceptingOneTurnedBusy", Op::Copy, {"--garble", "read:1=flip:0x01@end"}, End::Either},
    {"Verify_DataByteLost",
     Op::Verify,
     {"--busy", "1", "--garble", "read-data:1=drop@100"},
     End::Ok,
     10},
    {"Verify_ByteBeforeTheData",
     Op::Verify,
     {"--garble", "read-data:1=insert:0x31@0"},
     End::Ok,
     10},
    {"Verify_BitFlippedInTheData",
     Op::Verify,
     {"--garble", "read-data:1=flip:0x04@17"},
     End::Ok,
     10},
    {"ReadCompare_DataByteLost",
     Op::ReadCompare,
     {"--busy", "1", "--garble", "read-data:1=drop@100"},
     End::Ok,
     66},
    {"ReadCompare_ByteBeforeTheData",
     Op::ReadCompare,
     {"--garble", "read-data:1=insert:0x31@0"},
     End::Ok,
     66},
    {"ReadCompare_BitFlippedInTheData",
     Op::ReadCompare,
     {"--garble", "read-data:1=flip:0x04@17"},
     End::Ok,
     66},
    // The loader checks what it received: only the read-back sees these.
    {"Auto_WrittenBitFlipped",
     Op::Auto,
     {"--garble-rx", std::string("write-data:") + kLastWrite + "=flip:0x10@511"},
     End::Fails},
    {"Auto_WrittenByteAdded",
     Op::Auto,
     {"--garble-rx", std::string("write-data:") + kLastWrite + "=insert:0x55@200"},
     End::Fails},
    {"Auto_ReadBackBitFlipped", Op::Auto, {"--garble", "read-data:0=flip:0x04@17"}, End::Ok, 10},
};

class NoisyLine : public ::testing::TestWithParam<Noise> {};

TEST_P(NoisyLine, NeverEndsOkUnlessTheChipOrTheFileHoldsExactlyTheData) {
    const Noise& c = GetParam();
    Workspace ws;
    const Program program = noisyProgram();
    const std::string image = toImage(program, flashLayout(kChip));
    const std::string writeFile = ws.write("fw.mhx", toSRecords(program));
    if (c.op != Op::Auto) {
        ASSERT_TRUE(zelvo::test::writeFile(ws.root() / "sim-flash.bin", image)); // programmed
    }
    Simulator sim(ws, kChip, c.sim);
    const std::string copied = (ws.root() / "copy.mhx").string();
    std::vector<std::string> args = {"--chip", kChip, "--port", sim.link()};
    switch (c.op) {
    case Op::Copy:
        args.insert(args.end(), {"download", "copy", "FF0000H", "FF2000H", copied});
        break;
    case Op::Verify:
        args.insert(args.end(), {"--write", writeFile, "download", "verify"});
        break;
    case Op::ReadCompare:
        args.insert(args.end(), {"--write", writeFile, "download", "read-compare"});
        break;
    case Op::Auto:
        args.insert(args.end(), {"--write", writeFile, "auto"});
        break;
    }
    const RunResult r = ws.cli(args);
    ASSERT_EQ(sim.stop(), 0) << sim.output();
    ASSERT_NE(sim.log().find("garble"), std::string::npos) << "the fault happened";
    const std::string flash = readFile(sim.flashFile());
    if (r.status == 0) {
        if (c.op == Op::Copy) {
            EXPECT_TRUE(srecCatRange(copied, kFlashStart, kCopyEnd, ws.root()) ==
                        flash.substr(0, kCopyEnd - kFlashStart))
                << "the Copy file differs from the flash";
        } else {
            EXPECT_TRUE(flash == image) << "OK, and the chip does not hold the image";
        }
    }
    if (c.reads != 0 && r.status == 0) {
        EXPECT_EQ(framesHeard(sim.log(), "read"), c.reads);
    }
    if (c.end != End::Either) {
        EXPECT_EQ(r.status, c.end == End::Ok ? 0 : 1) << r.out << r.err;
    }
    if (c.end == End::Fails && c.op == Op::Auto) {
        EXPECT_EQ(r.out.find(" All OK !!"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, NoisyLine, ::testing::ValuesIn(kNoises),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(NoisyLineVerify, AGlitchNeverHidesAByteTheFlashHoldsOtherwise) {
    // The flash differs at FF0123H; the line also changes a byte of the second piece's first
    // read. The difference stays: both reads of the first piece show it.
    Workspace ws;
    const Program program = noisyProgram();
    std::string flash = toImage(program, flashLayout(kChip));
    const std::string writeFile = ws.write("fw.mhx", toSRecords(program));
    flash[0x123] = static_cast<char>(flash[0x123] ^ 0x01);
    ASSERT_TRUE(zelvo::test::writeFile(ws.root() / "sim-flash.bin", flash));
    Simulator sim(ws, kChip, {"--garble", "read-data:1=flip:0x04@17"});
    const RunResult r =
        ws.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile, "download", "verify"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" Compare NG !!\n The first difference is at FF0123H; bytes that "
                         "differ: 1.\n"),
              std::string::npos)
        << r.out;
}

TEST(NoisyLineGap, AChipThatStopsAfterOneDataByteIsAGapFoundAtOnce) {
    // The rest of the piece is asked for only while bytes wait: a request for a whole piece on a
    // line gone quiet would wait 100 ms for every byte of it before it ended.
    for (const std::vector<std::string>& steps :
         {std::vector<std::string>{"download", "read-compare"},
          std::vector<std::string>{"download", "copy", "FF0000H", "FF0800H", "out.mhx"}}) {
        SCOPED_TRACE(steps[1]);
        Workspace ws;
        const Program program = noisyProgram();
        const std::string writeFile = ws.write("fw.mhx", toSRecords(program));
        Simulator sim(ws, kChip, {"--short-read", "read-data:0=1"});
        std::vector<std::string> args = {"--chip",   kChip,     "--port",
                                         sim.link(), "--write", writeFile};
        args.insert(args.end(), steps.begin(), steps.end());
        if (steps[1] == "copy") {
            args.back() = (ws.root() / "out.mhx").string();
        }
        const RunResult r = ws.cli(args, std::chrono::seconds(20));
        EXPECT_EQ(r.status, 1) << "within the time limit: " << r.out << r.err;
        EXPECT_NE(r.err.find("Read  fatal error"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace zelvo::test
