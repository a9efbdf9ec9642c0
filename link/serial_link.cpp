/*
 * Carries bytes between the program and one serial port, and turns the port's errors into message
 * numbers or fatal reports. After Open, beginExchange clears the summary in exchange_, and
 * ReceiveByte then adds each byte it gets, also when WaitByte calls it. ReadRaw goes past that
 * summary, the report and the repaint, so its caller must judge the result itself.
 */
#include "link/serial_link.h"

#include "messages/catalogue.h"

#include <chrono>
#include <utility>

namespace zelvo {

SerialLink::SerialLink(SerialPort& port, Clock& clock, Reporter& host, PortNamer namer)
    : port_(port), clock_(clock), host_(host), namer_(std::move(namer)) {}

int SerialLink::Open(int portNumber, std::uint32_t baudRate) {
    Close();
    lastDevice_ = namer_(portNumber);
    rate_ = baudRate;
    lastOpenError_ = port_.open(lastDevice_, baudRate);
    switch (lastOpenError_) {
    case PortOpenError::Ok:
        return 0;
    case PortOpenError::CannotReadSettings:
        return msg::CannotReadPortSettings;
    case PortOpenError::CannotApplySettings:
        return msg::CannotChangePortSettings;
    default:
        port_.close();
        return msg::CannotOpenPort;
    }
}

int SerialLink::ChangeRate(std::uint32_t baudRate) {
    switch (port_.changeRate(baudRate)) {
    case PortOpenError::Ok:
        // Noted only on success, so that after a failed change the exchange summary still names
        // the former rate.
        rate_ = baudRate;
        return 0;
    case PortOpenError::CannotReadSettings:
        return msg::CannotReadPortSettings;
    default:
        return msg::CannotChangePortSettings;
    }
}

LineSequenceOutcome SerialLink::RunLineSequence(const LineSequence& steps) {
    bool noModemLines = false;
    for (const LineStep& step : steps) {
        if (step.kind == LineStep::Kind::Wait) {
            clock_.sleep(std::chrono::milliseconds(step.millis));
            continue;
        }
        switch (port_.setModemLine(step.line, step.on)) {
        case ModemLineResult::Set:
            break;
        case ModemLineResult::NoModemLines:
            // The waits still pass: the sequence takes as long on every port.
            noModemLines = true;
            break;
        case ModemLineResult::Failed:
            return LineSequenceOutcome::Failed;
        }
    }
    return noModemLines ? LineSequenceOutcome::NoModemLines : LineSequenceOutcome::Done;
}

void SerialLink::Close() {
    port_.close();
}

void SerialLink::SendBytes(const std::uint8_t* data, std::size_t count) {
    // Counted before the write is tried, so a failed piece counts too: some of it may have reached
    // the chip.
    bytesSent_ += count;
    if (!port_.write(data, count)) {
        host_.ReportFatal(msg::PortWriteError);
    }
    host_.repaint();
}

void SerialLink::beginExchange(ExchangeStep step) {
    // The frame is noted before the wait for its answer begins, so clearing the summary without
    // this copy would lose the frame it is about.
    const auto frame = exchange_.lastFrame;
    exchange_ = ExchangeSummary{};
    exchange_.step = step;
    exchange_.rate = rate_;
    exchange_.lastFrame = frame;
}

std::uint8_t SerialLink::ReceiveByte() {
    std::uint8_t byte = 0;
    const PortReadResult result = port_.read(&byte, 1);
    if (!result.ok) {
        host_.ReportFatal(msg::PortReadError);
    }
    if (result.count > 0) {
        exchange_.take(byte);
    }
    host_.repaint();
    return byte;
}

std::uint8_t SerialLink::WaitByte(int limitSeconds) {
    SecondsClock watch(clock_);
    watch.Start();
    for (;;) {
        const std::uint8_t byte = ReceiveByte();
        // The time is tested before the byte. With a limit of 5, a byte read when 6 whole seconds
        // have passed is dropped and WaitTimedOut returned.
        if (watch.ElapsedSeconds() > limitSeconds) {
            return WaitTimedOut;
        }
        if (byte != 0) {
            return byte;
        }
    }
}

PortReadResult SerialLink::ReadRaw(std::uint8_t* buffer, std::size_t count) {
    return port_.read(buffer, count);
}

void SerialLink::DiscardInput() {
    port_.discardInput();
}

} // namespace zelvo
