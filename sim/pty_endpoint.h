#pragma once
// The master side of a pseudo-terminal, with a symbolic link to its slave device for the host.
// The slave stays closed on this side: the host opens it (exclusively) when it likes.

#include <optional>
#include <string>

namespace zelvo::sim {

class PtyEndpoint {
public:
    /// Makes the pseudo-terminal (raw, non-blocking master) and the link at `linkPath`; a stale
    /// link there is replaced, anything else there is refused. nullopt with a reason on failure.
    static std::optional<PtyEndpoint> create(const std::string& linkPath, std::string& error);

    PtyEndpoint(PtyEndpoint&& other) noexcept;
    PtyEndpoint& operator=(PtyEndpoint&&) = delete;
    PtyEndpoint(const PtyEndpoint&) = delete;
    PtyEndpoint& operator=(const PtyEndpoint&) = delete;
    /// Closes the master and removes the link if it still points at the slave.
    ~PtyEndpoint();

    int masterFd() const { return master_; }
    /// Closes the master (the host sees the line hang up) and removes the link.
    void close();

private:
    PtyEndpoint(int master, std::string slave, std::string link)
        : master_(master), slave_(std::move(slave)), link_(std::move(link)) {}

    int master_ = -1;
    std::string slave_;
    std::string link_;
};

} // namespace zelvo::sim
