// Kept apart from <termios.h>: the kernel's termios2 (rates of any value) lives in headers that
// clash with it.
#include "sim/line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace zelvo::sim {
namespace {

struct RateCode {
    unsigned code;
    std::uint32_t rate;
};

constexpr RateCode kRates[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000}};

} // namespace

std::optional<std::uint32_t> readLineRate(int fd) {
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return std::nullopt;
    }
    const unsigned code = settings.c_cflag & CBAUD;
    if (code == BOTHER) {
        return settings.c_ospeed;
    }
    for (const auto& entry : kRates) {
        if (entry.code == code) {
            return entry.rate;
        }
    }
    return settings.c_ospeed;
}

} // namespace zelvo::sim
