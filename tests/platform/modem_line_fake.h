#pragma once
// Gives a pseudo-terminal the modem lines and the RS-485 mode of a real serial driver, so the
// port's RTS handling can be watched. Linking modem_line_fake.cpp into a test program replaces
// ioctl() and tcdrain() for that whole program: while a ScopedModemLineFake exists, the modem
// line and RS-485 requests are answered here and recorded; everything else goes to the kernel.
// Keep it out of every other test program.

#include <linux/serial.h>
#include <string>
#include <vector>

namespace zelvo::test {

struct ModemLineFake {
    bool active = false;
    bool hasModemLines = true;  ///< TIOCMBIS/TIOCMBIC/TIOCMGET work; otherwise ENOTTY
    int modemLineError = 0;     ///< when set, TIOCMBIS/TIOCMBIC fail with this errno
    bool hasRs485 = false;      ///< TIOCGRS485/TIOCSRS485 work; otherwise ENOTTY
    bool rs485Ignored = false;  ///< TIOCSRS485 succeeds but changes nothing
    serial_rs485 rs485{};       ///< the driver's RS-485 state
    bool hasSerialInfo = false; ///< TIOCGSERIAL/TIOCSSERIAL work; otherwise ENOTTY
    int serialFlags = 0;        ///< the driver's ASYNC_* flags
    int lines = 0;              ///< TIOCM_* bits now set
    /// What the port did, in order: "DTR+", "DTR-", "RTS+", "RTS-", "drain", "rs485 <flags>",
    /// "serial <flags>".
    std::vector<std::string> events;
};

ModemLineFake& modemLineFake();

/// Turns the fake on with its default driver for one test.
class ScopedModemLineFake {
public:
    ScopedModemLineFake();
    ~ScopedModemLineFake();
    ScopedModemLineFake(const ScopedModemLineFake&) = delete;
    ScopedModemLineFake& operator=(const ScopedModemLineFake&) = delete;
    ModemLineFake* operator->() const { return &modemLineFake(); }
};

} // namespace zelvo::test
