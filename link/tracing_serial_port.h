#pragma once
// A SerialPort that passes everything to another one and writes a line per event to a trace
// file: opens (device, rate, result), closes, every byte with its direction, read requests that
// ended in silence, failed requests, the input dropped before each command frame, the modem
// lines set (line, level, result), rates changed in place (rate, result), and the beginning of
// each step of the run, so that every byte can be told which step it belongs to. The lines are
// those of link/trace_format.h, the format kTraceFormat; link/trace_reader.h reads them.
//
// The file is a C stream: std::exit flushes it, so a session that ends in a fatal error still
// leaves its whole trace. Not thread-safe.

#include "platform/serial_port.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace zelvo {

class TracingSerialPort final : public SerialPort {
public:
    /// `inner` must outlive this port; `out` stays owned by the caller. A null `out` traces
    /// nothing until setOutput gives a file.
    TracingSerialPort(SerialPort& inner, std::FILE* out);
    /// Starts the trace in `out` (times count from now); null stops it.
    void setOutput(std::FILE* out);
    /// Starts a new trace file `out`: its heading, which names the format and, for one board of
    /// several, the board's `port`, then the events from now on.
    void startTrace(std::FILE* out, const std::string& port = {});
    /// Notes that the step `name` begins: the events that follow belong to it.
    void markStep(const std::string& name);

    PortOpenError open(const std::string& device, std::uint32_t baudRate) override;
    void close() override;
    bool isOpen() const override { return inner_.isOpen(); }
    bool write(const std::uint8_t* data, std::size_t count) override;
    PortReadResult read(std::uint8_t* buffer, std::size_t count) override;
    bool discardInput() override;
    /// Passed on untraced: it moves no byte.
    std::size_t pendingInput() override { return inner_.pendingInput(); }
    ModemLineResult setModemLine(ModemLine line, bool on) override;
    PortOpenError changeRate(std::uint32_t baudRate) override;
    AdapterLatency adapterLatency() const override { return inner_.adapterLatency(); }

    /// Writes what is buffered to the file.
    void flush() {
        if (out_ != nullptr) {
            std::fflush(out_);
        }
    }

private:
    /// One line: the time since the trace began, a blank, `event`.
    void writeLine(std::string_view event);

    SerialPort& inner_;
    std::FILE* out_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace zelvo
