#pragma once
// A SerialPort that passes everything to another one and writes a line per event to a trace
// file: opens (device, rate, result), closes, every byte with its direction, read requests that
// ended in silence, failed requests, the input dropped before each command frame, the modem
// lines set (line, level, result), rates changed in place (rate, result), and the beginning of
// each step of the run, so that every byte can be told which step it belongs to. Times are
// seconds since the trace began.
//
//   # zelvo-cli trace 2: seconds since start, > to the chip, < from it, step NAME as it begins
//   0.000000 step download
//   0.000112 open /dev/ttyUSB0 9600 ok
//   0.000150 line RTS 1 ok
//   0.250310 > 18
//   0.251002 < 11
//   0.452000 < silence
//   1.510230 rate 38400 ok
//   2.730115 discard input
//   3.100020 close
//
// ">" goes to the chip, "<" comes from it. The heading's number is the format: traces of
// format 1 (a heading without a number) have no step lines and are read alike otherwise
// (cli/trace_reader.h). The file is a C stream: std::exit flushes it, so a
// session that ends in a fatal error still leaves its whole trace. Not thread-safe.

#include "platform/serial_port.h"

#include <chrono>
#include <cstdio>
#include <string>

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
    void stamp();

    SerialPort& inner_;
    std::FILE* out_;
    std::chrono::steady_clock::time_point start_;
};

/// The format number the heading of a new trace names.
inline constexpr int kTraceFormat = 2;

/// The name a trace gives an open result ("ok", "not found", ...).
const char* openErrorName(PortOpenError error);

} // namespace zelvo
