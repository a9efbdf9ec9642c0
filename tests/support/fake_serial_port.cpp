/*
 * Plays a serial port from one queue of bytes, silences and failures, which the reply(), silence()
 * and failRead() calls fill and read() consumes in order. write() hands each byte to the peer
 * callback, which may queue the answer before the code under test reads. Time passes only on the
 * shared fake clock, so time-outs cost no real waiting. Calls leave their traces in public records
 * that a test can check afterwards.
 */
#include "tests/support/fake_serial_port.h"

#include <algorithm>

namespace zelvo::test {

PortOpenError FakeSerialPort::open(const std::string& device, std::uint32_t baudRate) {
    opens.emplace_back(device, baudRate);
    PortOpenError result = PortOpenError::Ok;
    if (!openResults.empty()) {
        result = openResults.front();
        openResults.pop_front();
    }
    // The two settings errors still leave the port open, so a caller that gets one of them has a
    // port to close; any other error leaves it closed.
    open_ = result == PortOpenError::Ok || result == PortOpenError::CannotReadSettings ||
            result == PortOpenError::CannotApplySettings;
    return result;
}

void FakeSerialPort::close() {
    if (open_) {
        ++closes;
    }
    open_ = false;
}

bool FakeSerialPort::write(const std::uint8_t* data, std::size_t count) {
    if (failWrites) {
        return false;
    }
    // Recorded only past the failure check: a failed write leaves no trace and never reaches
    // onWrite.
    writeSizes.push_back(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Stored before the callback runs, so onWrite finds the current byte already at the end of
        // `written`.
        written.push_back(data[i]);
        if (onWrite) {
            onWrite(data[i]);
        }
    }
    return true;
}

PortReadResult FakeSerialPort::read(std::uint8_t* buffer, std::size_t count) {
    ++reads;
    readSizes.push_back(count);
    std::size_t got = 0;
    const std::size_t most = readTakes != 0 ? std::min(count, readTakes) : count;
    while (got < most && !incoming_.empty()) {
        const Incoming next = incoming_.front();
        // A failure or silence takes effect only as the first event of a read. Behind bytes it
        // ends the read and stays queued: after reply({1, 2}) and failRead(), a read of 4 returns
        // 2 bytes and the next one fails.
        if (next.kind == Incoming::Failure) {
            if (got == 0) {
                incoming_.pop_front();
                ++taken;
                return {false, 0};
            }
            break;
        }
        if (next.kind == Incoming::Silence) {
            if (got == 0) {
                incoming_.pop_front();
                ++taken;
                clock_.advance(readTimeout);
                return {true, 0};
            }
            break;
        }
        buffer[got++] = next.value;
        incoming_.pop_front();
        ++taken;
    }
    // Nothing was queued, so the read costs a whole time-out yet still succeeds with 0 bytes.
    if (got == 0) {
        clock_.advance(readTimeout);
    }
    return {true, got};
}

void FakeSerialPort::reply(std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        incoming_.push_back({Incoming::Byte, b});
    }
}

void FakeSerialPort::reply(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) {
        incoming_.push_back({Incoming::Byte, b});
    }
}

std::size_t FakeSerialPort::pendingInput() {
    std::size_t bytes = 0;
    while (bytes < incoming_.size() && incoming_[bytes].kind == Incoming::Byte) {
        ++bytes;
    }
    return open_ ? bytes : 0;
}

bool FakeSerialPort::discardInput() {
    // Notes the position in the written traffic, so 5 means the discard came after the fifth byte.
    discards.push_back(written.size());
    std::erase_if(incoming_, [](const Incoming& in) { return in.kind != Incoming::Failure; });
    return true;
}

ModemLineResult FakeSerialPort::setModemLine(ModemLine line, bool on) {
    lineEvents.push_back(std::string(line == ModemLine::Dtr ? "DTR=" : "RTS=") + (on ? "1" : "0") +
                         " at " + std::to_string(clock_.millis()) + " ms after " +
                         std::to_string(written.size()) + " bytes");
    return open_ ? modemLines : ModemLineResult::Failed;
}

PortOpenError FakeSerialPort::changeRate(std::uint32_t baudRate) {
    lineEvents.push_back("rate " + std::to_string(baudRate) + " at " +
                         std::to_string(clock_.millis()) + " ms after " +
                         std::to_string(written.size()) + " bytes");
    return open_ ? rateChangeResult : PortOpenError::CannotApplySettings;
}

void FakeSerialPort::silence(int count) {
    for (int i = 0; i < count; ++i) {
        incoming_.push_back({Incoming::Silence, 0});
    }
}

void FakeSerialPort::failRead() {
    incoming_.push_back({Incoming::Failure, 0});
}

} // namespace zelvo::test
