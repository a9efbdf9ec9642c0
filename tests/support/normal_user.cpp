#include "tests/support/normal_user.h"

#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvo::test {
namespace {

/// In the child: gives up root for good. False when the system refuses.
bool becomeUser(uid_t uid, gid_t gid) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
           ::setuid(0) != 0;
}

int waitFor(pid_t child) {
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace

std::optional<NormalUser> NormalUser::find(std::string& whyNot) {
    NormalUser user;
    if (::geteuid() != 0) {
        user.uid_ = ::geteuid();
        user.gid_ = ::getegid();
        return user;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        whyNot = "the tests run as root and there is no user nobody to drop to";
        return std::nullopt;
    }
    user.uid_ = nobody->pw_uid;
    user.gid_ = nobody->pw_gid;
    user.switchUser_ = true;
    // A container may refuse the change of user: a child tries it first.
    if (user.run([] { return 0; }) != 0) {
        whyNot = "the tests run as root and cannot drop to the user nobody here";
        return std::nullopt;
    }
    return user;
}

void NormalUser::handOver(const std::filesystem::path& path) const {
    if (switchUser_ && ::chown(path.c_str(), uid_, gid_) != 0) {
        throw std::runtime_error("cannot hand " + path.string() + " over to the user nobody");
    }
}

int NormalUser::run(const std::function<int()>& body) const {
    const pid_t child = ::fork();
    if (child == 0) {
        if (switchUser_ && !becomeUser(uid_, gid_)) {
            ::_exit(126);
        }
        ::_exit(body() & 0xFF);
    }
    return waitFor(child);
}

} // namespace zelvo::test
