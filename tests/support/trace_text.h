#pragma once
// A trace written line by line, as the tracing port writes one (its words spelt out here, not
// taken from link/trace_format.h): for the tests of the trace reader and of `zelvo-cli trace`.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace zelvo::test {

inline const char* const kTraceHeading =
    "# zelvo-cli trace 2: seconds since start, > to the chip, < from it, step NAME as it begins";
/// The heading of format 1, before step lines.
inline const char* const kOldTraceHeading =
    "# zelvo-cli trace: seconds since start, > to the chip, < from it";
inline const char* const kTracePort = "/dev/ttyUSB0";

/// A trace as the tracing port writes it; each event a microsecond after the one before unless
/// `at` sets the time.
class TraceText {
public:
    explicit TraceText(const std::string& heading = kTraceHeading) : text_(heading + "\n") {}

    TraceText& at(double seconds) {
        micros_ = std::llround(seconds * 1e6);
        return *this;
    }
    TraceText& event(const std::string& what) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%lld.%06lld ", micros_ / 1000000, micros_ % 1000000);
        text_ += stamp + what + "\n";
        micros_ += 1;
        return *this;
    }
    TraceText& out(std::initializer_list<unsigned> bytes) {
        for (const unsigned b : bytes) {
            event("> " + hex(b));
        }
        return *this;
    }
    TraceText& in(std::initializer_list<unsigned> bytes) {
        for (const unsigned b : bytes) {
            event("< " + hex(b));
        }
        return *this;
    }
    TraceText& inRepeated(unsigned byte, int count) {
        for (int i = 0; i < count; ++i) {
            event("< " + hex(byte));
        }
        return *this;
    }
    /// `count` empty reads, `each` seconds apart.
    TraceText& silence(int count, double each) {
        for (int i = 0; i < count; ++i) {
            micros_ += std::llround(each * 1e6) - 1;
            event("< silence");
        }
        return *this;
    }
    TraceText& raw(const std::string& line) {
        text_ += line;
        return *this;
    }
    /// A loader frame as the protocol sends it: the input dropped, then the eight bytes.
    TraceText& frame(unsigned opcode, std::uint32_t address, unsigned units, unsigned flag) {
        event("discard input");
        return out(
            {opcode, address & 0xFF, address >> 8 & 0xFF, address >> 16 & 0xFF, 0, 0, units, flag});
    }
    /// The boot exchange of a two-byte loader AA BB loaded at 0100, from 9600 to 19200 bit/s.
    TraceText& download() {
        event(std::string("open ") + kTracePort + " 9600 ok");
        at(0.25).out({0x18}).in({0x11});
        out({0x00, 0x01, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x68}).in({0x01});
        out({0x18}).in({0x11});
        out({0x40, 0, 0, 0, 0}).in({0x31});
        at(0.5).event("close").event(std::string("open ") + kTracePort + " 19200 ok");
        return at(0.75).out({0xE8}).in({0x31});
    }
    const std::string& str() const { return text_; }

private:
    static std::string hex(unsigned byte) {
        char text[3];
        std::snprintf(text, sizeof text, "%02X", byte & 0xFFU);
        return text;
    }

    std::string text_;
    long long micros_ = 0;
};

} // namespace zelvo::test
