#pragma once
// A pseudo-terminal made for one test: the test plays the chip on the master side, the port under
// test opens the slave device.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <termios.h>
#include <vector>

namespace zelvo::test {

class PseudoTerminal {
public:
    /// Opens a new master, and one descriptor on the slave that the test keeps for looking at
    /// the slave's settings. The slave starts "cooked" (echo, canonical input, CR/LF
    /// translation, XON/XOFF, 7E2, hardware flow control, 2400 baud), so a port that fails to
    /// make the line raw shows it.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    /// The slave's path, for SerialPort::open.
    const std::string& device() const { return device_; }
    /// The test's own descriptor on the slave (opened before the port, so exclusion does not
    /// keep it out).
    int slave() const { return slave_; }
    termios slaveSettings() const;

    /// Bytes into the line, as the chip would send them.
    void send(const std::vector<std::uint8_t>& bytes) const;
    /// Up to `count` bytes the port sent, waiting at most `limit` in all.
    std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds limit) const;
    /// Hangs the line up (the adapter vanishes).
    void closeMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
};

} // namespace zelvo::test
