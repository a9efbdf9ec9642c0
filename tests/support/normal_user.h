#pragma once
// Code run as a normal user, for checks of what file modes allow: the tests often run as root,
// who may write any file whatever its mode. When they do, a child process becomes the user
// nobody; otherwise the child stays the tests' own user.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace zelvo::test {

class NormalUser {
public:
    /// The normal user of this machine, or nullopt with the reason in `whyNot` (root, but there is
    /// no user nobody or the system does not let a child become it).
    static std::optional<NormalUser> find(std::string& whyNot);

    /// True when the user is not the one the tests run as (root dropping to nobody), so that files
    /// the tests make belong to someone else.
    bool isAnotherUser() const { return switchUser_; }
    /// Makes `path` belong to the user (nothing to do when the tests run as a normal user).
    void handOver(const std::filesystem::path& path) const;
    /// Runs `body` in a child process as the user and waits for it: body's result (0 to 255), or
    /// -1 when the child did not end normally. `body` must not use the test framework.
    int run(const std::function<int()>& body) const;

private:
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool switchUser_ = false;
};

} // namespace zelvo::test
