#pragma once
// A SerialPort that passes everything to another one and counts the bytes moved in both
// directions, for the progress display's byte count and rate, and the write requests made (each
// one a system call, and on a USB adapter often a transfer of its own). Not thread-safe, like its
// inner port.

#include "platform/serial_port.h"

#include <cstdint>

namespace zelvo {

class CountingSerialPort final : public SerialPort {
public:
    /// `inner` must outlive this port.
    explicit CountingSerialPort(SerialPort& inner) : inner_(inner) {}

    PortOpenError open(const std::string& device, std::uint32_t baudRate) override {
        return inner_.open(device, baudRate);
    }
    void close() override { inner_.close(); }
    bool isOpen() const override { return inner_.isOpen(); }
    bool write(const std::uint8_t* data, std::size_t count) override {
        const bool ok = inner_.write(data, count);
        ++writes_;
        if (ok) {
            moved_ += count;
        }
        return ok;
    }
    PortReadResult read(std::uint8_t* buffer, std::size_t count) override {
        const PortReadResult result = inner_.read(buffer, count);
        moved_ += result.count;
        return result;
    }
    bool discardInput() override { return inner_.discardInput(); }
    std::size_t pendingInput() override { return inner_.pendingInput(); }
    ModemLineResult setModemLine(ModemLine line, bool on) override {
        return inner_.setModemLine(line, on);
    }
    PortOpenError changeRate(std::uint32_t baudRate) override {
        return inner_.changeRate(baudRate);
    }
    AdapterLatency adapterLatency() const override { return inner_.adapterLatency(); }

    /// Bytes written and read since the start of the process.
    std::uint64_t bytesMoved() const { return moved_; }
    /// Write requests passed on since the start of the process.
    std::uint64_t writeCalls() const { return writes_; }

private:
    SerialPort& inner_;
    std::uint64_t moved_ = 0;
    std::uint64_t writes_ = 0;
};

} // namespace zelvo
