#pragma once
// The one connection to the chip: a serial port opened at a given rate. What goes out leaves in
// whole pieces (a command frame, a data phase, the load frame), one write request each: on a USB
// adapter every request costs a system call and often a transfer of its own.
// Failed transfers are fatal: they are reported (216, 218) and the report ends the process.
// Single-threaded, like everything that talks to the chip.

#include "chipdef/line_sequence.h"
#include "link/exchange_summary.h"
#include "link/seconds_clock.h"
#include "messages/reporter.h"
#include "platform/serial_port.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zelvo {

/// How a line sequence went.
enum class LineSequenceOutcome {
    Done,         ///< every line was set and every wait passed
    NoModemLines, ///< the port has no modem lines: the waits passed, no line moved
    Failed        ///< the device failed; the sequence stopped there
};

/// Maps a port number (COM list index + 1) to a device path.
using PortNamer = std::function<std::string(int portNumber)>;

class SerialLink {
public:
    SerialLink(SerialPort& port, Clock& clock, Reporter& host, PortNamer namer);

    /// Closes an open port, then opens port `portNumber` at `baudRate`. Returns 0, or the message
    /// number 206 (device does not open), 210 (settings unreadable) or 211 (settings not applied).
    /// After 210 and 211 the port is still open: the caller closes it.
    int Open(int portNumber, std::uint32_t baudRate);
    /// Changes the rate of the open port in place, the modem lines left as they are. Returns 0,
    /// or 210 or 211 as Open does; the port stays open.
    int ChangeRate(std::uint32_t baudRate);
    /// Sets the modem lines and waits as `steps` say, on the open port. No report: the caller
    /// knows what the sequence is for.
    LineSequenceOutcome RunLineSequence(const LineSequence& steps);
    /// Closes the port if one is open.
    void Close();
    bool IsOpen() const { return port_.isOpen(); }
    /// One byte out; a failed write reports 216 as Fatal. Repaints afterwards.
    void SendByte(std::uint8_t byte) { SendBytes(&byte, 1); }
    /// `count` bytes out in one write request; a failed write reports 216 as Fatal. Repaints
    /// afterwards, once for the piece.
    void SendBytes(const std::uint8_t* data, std::size_t count);
    /// Every byte sent on this link so far (an operation that sent none left the chip alone).
    std::uint64_t bytesSent() const { return bytesSent_; }
    /// One read request of one byte: the byte, or 0 after the read time-out. A failed read reports
    /// 218 as Fatal. Repaints afterwards.
    std::uint8_t ReceiveByte();
    /// What WaitByte gives when no byte other than 0x00 came in time.
    static constexpr std::uint8_t WaitTimedOut = 0xFF;
    /// The first non-zero byte within `limitSeconds` (strictly greater ends the wait), else
    /// WaitTimedOut.
    std::uint8_t WaitByte(int limitSeconds);
    /// One plain read request for up to `count` bytes; no report, no repaint.
    PortReadResult ReadRaw(std::uint8_t* buffer, std::size_t count);
    /// Whether bytes have come in that nobody has read yet, found without waiting. No report and
    /// no repaint; a port that cannot tell says no.
    bool InputPending() { return port_.pendingInput() > 0; }
    /// Drops what has come in and not been read (bytes nobody asked for: a late or doubled
    /// reply, noise). No report and no repaint: a device that failed fails the next transfer,
    /// which reports it.
    void DiscardInput();

    /// Why the last Open failed, in more detail than its message number (for hints).
    PortOpenError lastOpenError() const { return lastOpenError_; }
    /// The device the last Open used.
    const std::string& lastDevice() const { return lastDevice_; }
    /// The adapter's latency timer as the last Open left it.
    AdapterLatency adapterLatency() const { return port_.adapterLatency(); }

    /// A wait for the answer of `step` begins: from now on ReceiveByte notes what comes, until
    /// the next wait begins.
    void beginExchange(ExchangeStep step);
    /// The command frame just sent, for the summary.
    void noteCommandFrame(const std::array<std::uint8_t, 8>& frame) { exchange_.lastFrame = frame; }
    /// What came during the last wait (the facts of a hint after a failed step).
    const ExchangeSummary& lastExchange() const { return exchange_; }
    Clock& clock() { return clock_; }

private:
    SerialPort& port_;
    Clock& clock_;
    Reporter& host_;
    PortNamer namer_;
    PortOpenError lastOpenError_ = PortOpenError::Ok;
    std::string lastDevice_;
    std::uint32_t rate_ = 0;
    ExchangeSummary exchange_;
    std::uint64_t bytesSent_ = 0;
};

} // namespace zelvo
