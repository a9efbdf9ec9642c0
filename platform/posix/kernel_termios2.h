#pragma once
// The Linux kernel's termios2, which carries any line rate (BOTHER). glibc's <termios.h> cannot be
// combined with the kernel's <asm/termbits.h>, so the structure is declared here for the
// architectures whose layout is the generic one; ZELVO_HAVE_TERMIOS2 says whether it exists.
// A wrong size would only change the ioctl number and fail cleanly.

#include <sys/ioctl.h>
#include <termios.h>

#if defined(__linux__) && defined(TCSETS2) &&                                                      \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) ||       \
     defined(__riscv))
#define ZELVO_HAVE_TERMIOS2 1
struct termios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
static_assert(sizeof(termios2) == 44, "unexpected kernel termios2 layout");
#endif
