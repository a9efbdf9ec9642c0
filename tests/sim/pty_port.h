#pragma once
// The host end of the simulator's line for tests: the slave device opened exclusively as a raw
// 8N1 line at a chosen rate, with byte reads bounded by a time-out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelvo::simtest {

using std::chrono::milliseconds;

class PtyPort {
public:
    PtyPort() = default;
    ~PtyPort() { close(); }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    bool open(const std::string& path, std::uint32_t rate);
    /// Clears the exclusive mode (it outlives the close on a pseudo-terminal) and closes.
    void close();
    bool isOpen() const { return fd_ >= 0; }
    bool setRate(std::uint32_t rate);

    bool write(std::span<const std::uint8_t> bytes);
    bool write(std::initializer_list<std::uint8_t> bytes) {
        return write(std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
    }
    /// Up to `count` bytes: fewer when `timeout` passes first or the line hangs up.
    std::vector<std::uint8_t> read(std::size_t count, milliseconds timeout = milliseconds(5000));
    std::optional<std::uint8_t> readByte(milliseconds timeout = milliseconds(5000));
    /// True when no byte arrives for `span`.
    bool quietFor(milliseconds span = milliseconds(300));
    /// The first byte that is not a busy byte '0'.
    std::optional<std::uint8_t> readStatus(milliseconds timeout = milliseconds(5000));
    /// True once a read saw the other side hang up.
    bool hungUp() const { return hungUp_; }

private:
    int fd_ = -1;
    bool hungUp_ = false;
};

/// Sets the line rate of `fd` (any value; rates outside the standard table too).
bool setLineRate(int fd, std::uint32_t rate);

} // namespace zelvo::simtest
