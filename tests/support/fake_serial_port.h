#pragma once
// A scripted serial port on the fake clock: a peer callback sees every byte written and queues
// replies; a read with nothing queued lets the 200 ms read time-out pass on the clock.
//
// What is queued has arrived: discardInput() drops it. A reply that comes only after a frame is
// queued by the peer callback when the frame's last byte is written, the way a chip answers
// once it has heard the frame.

#include "platform/serial_port.h"
#include "tests/support/fake_clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::test {

class FakeSerialPort final : public SerialPort {
public:
    explicit FakeSerialPort(FakeClock& clock) : clock_(clock) {}

    /// One queued read event: a byte, a silent read, or a failing read.
    struct Incoming {
        enum Kind { Byte, Silence, Failure } kind = Byte;
        std::uint8_t value = 0;
    };

    PortOpenError open(const std::string& device, std::uint32_t baudRate) override;
    void close() override;
    bool isOpen() const override { return open_; }
    bool write(const std::uint8_t* data, std::size_t count) override;
    PortReadResult read(std::uint8_t* buffer, std::size_t count) override;
    /// Drops the queued bytes and silent reads; a queued failure stays (the device is gone, not
    /// its input). Recorded in `discards`.
    bool discardInput() override;
    /// The queued bytes up to the first silent or failing read: what has come in so far.
    std::size_t pendingInput() override;
    /// Recorded in `lineEvents`; answers `modemLines`.
    ModemLineResult setModemLine(ModemLine line, bool on) override;
    /// Recorded in `lineEvents`; answers `rateChangeResult`.
    PortOpenError changeRate(std::uint32_t baudRate) override;
    /// Answers `latency`.
    AdapterLatency adapterLatency() const override { return latency; }

    /// Queue bytes the chip sends.
    void reply(std::initializer_list<std::uint8_t> bytes);
    void reply(const std::vector<std::uint8_t>& bytes);
    /// Queue `reads` silent reads (each costs 200 ms on the clock).
    void silence(int reads = 1);
    /// The next read fails (device gone).
    void failRead();

    /// Called with every byte written; may queue replies.
    std::function<void(std::uint8_t)> onWrite;
    /// Result of the next open() calls, in order; Ok when empty.
    std::deque<PortOpenError> openResults;
    /// Writes fail from now on.
    bool failWrites = false;
    /// What setModemLine answers.
    ModemLineResult modemLines = ModemLineResult::Set;
    /// What changeRate answers.
    PortOpenError rateChangeResult = PortOpenError::Ok;
    /// What adapterLatency answers.
    AdapterLatency latency;
    /// Each modem line set ("DTR=1") and rate changed in place ("rate 19200"), with the clock's
    /// milliseconds and the bytes written before it: "DTR=1 at 0 ms after 0 bytes".
    std::vector<std::string> lineEvents;
    /// Time one read time-out takes.
    std::chrono::milliseconds readTimeout{200};
    /// Nonzero: a read delivers at most this many bytes (bytes that trickle in one by one).
    std::size_t readTakes = 0;

    std::vector<std::uint8_t> written;
    /// The byte count of each successful write request, in order.
    std::vector<std::size_t> writeSizes;
    /// The size of `written` at each discardInput(): where in the traffic each discard came.
    std::vector<std::size_t> discards;
    std::vector<std::pair<std::string, std::uint32_t>> opens; ///< device and rate of each open
    int closes = 0;
    int reads = 0;
    /// The byte count each read asked for, in order.
    std::vector<std::size_t> readSizes;
    /// The queued bytes, silent reads and failures the reads have taken so far.
    std::size_t taken = 0;
    std::size_t pendingReplies() const { return incoming_.size(); }

private:
    FakeClock& clock_;
    bool open_ = false;
    std::deque<Incoming> incoming_;
};

} // namespace zelvo::test
