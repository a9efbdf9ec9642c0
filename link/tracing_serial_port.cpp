#include "link/tracing_serial_port.h"

namespace zelvo {

const char* openErrorName(PortOpenError error) {
    switch (error) {
    case PortOpenError::Ok:
        return "ok";
    case PortOpenError::NotFound:
        return "not found";
    case PortOpenError::PermissionDenied:
        return "permission denied";
    case PortOpenError::Busy:
        return "busy";
    case PortOpenError::CannotOpen:
        return "cannot open";
    case PortOpenError::CannotReadSettings:
        return "cannot read settings";
    case PortOpenError::CannotApplySettings:
        return "cannot apply settings";
    }
    return "unknown";
}

TracingSerialPort::TracingSerialPort(SerialPort& inner, std::FILE* out)
    : inner_(inner), out_(out), start_(std::chrono::steady_clock::now()) {}

void TracingSerialPort::setOutput(std::FILE* out) {
    out_ = out;
    start_ = std::chrono::steady_clock::now();
}

void TracingSerialPort::startTrace(std::FILE* out, const std::string& port) {
    std::fprintf(out,
                 "# zelvo-cli trace %d%s%s: seconds since start, > to the chip, < from it, "
                 "step NAME as it begins\n",
                 kTraceFormat, port.empty() ? "" : " of ", port.c_str());
    setOutput(out);
}

void TracingSerialPort::markStep(const std::string& name) {
    if (out_ != nullptr) {
        stamp();
        std::fprintf(out_, "step %s\n", name.c_str());
    }
}

void TracingSerialPort::stamp() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start_)
                             .count();
    std::fprintf(out_, "%lld.%06lld ", static_cast<long long>(elapsed / 1000000),
                 static_cast<long long>(elapsed % 1000000));
}

PortOpenError TracingSerialPort::open(const std::string& device, std::uint32_t baudRate) {
    const PortOpenError result = inner_.open(device, baudRate);
    if (out_ == nullptr) {
        return result;
    }
    stamp();
    std::fprintf(out_, "open %s %u %s\n", device.c_str(), static_cast<unsigned>(baudRate),
                 openErrorName(result));
    return result;
}

void TracingSerialPort::close() {
    if (out_ != nullptr && inner_.isOpen()) {
        stamp();
        std::fputs("close\n", out_);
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
        stamp();
        std::fprintf(out_, "> %02X%s\n", static_cast<unsigned>(data[i]), ok ? "" : " failed");
    }
    return ok;
}

PortReadResult TracingSerialPort::read(std::uint8_t* buffer, std::size_t count) {
    const PortReadResult result = inner_.read(buffer, count);
    if (out_ == nullptr) {
        return result;
    }
    for (std::size_t i = 0; i < result.count; ++i) {
        stamp();
        std::fprintf(out_, "< %02X\n", static_cast<unsigned>(buffer[i]));
    }
    if (!result.ok) {
        stamp();
        std::fputs("< read failed\n", out_);
    } else if (result.count == 0) {
        stamp();
        std::fputs("< silence\n", out_);
    }
    return result;
}

bool TracingSerialPort::discardInput() {
    const bool ok = inner_.discardInput();
    if (out_ != nullptr) {
        stamp();
        std::fputs(ok ? "discard input\n" : "discard input failed\n", out_);
    }
    return ok;
}

ModemLineResult TracingSerialPort::setModemLine(ModemLine line, bool on) {
    const ModemLineResult result = inner_.setModemLine(line, on);
    if (out_ != nullptr) {
        const char* said = result == ModemLineResult::Set            ? "ok"
                           : result == ModemLineResult::NoModemLines ? "no modem lines"
                                                                     : "failed";
        stamp();
        std::fprintf(out_, "line %s %d %s\n", line == ModemLine::Dtr ? "DTR" : "RTS", on ? 1 : 0,
                     said);
    }
    return result;
}

PortOpenError TracingSerialPort::changeRate(std::uint32_t baudRate) {
    const PortOpenError result = inner_.changeRate(baudRate);
    if (out_ != nullptr) {
        stamp();
        std::fprintf(out_, "rate %u %s\n", static_cast<unsigned>(baudRate), openErrorName(result));
    }
    return result;
}

} // namespace zelvo
