#include "link/loader_protocol.h"

#include "messages/catalogue.h"

#include <algorithm>
#include <vector>

namespace zelvo {

std::array<std::uint8_t, LoaderFrame::Size>
LoaderProtocol::frame(LoaderOpcode opcode, std::uint8_t offsetHigh, std::uint8_t bank,
                      std::uint8_t units, std::uint8_t flag) {
    std::array<std::uint8_t, LoaderFrame::Size> bytes{}; // the fields not set are 0x00
    bytes[LoaderFrame::Opcode] = static_cast<std::uint8_t>(opcode);
    bytes[LoaderFrame::OffsetHigh] = offsetHigh;
    bytes[LoaderFrame::Bank] = bank;
    bytes[LoaderFrame::Units] = units;
    bytes[LoaderFrame::Flag] = flag;
    return bytes;
}

void LoaderProtocol::sendFrame(const std::array<std::uint8_t, LoaderFrame::Size>& bytes) {
    link_.DiscardInput();
    link_.noteCommandFrame(bytes);
    link_.SendBytes(bytes.data(), bytes.size());
}

std::uint8_t LoaderProtocol::WaitStatus(int limitSeconds, const std::function<void()>& afterPoll,
                                        LateStatus late) {
    link_.beginExchange(ExchangeStep::LoaderStatus);
    SecondsClock watch(link_.clock());
    watch.Start();
    int elapsed = 0;
    std::uint8_t last = LoaderStatus::Nothing;
    while (last == LoaderStatus::Nothing || last == LoaderStatus::Busy) {
        if (elapsed > limitSeconds) {
            return LoaderStatus::TimedOut;
        }
        last = link_.ReceiveByte();
        elapsed = watch.ElapsedSeconds();
        if (afterPoll) {
            afterPoll();
        }
    }
    // A status that arrives in the read after which the limit has passed is too late, unless
    // the caller takes it.
    return elapsed > limitSeconds && late == LateStatus::TooLate ? LoaderStatus::TimedOut : last;
}

std::uint8_t LoaderProtocol::EraseCommand(std::uint8_t bank) {
    sendFrame(frame(LoaderOpcode::Erase, 0x00, bank, 0x00,
                    bank == LoaderFrame::FlaggedBank ? 0x01 : 0x00));
    bar_.SetRange(0, 20);
    bar_.SetPosition(0);
    bar_.SetStep(1);
    const std::uint8_t result = WaitStatus(LoaderLimits::EraseSeconds, [this] {
        if (bar_.GetPosition() < 19) {
            bar_.StepIt();
        }
    });
    if (result == LoaderStatus::Done) {
        bar_.SetPosition(20);
    }
    return result;
}

std::uint8_t LoaderProtocol::BlankCheckCommand(std::uint32_t address) {
    sendFrame(frame(LoaderOpcode::BlankCheck, static_cast<std::uint8_t>(address >> 8),
                    static_cast<std::uint8_t>(address >> 16), 0x00, 0x01));
    bar_.SetRange(0, 3);
    bar_.SetPosition(0);
    bar_.SetStep(1);
    return WaitStatus(LoaderLimits::StatusSeconds, [this] {
        if (bar_.GetPosition() < 2) {
            bar_.StepIt();
        }
    });
}

std::uint8_t LoaderProtocol::ReadWriteCommand(std::uint8_t bank, std::uint8_t offsetHigh,
                                              std::uint8_t units, bool isRead) {
    const auto bytes = frame(isRead ? LoaderOpcode::Read : LoaderOpcode::Write, offsetHigh, bank,
                             units, bank == LoaderFrame::FlaggedBank ? 0x01 : 0x00);
    std::uint8_t result = LoaderStatus::Nothing;
    for (int send = 1; send <= LoaderLimits::FrameSends; ++send) {
        sendFrame(bytes);
        result = WaitStatus(LoaderLimits::StatusSeconds);
        if (result == LoaderStatus::TimedOut || result == LoaderStatus::Done) {
            return result; // a time-out is never answered by a resend
        }
    }
    return result;
}

std::uint8_t LoaderProtocol::SendBlockData(std::size_t count, const ByteSource& source) {
    // The loader said "1" and now only listens: whatever waits in the input (a doubled answer)
    // would be read as the status of the data.
    link_.DiscardInput();
    // The whole data phase goes out in one request; the source is drained first, so a slow
    // source (the image file) leaves no gaps on the line either.
    std::vector<std::uint8_t> data(count);
    for (std::uint8_t& byte : data) {
        byte = source();
    }
    link_.SendBytes(data.data(), data.size());
    return WaitStatus(LoaderLimits::StatusSeconds);
}

std::size_t LoaderProtocol::receiveData(std::span<std::uint8_t> data, Repaint repaint) {
    // A request for n bytes on a silent line takes the port's whole budget for n bytes (100 ms
    // each), so a gap would be found only after seconds, or minutes for a large piece. A line
    // with nothing waiting is therefore asked for one byte, which comes or is a gap within
    // 200 ms as ever; with bytes waiting, one request takes all that is still missing: it has
    // its first byte at once, and the port ends it 100 ms after the line falls quiet.
    std::size_t got = 0;
    while (got < data.size()) {
        const std::size_t asked = link_.InputPending() ? data.size() - got : 1;
        const PortReadResult r = link_.ReadRaw(data.data() + got, asked);
        const std::size_t arrived = std::min(r.count, asked);
        // The window shows the transfer byte by byte, however the bytes came.
        for (std::size_t i = 0; repaint == Repaint::PerByte && i < arrived; ++i) {
            host_.repaint();
        }
        got += arrived;
        // A request that comes back without a byte is a gap in the data, never a data byte.
        if (!r.ok || arrived == 0) {
            break;
        }
    }
    return got;
}

std::uint8_t LoaderProtocol::ReceiveReadData(std::span<std::uint8_t> data, LateStatus late,
                                             Repaint repaint) {
    if (receiveData(data, repaint) < data.size()) {
        return LoaderStatus::LineReadFailed;
    }
    return WaitStatus(LoaderLimits::StatusSeconds, {}, late);
}

std::uint8_t LoaderProtocol::ReceiveReadData(std::size_t count, const ByteSink& sink) {
    std::vector<std::uint8_t> data(count);
    const std::size_t got = receiveData(data, Repaint::PerByte);
    for (std::size_t i = 0; i < got; ++i) {
        sink(data[i]);
    }
    if (got < count) {
        return LoaderStatus::LineReadFailed;
    }
    return WaitStatus(LoaderLimits::StatusSeconds);
}

void LoaderProtocol::Resync() {
    for (int attempt = 0; attempt < LoaderLimits::ResyncAttempts; ++attempt) {
        link_.SendByte(kResyncByte);
        if (link_.ReceiveByte() == LoaderStatus::Retry) {
            return;
        }
    }
    host_.ReportFatal(msg::CannotResync);
}

} // namespace zelvo
