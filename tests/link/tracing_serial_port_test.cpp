// The trace the tracing port writes, line by line, for every kind of event, with the words
// spelt out here (the format's, as tests/cli/trace_test.cpp finds them in a real run's trace);
// and the trace reader reads all of it as events.

#include "link/trace_reader.h"
#include "link/tracing_serial_port.h"
#include "run/counting_serial_port.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

/// A port whose every request ends as the test says.
class ScriptPort final : public SerialPort {
public:
    // The open state follows the scripted result, so a failed open leaves the port closed, and a
    // later close() through the tracing port has nothing to trace.
    PortOpenError open(const std::string&, std::uint32_t) override {
        const PortOpenError result = next(openResults, PortOpenError::Ok);
        open_ = result == PortOpenError::Ok;
        return result;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool write(const std::uint8_t*, std::size_t) override { return writeOk; }
    // Bytes are numbered from A0 so a test can tell them apart: a scripted count of 2 puts A0 and
    // A1 in the buffer. The result goes back as scripted, so a script must keep its count within
    // the caller's buffer.
    PortReadResult read(std::uint8_t* buffer, std::size_t count) override {
        const PortReadResult result = next(reads, PortReadResult{true, 0});
        for (std::size_t i = 0; i < result.count && i < count; ++i) {
            buffer[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        return result;
    }
    bool discardInput() override { return next(discards, true); }
    ModemLineResult setModemLine(ModemLine, bool) override {
        return next(lines, ModemLineResult::Set);
    }
    PortOpenError changeRate(std::uint32_t) override { return next(rates, PortOpenError::Ok); }
    std::size_t pendingInput() override { return pending; }

    std::deque<PortOpenError> openResults;
    std::deque<PortReadResult> reads;
    std::deque<bool> discards;
    std::deque<ModemLineResult> lines;
    std::deque<PortOpenError> rates;
    bool writeOk = true;
    std::size_t pending = 0;

private:
    // Takes the results in the order the test listed them. Once the queue is empty, each further
    // request gets the fallback, so a test scripts only the outcomes it cares about.
    template <typename T> static T next(std::deque<T>& queue, T otherwise) {
        if (queue.empty()) {
            return otherwise;
        }
        const T value = queue.front();
        queue.pop_front();
        return value;
    }
    bool open_ = false;
};

/// The lines of `text` with their times checked ("SECONDS.MICROS ") and taken off.
std::vector<std::string> events(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    std::string line;
    std::getline(in, line); // the heading
    // The fraction must have exactly six digits and be followed by one space; the seconds may have
    // any number of digits from one up.
    const std::regex stamp("^[0-9]+\\.[0-9]{6} ");
    while (std::getline(in, line)) {
        std::smatch match;
        EXPECT_TRUE(std::regex_search(line, match, stamp)) << line;
        // The suffix points into `line`, which the next getline overwrites, so it has to be copied
        // into the list here.
        lines.push_back(match.suffix());
    }
    return lines;
}

// Reads in binary, so line ends are compared just as they were written. A file that cannot be
// opened fails the test and gives an empty text.
std::string fileText(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        char buffer[4096];
        // The last block is usually shorter than the buffer, so only the n bytes read are
        // appended; a count of 0 ends the loop.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            text.append(buffer, n);
        }
        std::fclose(file);
    }
    return text;
}

TEST(TracingSerialPort, WritesTheHeadingAndOneLinePerEventInTheTraceFormat) {
    TempDir dir;
    const std::string path = dir.dir() + "trace.txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ScriptPort inner;
    TracingSerialPort port(inner, nullptr);
    port.markStep("before"); // nothing is traced before a file is given
    port.startTrace(file);

    port.markStep("download");
    // The second result waits in the queue until the open of /dev/ttyUSB9 near the end.
    inner.openResults = {PortOpenError::Ok, PortOpenError::NotFound};
    // The space in the device name is deliberate input: the name must reach the line whole, and
    // the reader must still know the line.
    port.open("/dev/tty USB0", 9600);
    inner.lines = {ModemLineResult::Set, ModemLineResult::NoModemLines, ModemLineResult::Failed};
    port.setModemLine(ModemLine::Rts, true);
    port.setModemLine(ModemLine::Dtr, false);
    port.setModemLine(ModemLine::Dtr, true);
    // One write of two bytes is expected as two lines, "> 18" and "> 0A".
    const std::uint8_t sync[] = {0x18, 0x0A};
    port.write(sync, sizeof sync);
    std::uint8_t buffer[4];
    // Three outcomes for three reads: two bytes make two lines, a good read of nothing is silence,
    // and a failed read is its own event.
    inner.reads = {PortReadResult{true, 2}, PortReadResult{true, 0}, PortReadResult{false, 0}};
    port.read(buffer, sizeof buffer);
    port.read(buffer, sizeof buffer);
    port.read(buffer, sizeof buffer);
    inner.rates = {PortOpenError::Ok, PortOpenError::CannotApplySettings};
    port.changeRate(19200);
    port.changeRate(38400);
    inner.discards = {true, false};
    port.discardInput();
    port.discardInput();
    // This is a flag and not a queue, so every write from here on fails.
    inner.writeOk = false;
    port.write(sync, 1);
    port.close();
    port.close(); // a port that is not open closes without a line
    port.open("/dev/ttyUSB9", 115200);
    // Tracing is detached before the test closes the file, so the step marked next has no file to
    // go to and must not show up.
    port.setOutput(nullptr);
    port.markStep("after");
    std::fclose(file);

    const std::string text = fileText(path);
    // Without any line end, find gives npos, and npos + 1 wraps to 0: the heading would compare as
    // empty and the check would fail.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "# zelvo-cli trace 2: seconds since start, > to the chip, < from it, step NAME as "
              "it begins\n");
    const std::vector<std::string> expected = {
        "step download",
        "open /dev/tty USB0 9600 ok",
        "line RTS 1 ok",
        "line DTR 0 no modem lines",
        "line DTR 1 failed",
        "> 18",
        "> 0A",
        "< A0",
        "< A1",
        "< silence",
        "< read failed",
        "rate 19200 ok",
        "rate 38400 cannot apply settings",
        "discard input",
        "discard input failed",
        "> 18 failed",
        "close",
        "open /dev/ttyUSB9 115200 not found",
    };
    // Comparing the whole list also catches lines too many, such as "step before", "step after" or
    // a second "close".
    EXPECT_EQ(events(text), expected);

