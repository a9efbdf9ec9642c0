// The boot ROM's exchange, one step at a time on the fake port: the bytes each step sends (the
// bytes spelt out here, never taken from link/boot_rom.h), the wait it begins and the reply it
// takes; the load frame's layout and sum.

#include "link/boot_rom.h"
#include "tests/link/dialog_fixture.h"

namespace zelvo::test {
namespace {

class BootRomTest : public DialogTest {
protected:
    void SetUp() override {
        start();
        ASSERT_EQ(link().Open(1, 9600), 0);
    }
    SerialLink& link() { return session().link(); }
};

TEST(BootRomLoadFrame, CarriesTheLeadTheAddressTheLengthTheLoaderAndTheSumOfAllButTheLead) {
    EXPECT_EQ(BootRom::loadFrame(0x0100, {0xAA, 0xBB}),
              (std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x68}));
    std::vector<std::uint8_t> loader(0x1234, 0xFF);
    const std::vector<std::uint8_t> frame = BootRom::loadFrame(0xFEDC, loader);
    ASSERT_EQ(frame.size(), 5U + 0x1234 + 1);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 5),
              (std::vector<std::uint8_t>{0x00, 0xFE, 0xDC, 0x12, 0x34}));
    // 0xFE + 0xDC + 0x12 + 0x34 + 0x1234 * 0xFF, modulo 256.
    EXPECT_EQ(frame.back(), static_cast<std::uint8_t>(0xFE + 0xDC + 0x12 + 0x34 + 0x1234 * 0xFF));
    EXPECT_EQ(BootRom::loadFrame(0x8000, {}),
              (std::vector<std::uint8_t>{0x00, 0x80, 0x00, 0x00, 0x00, 0x80}));
}

TEST(BootRomReplies, EachStepHasItsReplyAndOnlyTheBootRomsOwnNameAStep) {
    EXPECT_EQ(BootRom::expectedReply(ExchangeStep::Sync), 0x11);
    EXPECT_EQ(BootRom::expectedReply(ExchangeStep::LoadFrame), 0x01);
    EXPECT_EQ(BootRom::expectedReply(ExchangeStep::SwitchFrame), '1');
    EXPECT_EQ(BootRom::expectedReply(ExchangeStep::CheckByte), '1');
    EXPECT_EQ(BootRom::stepAnsweredBy(0x11), ExchangeStep::Sync);
    EXPECT_EQ(BootRom::stepAnsweredBy(0x01), ExchangeStep::LoadFrame);
    EXPECT_EQ(BootRom::stepAnsweredBy('1'), ExchangeStep::None);
    EXPECT_EQ(BootRom::stepAnsweredBy(0x18), ExchangeStep::None);
    for (const unsigned byte : {0x18U, 0x00U, 0x40U, 0xE8U}) {
        EXPECT_TRUE(BootRom::beginsDownloadFrame(static_cast<std::uint8_t>(byte))) << byte;
    }
    EXPECT_FALSE(BootRom::beginsDownloadFrame(0x11));
    EXPECT_FALSE(BootRom::beginsDownloadFrame(0x08));
}

TEST_F(BootRomTest, EachStepSendsItsBytesInOneRequestAndTakesTheFirstByteOtherThanZero) {
    BootRomExchange boot(link());

    port.reply({0x00, 0x11});
    BootReply reply = boot.Sync();
    EXPECT_EQ(port.written, (std::vector<std::uint8_t>{0x18}));
    EXPECT_EQ(reply.byte, 0x11);
    EXPECT_TRUE(reply.ok());
    EXPECT_EQ(link().lastExchange().step, ExchangeStep::Sync);
    EXPECT_EQ(link().lastExchange().received, 2U);

    port.written.clear();
    port.writeSizes.clear();
    port.reply({0x01});
    reply = boot.LoadFrame(0x0100, {0xAA, 0xBB});
    EXPECT_EQ(port.written,
              (std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x68}));
    EXPECT_EQ(port.writeSizes, (std::vector<std::size_t>{8}));
    EXPECT_TRUE(reply.ok());
    EXPECT_EQ(link().lastExchange().step, ExchangeStep::LoadFrame);

    port.written.clear();
    port.writeSizes.clear();
    port.reply({0x11}); // the sync's reply, where the loader's '1' belongs
    reply = boot.SwitchFrame();
    EXPECT_EQ(port.written, (std::vector<std::uint8_t>{0x40, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(port.writeSizes, (std::vector<std::size_t>{5}));
    EXPECT_EQ(reply.byte, 0x11);
    EXPECT_EQ(reply.expected, '1');
    EXPECT_FALSE(reply.ok());
    EXPECT_FALSE(reply.timedOut());
    EXPECT_EQ(link().lastExchange().step, ExchangeStep::SwitchFrame);

    port.written.clear();
    reply = boot.CheckByte(); // the line stays silent
    EXPECT_EQ(port.written, (std::vector<std::uint8_t>{0xE8}));
    EXPECT_TRUE(reply.timedOut());
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(link().lastExchange().step, ExchangeStep::CheckByte);
    EXPECT_EQ(link().lastExchange().received, 0U);
}

} // namespace
} // namespace zelvo::test
