#include "sim/pty_endpoint.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace zelvo::sim {
namespace {

std::string why(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

std::optional<PtyEndpoint> PtyEndpoint::create(const std::string& linkPath, std::string& error) {
    struct stat existing {};
    if (::lstat(linkPath.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        error = linkPath + " exists and is not a symbolic link";
        return std::nullopt;
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = why("posix_openpt");
        return std::nullopt;
    }
    char name[PATH_MAX] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        error = why("cannot set up the pseudo-terminal");
        ::close(master);
        return std::nullopt;
    }
    // Raw until the host sets its own line: no echo of our answers back to us, no line editing.
    struct termios settings {};
    if (::tcgetattr(master, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, B9600);
        ::cfsetospeed(&settings, B9600);
        ::tcsetattr(master, TCSANOW, &settings);
    }
    const int flags = ::fcntl(master, F_GETFL);
    if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = why("cannot make the master non-blocking");
        ::close(master);
        return std::nullopt;
    }
    // A new link renamed over the place: never a moment without one once it exists.
    const std::string temp = linkPath + ".new" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(name, temp.c_str()) != 0) {
        error = why(("cannot create the link " + temp).c_str());
        ::close(master);
        return std::nullopt;
    }
    if (::rename(temp.c_str(), linkPath.c_str()) != 0) {
        error = why(("cannot create the link " + linkPath).c_str());
        ::unlink(temp.c_str());
        ::close(master);
        return std::nullopt;
    }
    return PtyEndpoint(master, name, linkPath);
}

PtyEndpoint::PtyEndpoint(PtyEndpoint&& other) noexcept
    : master_(other.master_), slave_(std::move(other.slave_)), link_(std::move(other.link_)) {
    other.master_ = -1;
    other.link_.clear();
}

PtyEndpoint::~PtyEndpoint() {
    close();
}

void PtyEndpoint::close() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    if (!link_.empty()) {
        char target[PATH_MAX] = {};
        const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
        if (n > 0 && slave_ == std::string(target, static_cast<std::size_t>(n))) {
            ::unlink(link_.c_str());
        }
        link_.clear();
    }
}

} // namespace zelvo::sim
