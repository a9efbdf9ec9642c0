// The Win32 backend of SerialPort.
//
// The port is opened without sharing (no other program gets it while it is open) as a raw 8N1
// line: binary, no parity, no flow control of any kind, DTR on. The read and write time-outs are
// the driver's (COMMTIMEOUTS, see serial_port_win32.h), so every request ends on a silent or
// stuck line.
//
// RTS follows the bytes. The driver does it where it can (RTS_CONTROL_TOGGLE: up while bytes
// are pending, down once the transmitter is empty). Many drivers refuse the toggle (USB
// adapters, Wine on a pseudo-terminal: ERROR_NOT_SUPPORTED); then RTS goes up at the first write
// and comes down, after the output has drained, when the program turns to reading, which is the
// only moment the line direction matters to the chip.
//
// A board may wire DTR and RTS to its chip's reset and boot-mode pins instead. Once the program
// sets a line itself (setModemLine), the port leaves it where it was put until it closes: RTS
// stops following the bytes, and a change of rate happens in place with both lines as they are
// (SetCommState would otherwise raise DTR again).
#include "platform/win32/serial_port_win32.h"

#include "platform/text.h"

#include <algorithm>
#include <cctype>

namespace zelvo::win32 {
namespace {

/// How long a request for `count` bytes may take, in the driver's terms.
COMMTIMEOUTS portTimeouts() {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = static_cast<DWORD>(kReadInterval.count());
    timeouts.ReadTotalTimeoutMultiplier = static_cast<DWORD>(kPerByte.count());
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(kConstant.count());
    timeouts.WriteTotalTimeoutMultiplier = static_cast<DWORD>(kPerByte.count());
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(kConstant.count());
    return timeouts;
}

enum class RtsControl { Toggle, Disable, Enable };

/// Raw 8N1 at `baudRate` without flow control, DTR on unless `dtrOff`; RTS toggled by the
/// driver, or held low (Disable) or high (Enable).
void makeRawEightNOne(DCB& dcb, std::uint32_t baudRate, RtsControl rts, bool dtrOff = false) {
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = baudRate;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = dtrOff ? DTR_CONTROL_DISABLE : DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    switch (rts) {
    case RtsControl::Toggle:
        dcb.fRtsControl = RTS_CONTROL_TOGGLE;
        break;
    case RtsControl::Disable:
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        break;
    case RtsControl::Enable:
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        break;
    }
    dcb.fAbortOnError = FALSE; // a framing error must not stop every later request
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
}

/// True when the settings the driver now reports are the raw 8N1 line asked for.
bool isRawEightNOne(const DCB& dcb) {
    return dcb.ByteSize == 8 && dcb.Parity == NOPARITY && dcb.StopBits == ONESTOPBIT &&
           !dcb.fOutxCtsFlow && !dcb.fOutxDsrFlow && !dcb.fOutX && !dcb.fInX;
}

/// Errors that mean "the driver has no such function", not "the device failed".
bool isUnsupported(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
}

PortOpenError openError(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY:
        return PortOpenError::NotFound; // no such port, or its adapter is unplugged
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return PortOpenError::Busy; // Windows refuses a second open of a port this way
    default:
        return PortOpenError::CannotOpen;
    }
}

bool isComName(const std::string& name) {
    if (name.size() < 4 || name.size() > 12) {
        return false;
    }
    if (!equalsIgnoreCase(std::string_view(name).substr(0, 3), "com")) {
        return false;
    }
    return std::all_of(name.begin() + 3, name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

class Win32SerialPort final : public SerialPort {
public:
    explicit Win32SerialPort(CommApi& api) : api_(api) {}
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;
    ~Win32SerialPort() override { close(); }

    PortOpenError open(const std::string& device, std::uint32_t baudRate) override;
    void close() override;
    bool isOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
    bool write(const std::uint8_t* data, std::size_t count) override;
    PortReadResult read(std::uint8_t* buffer, std::size_t count) override;
    bool discardInput() override;
    std::size_t pendingInput() override;
    ModemLineResult setModemLine(ModemLine line, bool on) override;
    PortOpenError changeRate(std::uint32_t baudRate) override;

private:
    /// How RTS tracks the output.
    enum class RtsMode {
        None,     ///< the driver has no modem lines to set
        Driver,   ///< RTS_CONTROL_TOGGLE
        Software, ///< raised by write(), dropped by the next read() after a drain
        Held,     ///< set by setModemLine and left there
    };

    PortOpenError applySettings(DCB dcb, std::uint32_t baudRate);
    /// Sets RTS as `function` (SETRTS, CLRRTS) says. False when the device failed; a driver
    /// without the function leaves RTS alone from then on.
    bool changeRts(DWORD function);
    bool dropRtsIfRaised();
    /// The driver's settings as they are, at `baudRate`, with DTR and a held RTS where they
    /// are: Ok, CannotReadSettings or CannotApplySettings.
    PortOpenError applyLines(std::uint32_t baudRate);
    /// Takes RTS from the driver's toggle: the driver keeps RTS low from now on. False when the
    /// driver refused.
    bool holdRts();

    CommApi& api_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    RtsMode rtsMode_ = RtsMode::None;
    bool rtsRaised_ = false;
    bool dtrOff_ = false;        ///< DTR cleared by setModemLine
    std::uint32_t baudRate_ = 0; ///< the rate applied last
    bool unsent_ = false;        ///< written since the output last drained
};

PortOpenError Win32SerialPort::open(const std::string& device, std::uint32_t baudRate) {
    close();
    const std::string name = portFileName(device);
    const HANDLE handle =
        api_.createFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        return openError(api_.lastError());
    }
    handle_ = handle;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!api_.getCommState(handle_, &dcb)) {
        return PortOpenError::CannotReadSettings;
    }
    return applySettings(dcb, baudRate);
}

PortOpenError Win32SerialPort::applySettings(DCB dcb, std::uint32_t baudRate) {
    if (baudRate == 0) {
        return PortOpenError::CannotApplySettings;
    }
    makeRawEightNOne(dcb, baudRate, RtsControl::Toggle);
    DCB asked = dcb;
    if (api_.setCommState(handle_, &asked)) {
        rtsMode_ = RtsMode::Driver;
    } else {
        // Whatever the reason, the same line without the toggle; RTS is then ours to move.
        makeRawEightNOne(dcb, baudRate, RtsControl::Disable);
        asked = dcb;
        if (!api_.setCommState(handle_, &asked)) {
            return PortOpenError::CannotApplySettings;
        }
        rtsMode_ = RtsMode::Software;
    }
    baudRate_ = baudRate;
    // The rate is not compared: drivers may store the rate they really run at.
    DCB applied{};
    applied.DCBlength = sizeof applied;
    if (!api_.getCommState(handle_, &applied) || !isRawEightNOne(applied)) {
        return PortOpenError::CannotApplySettings;
    }
    COMMTIMEOUTS timeouts = portTimeouts();
    if (!api_.setCommTimeouts(handle_, &timeouts)) {
        return PortOpenError::CannotApplySettings;
    }
    // Nothing from before this session counts.
    api_.purgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    if (rtsMode_ == RtsMode::Software) {
        // The line starts idle: RTS down until the first write.
        if (!changeRts(CLRRTS)) {
            return PortOpenError::CannotApplySettings;
        }
    }
    return PortOpenError::Ok;
}

bool Win32SerialPort::changeRts(DWORD function) {
    if (api_.escapeCommFunction(handle_, function)) {
        rtsRaised_ = function == SETRTS;
        return true;
    }
    if (isUnsupported(api_.lastError())) {
        rtsMode_ = RtsMode::None;
        rtsRaised_ = false;
        return true;
    }
    return false;
}

bool Win32SerialPort::dropRtsIfRaised() {
    if (rtsMode_ != RtsMode::Software || !rtsRaised_) {
        return true;
    }
    if (!api_.flushFileBuffers(handle_)) {
        return false;
    }
    unsent_ = false;
    return changeRts(CLRRTS);
}

PortOpenError Win32SerialPort::applyLines(std::uint32_t baudRate) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!api_.getCommState(handle_, &dcb)) {
        return PortOpenError::CannotReadSettings;
    }
    RtsControl rts = RtsControl::Disable;
    if (rtsMode_ == RtsMode::Driver) {
        rts = RtsControl::Toggle;
    } else if (rtsMode_ == RtsMode::Held && rtsRaised_) {
        rts = RtsControl::Enable;
    }
    makeRawEightNOne(dcb, baudRate, rts, dtrOff_);
    if (!api_.setCommState(handle_, &dcb)) {
        return PortOpenError::CannotApplySettings;
    }
    baudRate_ = baudRate;
    return PortOpenError::Ok;
}

