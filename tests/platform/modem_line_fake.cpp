/*
 * Takes the place of the C library's ioctl and tcdrain in the test program, so that port code runs
 * unchanged while its modem line, RS-485 and serial info requests are answered from one shared
 * ModemLineFake. While a ScopedModemLineFake is active, requests that set something change the
 * fake and are noted in events, in order. Other requests, and all of them once the scope has
 * ended, go to the kernel.
 */
#include "tests/platform/modem_line_fake.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace zelvo::test {

ModemLineFake& modemLineFake() {
    static ModemLineFake fake;
    return fake;
}

ScopedModemLineFake::ScopedModemLineFake() {
    // Each scope starts from the defaults. The destructor only clears active, so the events stay
    // readable until the next scope begins. Scopes do not nest: an inner one wipes the state and
    // its end switches the outer one off.
    modemLineFake() = ModemLineFake{};
    modemLineFake().active = true;
}

ScopedModemLineFake::~ScopedModemLineFake() {
    modemLineFake().active = false;
}

namespace {

int fail(int error) {
    errno = error;
    return -1;
}

void recordLines(ModemLineFake& fake, int bits, char sign) {
    if ((bits & TIOCM_DTR) != 0) {
        fake.events.push_back(std::string("DTR") + sign);
    }
    if ((bits & TIOCM_RTS) != 0) {
        fake.events.push_back(std::string("RTS") + sign);
    }
}

/// The faked requests; false when `request` is not one of them.
bool answer(ModemLineFake& fake, unsigned long request, void* arg, int& result) {
    switch (request) {
    case TIOCMGET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET: {
        if (!fake.hasModemLines) {
            result = fail(ENOTTY);
            return true;
        }
        if (fake.modemLineError != 0 && request != TIOCMGET) {
            result = fail(fake.modemLineError);
            return true;
        }
        int& bits = *static_cast<int*>(arg);
        if (request == TIOCMGET) {
            bits = fake.lines;
        } else if (request == TIOCMBIS) {
            // Notes every line asked for, even one that is already on; TIOCMSET below notes only
            // the lines that change.
            recordLines(fake, bits, '+');
            fake.lines |= bits;
        } else if (request == TIOCMBIC) {
            recordLines(fake, bits, '-');
            fake.lines &= ~bits;
        } else {
            // With DTR on and RTS off, setting RTS alone gives RTS+ and then DTR-.
            recordLines(fake, bits & ~fake.lines, '+');
            recordLines(fake, fake.lines & ~bits, '-');
            fake.lines = bits;
        }
        result = 0;
        return true;
    }
    case TIOCGRS485:
    case TIOCSRS485: {
        if (!fake.hasRs485) {
            result = fail(ENOTTY);
            return true;
        }
        auto& settings = *static_cast<serial_rs485*>(arg);
        if (request == TIOCGRS485) {
            settings = fake.rs485;
        } else {
            fake.events.push_back("rs485 " + std::to_string(settings.flags));
            // The request succeeds either way, so the caller can learn only from TIOCGRS485 that
            // the settings were not taken.
            if (!fake.rs485Ignored) {
                fake.rs485 = settings;
            }
        }
        result = 0;
        return true;
    }
    case TIOCGSERIAL:
    case TIOCSSERIAL: {
        if (!fake.hasSerialInfo) {
            result = fail(ENOTTY);
            return true;
        }
        auto& settings = *static_cast<serial_struct*>(arg);
        if (request == TIOCGSERIAL) {
            settings = serial_struct{};
            settings.flags = fake.serialFlags;
        } else {
            fake.events.push_back("serial " + std::to_string(settings.flags));
            fake.serialFlags = settings.flags;
        }
        result = 0;
        return true;
    }
    default:
        return false;
    }
}

} // namespace
} // namespace zelvo::test

// The third argument is read as a pointer even for requests that take none or an int; on the
// Linux ABIs these tests run on that passes the register through unchanged.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* const arg = va_arg(args, void*);
    va_end(args);
    auto& fake = zelvo::test::modemLineFake();
    int result = 0;
    if (fake.active && zelvo::test::answer(fake, request, arg, result)) {
        return result;
    }
    // Goes straight to the kernel, since a call to ioctl here would come back to this function.
    return static_cast<int>(::syscall(SYS_ioctl, fd, request, arg));
}

extern "C" int tcdrain(int fd) {
    auto& fake = zelvo::test::modemLineFake();
    if (fake.active) {
        fake.events.push_back("drain");
    }
    // On Linux, TCSBRK with a nonzero argument waits for the output to drain and sends no break.
    // The wait is real even while the fake is active.
    return static_cast<int>(::syscall(SYS_ioctl, fd, TCSBRK, 1));
}