    // The reader knows every line the writer writes.
    std::istringstream in(text);
    const DecodedTrace decoded = decodeTrace(in);
    EXPECT_TRUE(decoded.isTrace);
    EXPECT_EQ(decoded.format, 2);
    for (const TraceLine& line : decoded.lines) {
        EXPECT_NE(line.mark, TraceLine::Mark::Damaged) << line.text;
        // Searching backwards from position 0 can match only at the very start, so this fails just
        // for texts that begin with "? ".
        EXPECT_NE(line.text.rfind("? ", 0), 0U) << line.text;
    }
}

// A look at the input waiting moves no byte: both wrappers pass it on, and neither the trace nor
// the byte count shows it.
TEST(SerialPortWrappers, PassThePendingInputOnUntracedAndUncounted) {
    TempDir dir;
    const std::string path = dir.dir() + "trace-pending.txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ScriptPort inner;
    TracingSerialPort tracing(inner, nullptr);
    // The counter wraps the tracer, which wraps the script, so one call has to pass through both
    // wrappers.
    CountingSerialPort counting(tracing);
    tracing.startTrace(file);
    // A value other than 0 shows that the number really comes from the inner port; the 0 after it
    // shows that it is asked again each time.
    inner.pending = 7;
    EXPECT_EQ(counting.pendingInput(), 7U);
    inner.pending = 0;
    EXPECT_EQ(counting.pendingInput(), 0U);
    std::fclose(file);
    // events() drops the heading, so an empty list means that the heading is the only line.
    EXPECT_TRUE(events(fileText(path)).empty());
    EXPECT_EQ(counting.bytesMoved(), 0U);
}

TEST(TracingSerialPort, TheHeadingOfOneBoardOfSeveralNamesItsPort) {
    TempDir dir;
    const std::string path = dir.dir() + "trace-2.txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ScriptPort inner;
    TracingSerialPort port(inner, nullptr);
    port.startTrace(file, "COM2");
    // The script port was never opened, so this close adds no line and the file holds the heading
    // alone.
    port.close();
    std::fclose(file);
    EXPECT_EQ(fileText(path), "# zelvo-cli trace 2 of COM2: seconds since start, > to the chip, "
                              "< from it, step NAME as it begins\n");
}

} // namespace
} // namespace zelvo::test