bool Win32SerialPort::holdRts() {
    const bool toggled = rtsMode_ == RtsMode::Driver;
    rtsMode_ = RtsMode::Held;
    if (toggled) {
        // Under the toggle the driver owns RTS: it goes to RTS_CONTROL_DISABLE first.
        rtsRaised_ = false;
        return applyLines(baudRate_) == PortOpenError::Ok;
    }
    return true;
}

ModemLineResult Win32SerialPort::setModemLine(ModemLine line, bool on) {
    if (handle_ == INVALID_HANDLE_VALUE) {
        return ModemLineResult::Failed;
    }
    // The bytes already written leave on the line as it was: a reset after the last byte must
    // not cut it off.
    if (unsent_) {
        if (!api_.flushFileBuffers(handle_)) {
            return ModemLineResult::Failed;
        }
        unsent_ = false;
    }
    if (line == ModemLine::Rts && !holdRts()) {
        return ModemLineResult::Failed;
    }
    DWORD function = 0;
    if (line == ModemLine::Dtr) {
        function = on ? SETDTR : CLRDTR;
    } else {
        function = on ? SETRTS : CLRRTS;
    }
    if (!api_.escapeCommFunction(handle_, function)) {
        return isUnsupported(api_.lastError()) ? ModemLineResult::NoModemLines
                                               : ModemLineResult::Failed;
    }
    if (line == ModemLine::Dtr) {
        dtrOff_ = !on;
    } else {
        rtsRaised_ = on;
    }
    return ModemLineResult::Set;
}

