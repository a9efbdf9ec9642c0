// The boot ROM side of zelvo-sim: the exchange, the rates it listens at, the load frame checks.

#include "sim_fixture.h"

#include <fstream>

namespace zelvo::simtest {
namespace {

using std::chrono::milliseconds;

struct BootCase {
    const char* chip; ///< as given on the command line (letter case varies on purpose)
    std::uint32_t bootRate;
    std::uint32_t secondRate;
    const char* clockLine; ///< what the log says the first sync picked
};

void PrintTo(const BootCase& c, std::ostream* out) {
    *out << c.chip << " at " << c.bootRate;
}

class BootExchange : public SimFixture, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootExchange, RightRepliesThenLoaderAtSecondRate) {
    const BootCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startSim(c.chip));
    ASSERT_NO_FATAL_FAILURE(bootToLoader(c.bootRate, c.secondRate));
    // The loader answers at the second rate.
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), kDone);
    const auto clock = logLinesStartingWith("clock ");
    ASSERT_EQ(clock.size(), 1u);
    EXPECT_EQ(clock[0], c.clockLine);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, BootExchange,
    ::testing::Values(BootCase{"ZV1064", 9600, 57600, "clock 8MHz 9600 57600"},
                      BootCase{"zv1064", 19200, 115200, "clock 16MHz 19200 115200"},
                      // Baud2 empty: twice the first rate, a rate outside the standard table too.
                      BootCase{"example16", 9600, 19200, "clock 4MHz 9600 19200"},
                      BootCase{"Example16", 38400, 76800, "clock 16MHz 38400 76800"},
                      BootCase{"QK7020", 19200, 230400, "clock 24MHz 19200 230400"}),
    [](const ::testing::TestParamInfo<BootCase>& p) {
        return std::string(p.param.chip) + "_" + std::to_string(p.param.bootRate);
    });

class BootRom : public SimFixture {};

TEST_F(BootRom, SilentAtRatesItDoesNotListenAt) {
    ASSERT_NO_FATAL_FAILURE(startSim("ZV1064"));
    ASSERT_NO_FATAL_FAILURE(openPort(4800));
    ASSERT_TRUE(port_.write({0x18}));
    EXPECT_TRUE(port_.quietFor()) << "4800 is not in the Baud list";
    ASSERT_TRUE(port_.setRate(9600));
    ASSERT_TRUE(port_.write({0x18}));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    // The first sync picked 9600: the other Baud rate is no longer heard.
    ASSERT_TRUE(port_.setRate(19200));
    ASSERT_TRUE(port_.write(loadFrame(demoLoader())));
    EXPECT_TRUE(port_.quietFor());
    ASSERT_TRUE(port_.setRate(9600));
    ASSERT_TRUE(port_.write(loadFrame(demoLoader())));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x01));
    EXPECT_FALSE(logLinesStartingWith("drop 4800 18").empty());
}

