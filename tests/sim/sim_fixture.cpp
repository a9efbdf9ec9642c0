/*
 * Builds the byte sequences that tests send to the simulator and runs the exchanges around them. A
 * test calls startSim(), then bootToLoader(), and only then command(), writeBlock() or
 * readBlock(), which need the loader to be listening at the second rate. These share one port, and
 * each exchange reads its answers to the end so that the next starts on an empty line. Log and
 * flash contents are checked through files read afresh at each call.
 */
#include "sim_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zelvo::simtest {

std::array<std::uint8_t, 8> commandFrame(std::uint8_t opcode, std::uint32_t address,
                                         std::uint8_t units) {
    // The low address byte is not sent, so addresses should be multiples of 256. A kWrite to
    // 0xFE8000 with 2 units becomes opcode, 00, 80, FE, 00, 00, 02, 00; in bank FF the last byte
    // would be 01.
    const auto bank = static_cast<std::uint8_t>(address >> 16);
    const std::uint8_t flag = opcode == kBlank ? 0x01 : (bank == 0xFF ? 0x01 : 0x00);
    return {opcode, 0x00, static_cast<std::uint8_t>(address >> 8), bank, 0x00, 0x00, units, flag};
}

std::vector<std::uint8_t> loadFrame(const std::vector<std::uint8_t>& program, std::uint16_t address,
                                    std::uint8_t sumDelta) {
    // Address and length go high byte first: 300 program bytes give 01 2C, and a frame of 306
    // bytes with the checksum.
    const auto length = static_cast<std::uint16_t>(program.size());
    std::vector<std::uint8_t> frame(5 + program.size());
    frame[0] = 0x00;
    frame[1] = static_cast<std::uint8_t>(address >> 8);
    frame[2] = static_cast<std::uint8_t>(address & 0xFF);
    frame[3] = static_cast<std::uint8_t>(length >> 8);
    frame[4] = static_cast<std::uint8_t>(length & 0xFF);
    std::copy(program.begin(), program.end(), frame.begin() + 5);
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) {
        sum += frame[i];
    }
    // The sum is cut to its low 8 bits. A `sumDelta` other than 0 makes the checksum wrong on
    // purpose.
    frame.push_back(static_cast<std::uint8_t>(sum + sumDelta));
    return frame;
}

std::vector<std::uint8_t> demoLoader() {
    const std::string text = "ZELVO DEMO LOADER for the simulator tests\n";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // Padding past 255 bytes makes both length bytes of the load frame non-zero.
    bytes.resize(300, 0xA5);
    return bytes;
}

std::vector<std::uint8_t> pattern(std::size_t count, unsigned seed) {
    std::vector<std::uint8_t> bytes(count);
    // The same seed gives the same bytes, so a test can call this again instead of keeping the
    // data. Bits 16 to 23 are used because the low bits of such a generator repeat after short
    // cycles.
    unsigned x = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

void SimFixture::TearDown() {
    port_.close();
    // A test that stopped the simulator itself has checked its exit, so the status and stderr
    // checks are skipped.
    if (!sim_.running()) {
        return;
    }
    EXPECT_EQ(sim_.stop(), std::optional<int>(0));
    const auto errors = readFile(file("sim-stderr.txt"));
    EXPECT_TRUE(errors.empty()) << std::string(errors.begin(), errors.end());
}

void SimFixture::startSim(const std::string& chip, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--chip", chip, "--link", linkPath(), "--log", logPath()};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim_.start(args, file("sim-stderr.txt")));
    const auto ready = sim_.waitReady(std::chrono::seconds(20));
    ASSERT_TRUE(ready.has_value()) << "no ready line; stdout: " << sim_.output();
    ASSERT_EQ(*ready, linkPath());
}

void SimFixture::openPort(std::uint32_t rate) {
    ASSERT_TRUE(port_.open(linkPath(), rate)) << "cannot open " << linkPath() << " at " << rate;
}

// Each step waits for its answer before the next is sent. The port changes rate only after the '1'
// to the switch command has been read, since that answer still comes at the boot rate; 0xE8 is
// then the first byte at the second rate.
void SimFixture::bootToLoader(std::uint32_t bootRate, std::uint32_t secondRate) {
    if (!port_.isOpen()) {
        ASSERT_NO_FATAL_FAILURE(openPort(bootRate));
    } else {
        ASSERT_TRUE(port_.setRate(bootRate));
    }
    ASSERT_TRUE(port_.write({0x18}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11)) << "sync";
    ASSERT_TRUE(port_.write(loadFrame(demoLoader())));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x01)) << "load";
    ASSERT_TRUE(port_.write({0x18}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11)) << "sync2";
    ASSERT_TRUE(port_.write({0x40, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>('1')) << "switch";
    ASSERT_TRUE(port_.setRate(secondRate));
    ASSERT_TRUE(port_.write({0xE8}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>('1')) << "check";
}

// Returns 0 when the write fails or no status comes in time, which matches none of the status
// characters.
std::uint8_t SimFixture::command(const std::array<std::uint8_t, 8>& frame) {
    if (!port_.write(frame)) {
        return 0;
    }
    return port_.readStatus().value_or(0);
}

// Data follows only once the frame is accepted; a refusal is returned as it is. The length is
// fixed at 2 units, so `data` must hold 512 bytes.
std::uint8_t SimFixture::writeBlock(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    const std::uint8_t accepted = command(commandFrame(kWrite, address, 2));
    if (accepted != kDone) {
        return accepted;
    }
    if (!port_.write(data)) {
        return 0;
    }
    return port_.readStatus().value_or(0);
}

std::vector<std::uint8_t> SimFixture::readBlock(std::uint32_t address, std::uint8_t units) {
    if (command(commandFrame(kRead, address, units)) != kDone) {
        return {};
    }
    const std::size_t count = std::size_t{units} * 256;
    auto data = port_.read(count);
    // The closing status must be read even though the data is complete, or the next command would
    // take it for its own answer. Any failure gives an empty vector.
    if (data.size() != count || port_.readStatus() != std::optional<std::uint8_t>(kDone)) {
        return {};
    }
    return data;
}

std::vector<std::string> SimFixture::logLines() const {
    std::ifstream in(logPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> SimFixture::logLinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& line : logLines()) {
        // Searching backwards from position 0 can match only at the start of the line.
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// A file that can't be opened gives an empty vector, just like an empty file.
std::vector<std::uint8_t> SimFixture::readFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace zelvo::simtest
