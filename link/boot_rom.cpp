#include "link/boot_rom.h"

namespace zelvo {

std::vector<std::uint8_t> BootRom::loadFrame(std::uint16_t loadAddress,
                                             const std::vector<std::uint8_t>& loader) {
    const auto length = static_cast<std::uint16_t>(loader.size());
    std::vector<std::uint8_t> frame(LoadFrame::HeaderSize);
    frame[0] = LoadFrameLead;
    frame[LoadFrame::AddressHigh] = static_cast<std::uint8_t>(loadAddress >> 8);
    frame[LoadFrame::AddressLow] = static_cast<std::uint8_t>(loadAddress);
    frame[LoadFrame::LengthHigh] = static_cast<std::uint8_t>(length >> 8);
    frame[LoadFrame::LengthLow] = static_cast<std::uint8_t>(length);
    frame.reserve(LoadFrame::HeaderSize + loader.size() + 1);
    frame.insert(frame.end(), loader.begin(), loader.end());
    std::uint8_t checksum = 0; // of everything after the lead
    for (std::size_t i = 1; i < frame.size(); ++i) {
        checksum = static_cast<std::uint8_t>(checksum + frame[i]);
    }
    frame.push_back(checksum);
    return frame;
}

std::uint8_t BootRom::expectedReply(ExchangeStep step) {
    switch (step) {
    case ExchangeStep::Sync:
        return SyncReply;
    case ExchangeStep::LoadFrame:
        return LoadReply;
    default:
        return LoaderReply;
    }
}

ExchangeStep BootRom::stepAnsweredBy(std::uint8_t byte) {
    switch (byte) {
    case SyncReply:
        return ExchangeStep::Sync;
    case LoadReply:
        return ExchangeStep::LoadFrame;
    default:
        return ExchangeStep::None;
    }
}

BootReply BootRomExchange::waitReply(ExchangeStep step) {
    link_.beginExchange(step);
    return {link_.WaitByte(BootRom::ReplySeconds), BootRom::expectedReply(step)};
}

BootReply BootRomExchange::Sync() {
    link_.SendByte(BootRom::Sync);
    return waitReply(ExchangeStep::Sync);
}

BootReply BootRomExchange::LoadFrame(std::uint16_t loadAddress,
                                     const std::vector<std::uint8_t>& loader) {
    const std::vector<std::uint8_t> frame = BootRom::loadFrame(loadAddress, loader);
    link_.SendBytes(frame.data(), frame.size());
    return waitReply(ExchangeStep::LoadFrame);
}

BootReply BootRomExchange::SwitchFrame() {
    std::uint8_t frame[BootRom::SwitchFrameSize] = {}; // the lead, then 0x00
    frame[0] = BootRom::SwitchFrameLead;
    link_.SendBytes(frame, sizeof frame);
    return waitReply(ExchangeStep::SwitchFrame);
}

BootReply BootRomExchange::CheckByte() {
    link_.SendByte(BootRom::CheckByte);
    return waitReply(ExchangeStep::CheckByte);
}

} // namespace zelvo
