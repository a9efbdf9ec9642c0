// Serial numbers with zelvo-cli.exe under Wine: two processes at once on one counter file, one
// with two boards and one with the third, take three different numbers under the Windows lock
// of the counter's lock file, and every chip holds its own.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srecord_files.h"
#include "tests/wine/under_wine.h"
#include "tests/wine/wine_prefix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test {
namespace {

constexpr const char* kChip = "ZV1064"; // FF0000H-FFFFFFH
constexpr const char* kClock = "16MHz";

TEST_F(UnderWine, TwoProcessesOnOneSerialCounterNeverShareANumber) {
    Program program;
    for (std::uint32_t a = 0xFF0000; a < 0xFF0800; ++a) {
        program[a] = static_cast<std::uint8_t>(a * 5 + 1);
    }
    const std::string writeFile = ws_.write("prog.mhx", toSRecords(program));
    const std::string counter = windowsPath(ws_.root() / "serial.txt");
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::string> ports;
    for (int i = 0; i < WinePrefix::kPortCount; ++i) {
        const int number = WinePrefix::kPort + i;
        sims.push_back(std::make_unique<Simulator>(ws_, kChip, std::vector<std::string>{},
                                                   "sim" + std::to_string(number)));
        prefix_->mapPort(number, sims.back()->link());
        ports.push_back("COM" + std::to_string(number));
    }
    const auto argsFor = [&](const std::vector<std::string>& boardPorts) {
        std::vector<std::string> args = {"--chip", kChip,     "--clock",
                                         kClock,   "--write", windowsPath(writeFile)};
        for (const std::string& port : boardPorts) {
            args.insert(args.end(), {"--port", port});
        }
        args.insert(args.end(), {"--serial-address", "FFFF00H", "--serial-format", "u16be",
                                 "--serial-counter", counter, "--serial-start", "41", "auto"});
        return args;
    };
    RunResult pair;
    std::thread other([&] { pair = cli(argsFor({ports[0], ports[1]})); });
    const RunResult single = cli(argsFor({ports[2]}));
    other.join();
    ASSERT_EQ(pair.status, 0) << pair.out << pair.err;
    ASSERT_EQ(single.status, 0) << single.out << single.err;
    EXPECT_EQ(ws_.read("serial.txt"), "44\n");

    std::set<unsigned> numbers;
    for (auto& sim : sims) {
        EXPECT_EQ(sim->stop(), 0);
        const std::string flash = readFile(sim->flashFile());
        ASSERT_EQ(flash.size(), 0x10000U);
        const unsigned number = static_cast<unsigned char>(flash[0xFF00]) << 8 |
                                static_cast<unsigned char>(flash[0xFF01]);
        numbers.insert(number);
        Program patched = program;
        patched[0xFFFF00] = static_cast<std::uint8_t>(number >> 8);
        patched[0xFFFF01] = static_cast<std::uint8_t>(number & 0xFF);
        EXPECT_TRUE(sameBytes(flash, toImage(patched, flashLayout(kChip))));
    }
    EXPECT_EQ(numbers, (std::set<unsigned>{41, 42, 43}));
    EXPECT_TRUE(noTemporaryFiles());
}

} // namespace
} // namespace zelvo::test