PortOpenError Win32SerialPort::changeRate(std::uint32_t baudRate) {
    if (handle_ == INVALID_HANDLE_VALUE || baudRate == 0) {
        return PortOpenError::CannotApplySettings;
    }
    if (unsent_) {
        if (!api_.flushFileBuffers(handle_)) {
            return PortOpenError::CannotApplySettings;
        }
        unsent_ = false;
    }
    if (const PortOpenError result = applyLines(baudRate); result != PortOpenError::Ok) {
        return result;
    }
    // What came at the old rate is noise at the new one.
    api_.purgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR);
    return PortOpenError::Ok;
}

void Win32SerialPort::close() {
    if (handle_ == INVALID_HANDLE_VALUE) {
        return;
    }
    api_.closeHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    rtsMode_ = RtsMode::None;
    rtsRaised_ = false;
    dtrOff_ = false;
    baudRate_ = 0;
    unsent_ = false;
}

bool Win32SerialPort::write(const std::uint8_t* data, std::size_t count) {
    if (handle_ == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (rtsMode_ == RtsMode::Software && !rtsRaised_ && !changeRts(SETRTS)) {
        return false;
    }
    unsent_ = true;
    std::size_t sent = 0;
    while (sent < count) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count - sent, 1u << 20));
        DWORD written = 0;
        if (!api_.writeFile(handle_, data + sent, chunk, &written)) {
            return false; // the device is gone or broken
        }
        if (written == 0) {
            return true; // the write time-out passed: the line is stuck, the request did not fail
        }
        sent += written;
    }
    return true;
}

PortReadResult Win32SerialPort::read(std::uint8_t* buffer, std::size_t count) {
    if (handle_ == INVALID_HANDLE_VALUE) {
        return {};
    }
    if (!dropRtsIfRaised()) {
        return {};
    }
    if (count == 0) {
        return {true, 0};
    }
    const auto asked = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 20));
    DWORD got = 0;
    if (!api_.readFile(handle_, buffer, asked, &got)) {
        return {false, got};
    }
    return {true, got};
}

bool Win32SerialPort::discardInput() {
    if (handle_ == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The driver's input queue, whatever has come in so far. Output and RTS stay as they are.
    return api_.purgeComm(handle_, PURGE_RXCLEAR) != FALSE;
}

std::size_t Win32SerialPort::pendingInput() {
    if (handle_ == INVALID_HANDLE_VALUE) {
        return 0;
    }
    // The error flags it clears (a framing error, an overrun) are read nowhere else: a byte lost
    // to them shows as a gap in the data.
    DWORD errors = 0;
    COMSTAT status{};
    if (!api_.clearCommError(handle_, &errors, &status)) {
        return 0;
    }
    return status.cbInQue;
}

} // namespace

std::string portFileName(const std::string& device) {
    return isComName(device) ? "\\\\.\\" + device : device;
}

std::unique_ptr<SerialPort> makeSerialPortOver(CommApi& api) {
    return std::make_unique<Win32SerialPort>(api);
}

} // namespace zelvo::win32

namespace zelvo {

std::unique_ptr<SerialPort> makeSystemSerialPort() {
    return win32::makeSerialPortOver(win32::systemCommApi());
}

std::unique_ptr<SerialPort> makeSystemSerialPortIn(const std::filesystem::path&) {
    // The driver's latency setting lives in the Device Manager, not in a tree of files.
    return makeSystemSerialPort();
}

} // namespace zelvo
