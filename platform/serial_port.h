#pragma once
// The operating system's serial device, one small interface per platform (termios on POSIX).
// A port belongs to one thread at a time; the ports of different sessions may be used on
// different threads at once, and no two of them hold one device (the second open is Busy). The
// link above it decides what a failure means.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace zelvo {

/// Why a device could not be opened or set up; `Ok` on success.
enum class PortOpenError {
    Ok,
    NotFound,           ///< no such device
    PermissionDenied,   ///< the user may not open it (on Linux: not in the dialout group)
    Busy,               ///< another program holds it
    CannotOpen,         ///< any other reason the device does not open
    CannotReadSettings, ///< open, but its current settings cannot be read
    CannotApplySettings ///< open, but the line settings or time-outs cannot be applied
};

/// The modem control lines a board may wire to its chip's reset and boot-mode pins.
enum class ModemLine { Dtr, Rts };

/// How a request to set a modem line ended.
enum class ModemLineResult {
    Set,          ///< the line is where it was asked to be
    NoModemLines, ///< the device has none to set (a pseudo-terminal, some drivers)
    Failed        ///< the device failed, or the port is not open
};

/// The USB adapter's latency timer as the port left it at open (see the POSIX port).
struct AdapterLatency {
    int timerMs = -1;  ///< the timer in effect while the port is open; -1: none found
    bool kept = false; ///< it is above 1 ms and could not be set lower
    std::string file;  ///< where the timer lives, for the user to change it
};

struct PortReadResult {
    bool ok = false;       ///< false: the request itself failed (device gone, I/O error)
    std::size_t count = 0; ///< bytes delivered, 0 when the time-out passed first
};

class SerialPort {
public:
    virtual ~SerialPort() = default;
    /// Opens `device` exclusively as a raw 8N1 line without flow control at `baudRate`, with
    /// DTR on and the read time-outs that make a one-byte read return after about 200 ms of
    /// silence. After CannotReadSettings or CannotApplySettings the port stays open.
    virtual PortOpenError open(const std::string& device, std::uint32_t baudRate) = 0;
    /// Closes the device if open; a no-op otherwise.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    /// One write request. False only when the device failed; a time-out is not a failure.
    virtual bool write(const std::uint8_t* data, std::size_t count) = 0;
    /// One read request for up to `count` bytes, bounded by the port's read time-outs. Bytes
    /// that trickle in at the line's pace are taken a few at once, not one wake-up each.
    virtual PortReadResult read(std::uint8_t* buffer, std::size_t count) = 0;
    /// The bytes that have come in and not been read, found without waiting; 0 when the port is
    /// closed or the device cannot tell. The base class knows of none.
    virtual std::size_t pendingInput() { return 0; }
    /// Drops every byte that has come in and not been read, so that the next read sees only
    /// what arrives after this call. Output is not touched. False when the port is closed or
    /// the device failed.
    virtual bool discardInput() = 0;

    /// Sets `line` asserted (`on`) or not, once the output written so far has left. From then
    /// until the port closes the line stays where it was put: RTS no longer follows the output,
    /// and changeRate keeps both lines as they are. The base class has no modem lines.
    virtual ModemLineResult setModemLine(ModemLine line, bool on);
    /// Changes the rate of the open port in place, once the output written so far has left, and
    /// drops the input that came at the old rate. The modem lines stay as they are: closing
    /// and opening the device instead lets the system pulse DTR and RTS, which resets a chip
    /// whose reset pin hangs on them. Ok, CannotReadSettings or CannotApplySettings (the port
    /// stays open); the base class cannot.
    virtual PortOpenError changeRate(std::uint32_t baudRate);
    /// The adapter's latency timer since the last open. The base class finds none.
    virtual AdapterLatency adapterLatency() const { return {}; }
};

inline ModemLineResult SerialPort::setModemLine(ModemLine, bool) {
    return ModemLineResult::NoModemLines;
}

inline PortOpenError SerialPort::changeRate(std::uint32_t) {
    return PortOpenError::CannotApplySettings;
}

/// The platform's real serial port.
std::unique_ptr<SerialPort> makeSystemSerialPort();

/// The real serial port, with the adapter settings it changes (the latency timer) looked up under
/// the sysfs tree at `sysRoot` instead of "/sys": lets a test run it on a fake tree. Windows has
/// no such tree and ignores it.
std::unique_ptr<SerialPort> makeSystemSerialPortIn(const std::filesystem::path& sysRoot);

} // namespace zelvo
