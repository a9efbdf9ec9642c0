#include "link/tracing_serial_port.h"

#include "link/trace_format.h"

namespace zelvo {
namespace {

/// "WORD REST".
std::string words(std::string_view word, std::string_view rest) {
    std::string text(word);
    text += ' ';
    text += rest;
    return text;
}

} // namespace

TracingSerialPort::TracingSerialPort(SerialPort& inner, std::FILE* out)
    : inner_(inner), out_(out), start_(std::chrono::steady_clock::now()) {}

void TracingSerialPort::setOutput(std::FILE* out) {
    out_ = out;
    start_ = std::chrono::steady_clock::now();
}

void TracingSerialPort::startTrace(std::FILE* out, const std::string& port) {
    std::string heading = words(TraceWord::Heading, std::to_string(kTraceFormat));
    if (!port.empty()) {
        heading += TraceWord::HeadingPort;
        heading += port;
    }
    heading += TraceWord::HeadingEnd;
    heading += TraceWord::HeadingExplanation;
    heading += '\n';
    std::fwrite(heading.data(), 1, heading.size(), out);
    setOutput(out);
}

void TracingSerialPort::markStep(const std::string& name) {
    if (out_ != nullptr) {
        writeLine(words(TraceWord::Step, name));
    }
}

void TracingSerialPort::writeLine(std::string_view event) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start_)
                             .count();
    std::string line = words(traceTime(elapsed), event);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out_);
}

PortOpenError TracingSerialPort::open(const std::string& device, std::uint32_t baudRate) {
    const PortOpenError result = inner_.open(device, baudRate);
    if (out_ == nullptr) {
        return result;
    }
    writeLine(words(TraceWord::Open,
                    words(device, words(std::to_string(baudRate), openResultName(result)))));
    return result;
}

void TracingSerialPort::close() {
    if (out_ != nullptr && inner_.isOpen()) {
        writeLine(TraceWord::Close);
    }
    inner_.close();
}

bool TracingSerialPort::write(const std::uint8_t* data, std::size_t count) {
    const bool ok = inner_.write(data, count);
    if (out_ == nullptr) {
        return ok;
    }
    // After a failed request it is not known which bytes left: each is marked.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string byte = traceByte(data[i]);
        writeLine(words(TraceWord::ToChip, ok ? byte : words(byte, TraceWord::Failed)));
    }
    return ok;
}

PortReadResult TracingSerialPort::read(std::uint8_t* buffer, std::size_t count) {
    const PortReadResult result = inner_.read(buffer, count);
    if (out_ == nullptr) {
        return result;
    }
    for (std::size_t i = 0; i < result.count; ++i) {
        writeLine(words(TraceWord::FromChip, traceByte(buffer[i])));
    }
    if (!result.ok) {
        writeLine(words(TraceWord::FromChip, TraceWord::ReadFailed));
    } else if (result.count == 0) {
        writeLine(words(TraceWord::FromChip, TraceWord::Silence));
    }
    return result;
}

bool TracingSerialPort::discardInput() {
    const bool ok = inner_.discardInput();
    if (out_ != nullptr) {
        writeLine(ok ? std::string(TraceWord::DiscardInput)
                     : words(TraceWord::DiscardInput, TraceWord::Failed));
    }
    return ok;
}

ModemLineResult TracingSerialPort::setModemLine(ModemLine line, bool on) {
    const ModemLineResult result = inner_.setModemLine(line, on);
    if (out_ != nullptr) {
        const std::string_view said = result == ModemLineResult::Set ? TraceWord::Ok
                                      : result == ModemLineResult::NoModemLines
                                          ? TraceWord::NoModemLines
                                          : TraceWord::Failed;
        writeLine(
            words(TraceWord::Line, words(line == ModemLine::Dtr ? TraceWord::Dtr : TraceWord::Rts,
                                         words(on ? "1" : "0", said))));
    }
    return result;
}

PortOpenError TracingSerialPort::changeRate(std::uint32_t baudRate) {
    const PortOpenError result = inner_.changeRate(baudRate);
    if (out_ != nullptr) {
        writeLine(words(TraceWord::Rate, words(std::to_string(baudRate), openResultName(result))));
    }
    return result;
}

} // namespace zelvo
