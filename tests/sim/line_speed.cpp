// Kept apart from <termios.h>: the kernel's termios2, which takes any rate, clashes with it.
#include "pty_port.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace zelvo::simtest {

bool setLineRate(int fd, std::uint32_t rate) {
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return false;
    }
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ospeed = rate;
    settings.c_ispeed = rate;
    return ::ioctl(fd, TCSETS2, &settings) == 0;
}

} // namespace zelvo::simtest