TEST_F(BootRom, AfterTheSwitchOnlyTheSecondRateIsHeard) {
    ASSERT_NO_FATAL_FAILURE(startSim("ZV1256"));
    ASSERT_NO_FATAL_FAILURE(openPort(9600));
    ASSERT_TRUE(port_.write({0x18}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    ASSERT_TRUE(port_.write(loadFrame(demoLoader())));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x01));
    ASSERT_TRUE(port_.write({0x18}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    ASSERT_TRUE(port_.write({0x40, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>('1'));
    // The check byte at the first rate, or at the second rate of the other clock entry, is lost.
    ASSERT_TRUE(port_.write({0xE8}));
    EXPECT_TRUE(port_.quietFor());
    ASSERT_TRUE(port_.setRate(230400));
    ASSERT_TRUE(port_.write({0xE8}));
    EXPECT_TRUE(port_.quietFor());
    ASSERT_TRUE(port_.setRate(115200));
    ASSERT_TRUE(port_.write({0xE8}));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>('1'));
    // A loader frame at the first rate is lost as well.
    ASSERT_TRUE(port_.setRate(9600));
    ASSERT_TRUE(port_.write(commandFrame(kBlank, 0xFF0000, 0)));
    EXPECT_TRUE(port_.quietFor());
}

TEST_F(BootRom, BadChecksumIsRefusedAndTheRightFrameThenLoads) {
    ASSERT_NO_FATAL_FAILURE(startSim("ZV1128"));
    ASSERT_NO_FATAL_FAILURE(openPort(9600));
    ASSERT_TRUE(port_.write({0x18}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    ASSERT_TRUE(port_.write(loadFrame(demoLoader(), 0x0100, 1)));
    const auto reply = port_.readByte();
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(*reply, 0x01);
    // Not loaded: a 0x18 now is a repeated first sync, not the second one.
    ASSERT_TRUE(port_.write({0x18}));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    EXPECT_EQ(logLinesStartingWith("rx sync 1 ").size(), 1u);
    EXPECT_TRUE(logLinesStartingWith("rx sync2").empty());
    ASSERT_TRUE(port_.write(loadFrame(demoLoader())));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x01));
    ASSERT_TRUE(port_.write({0x18}));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    EXPECT_EQ(logLinesStartingWith("rx sync2 0 ").size(), 1u);
}

TEST_F(BootRom, ChecksumCoversHeaderAndData) {
    // A checksum over the data alone would pass this frame; the one over header and data fails.
    ASSERT_NO_FATAL_FAILURE(startSim("ZV1128"));
    ASSERT_NO_FATAL_FAILURE(openPort(9600));
    ASSERT_TRUE(port_.write({0x18}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    auto frame = loadFrame(demoLoader(), 0x0200);
    unsigned dataSum = 0;
    for (std::size_t i = 5; i + 1 < frame.size(); ++i) {
        dataSum += frame[i];
    }
    frame.back() = static_cast<std::uint8_t>(dataSum);
    ASSERT_NE(frame.back(), loadFrame(demoLoader(), 0x0200).back());
    ASSERT_TRUE(port_.write(frame));
    EXPECT_NE(port_.readByte(), std::optional<std::uint8_t>(0x01));
}

TEST_F(BootRom, ClockOptionFixesTheEntry) {
    ASSERT_NO_FATAL_FAILURE(startSim("ZV1256", {"--clock", "20mhz"}));
    ASSERT_NO_FATAL_FAILURE(openPort(9600));
    ASSERT_TRUE(port_.write({0x18}));
    EXPECT_TRUE(port_.quietFor()) << "20MHz boots at 19200 only";
    ASSERT_NO_FATAL_FAILURE(bootToLoader(19200, 230400));
}

TEST_F(BootRom, ExpectLoaderChecksTheProgram) {
    const auto loader = demoLoader();
    {
        std::ofstream out(file("loader.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(loader.data()),
                  static_cast<std::streamsize>(loader.size()));
    }
    ASSERT_NO_FATAL_FAILURE(startSim("ZV1064", {"--expect-loader", file("loader.bin")}));
    ASSERT_NO_FATAL_FAILURE(openPort(9600));
    ASSERT_TRUE(port_.write({0x18}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    auto other = loader;
    other[40] ^= 0x01;
    ASSERT_TRUE(port_.write(loadFrame(other)));
    const auto reply = port_.readByte();
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(*reply, 0x01);
    ASSERT_TRUE(port_.write(loadFrame(loader)));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x01));
}

TEST_F(BootRom, UnfinishedLoadFrameIsDroppedAfterAQuietLine) {
    ASSERT_NO_FATAL_FAILURE(startSim("ZV1064", {"--stall-ms", "100"}));
    ASSERT_NO_FATAL_FAILURE(openPort(9600));
    ASSERT_TRUE(port_.write({0x18}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    const auto frame = loadFrame(demoLoader());
    ASSERT_TRUE(port_.write(std::span(frame).first(frame.size() / 2)));
    // A frame of that length did not arrive: no reply.
    EXPECT_TRUE(port_.quietFor(milliseconds(600)));
    // Had the half frame been kept, these bytes would only complete it (wrong checksum).
    ASSERT_TRUE(port_.write(frame));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x01));
    EXPECT_FALSE(logLinesStartingWith("stall load").empty());
}

// --any-rate, for hosts whose port driver leaves the pseudo-terminal at another rate: the same
// bytes at rates the chip does not listen at are heard with it and dropped without it.
struct RateCase {
    const char* name;
    std::vector<std::string> options;
    bool heard;
    const char* clockLine; ///< what the first sync picked, when heard
};

void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.name;
}

class AnyRate : public SimFixture, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AnyRate, DecidesWhetherBytesAtAWrongRateAreHeard) {
    const RateCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startSim("ZV1064", c.options));
    // 4800 is in no Baud list; ZV1064 boots at 9600 or 19200.
    ASSERT_NO_FATAL_FAILURE(openPort(4800));
    ASSERT_TRUE(port_.write({0x18}));
    if (!c.heard) {
        EXPECT_TRUE(port_.quietFor());
        EXPECT_FALSE(logLinesStartingWith("drop 4800 18").empty());
        // The boot at the right rate, then the check byte left at the boot rate: lost too.
        ASSERT_TRUE(port_.setRate(9600));
        ASSERT_TRUE(port_.write({0x18}));
        ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    } else {
        ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    }
    ASSERT_TRUE(port_.write(loadFrame(demoLoader())));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x01));
    ASSERT_TRUE(port_.write({0x18}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    ASSERT_TRUE(port_.write({0x40, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>('1'));
    // The line stays at the boot rate, as a driver that cannot set the second rate leaves it.
    ASSERT_TRUE(port_.write({0xE8}));
    if (!c.heard) {
        EXPECT_TRUE(port_.quietFor());
        return;
    }
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>('1'));
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), kDone);
    EXPECT_EQ(logLinesStartingWith("clock "), std::vector<std::string>{c.clockLine});
    EXPECT_TRUE(logLinesStartingWith("drop ").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Options, AnyRate,
    ::testing::Values(
        RateCase{"RateCheckedByDefault", {}, false, ""},
        RateCase{"AnyRateTakesTheFirstEntry", {"--any-rate"}, true, "clock 8MHz 9600 57600"},
        RateCase{"AnyRateTakesTheClockEntry",
                 {"--any-rate", "--clock", "16MHz"},
                 true,
                 "clock 16MHz 19200 115200"}),
    [](const ::testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace zelvo::simtest
