// Port numbers to device paths on POSIX systems.
#include "platform/port_names.h"

#include <filesystem>
#include <sys/stat.h>

namespace zelvo {
namespace {

bool deviceExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

// The default meaning of COMn when ZELVO_COMn is not set; the README describes this same list,
// so change both together. Index n-1 of the first family that has it: USB serial adapters
// (ttyUSB), then USB modem-class devices such as boards with a built-in USB port (ttyACM), and
// the on-board UARTs (ttyS) as the fallback, whether or not that one exists.
std::string defaultPortDevice(int portNumber) {
    const std::string index = std::to_string(portNumber - 1);
    for (const char* family : {"/dev/ttyUSB", "/dev/ttyACM"}) {
        std::string candidate = family + index;
        if (deviceExists(candidate)) {
            return candidate;
        }
    }
    return "/dev/ttyS" + index;
}

std::string resolvePortArgument(const std::string& text) {
    if (const int number = comPortNumber(text); number >= 1) {
        return portDevice(number);
    }
    if (text.starts_with('/') || text.starts_with("./")) {
        return text;
    }
    return {};
}

bool samePortDevice(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    // Through every link: /dev/serial/by-id/... and /dev/ttyUSB0 are one port. A device is
    // known by its device number (the library's equivalent() refuses device files); anything
    // else by its file system and inode. A path that is not there is no other's.
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) {
        return false;
    }
    const bool firstIsDevice = S_ISCHR(first.st_mode) || S_ISBLK(first.st_mode);
    const bool secondIsDevice = S_ISCHR(second.st_mode) || S_ISBLK(second.st_mode);
    if (firstIsDevice || secondIsDevice) {
        return firstIsDevice && secondIsDevice && first.st_rdev == second.st_rdev &&
               (first.st_mode & S_IFMT) == (second.st_mode & S_IFMT);
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace zelvo
