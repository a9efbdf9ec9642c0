#pragma once
// A chip on a pseudo-terminal, just enough for the command line's tests: the boot ROM takes a
// loader (sync, load frame, sync, switch frame, check byte) and the "loader" then answers Erase,
// Blank Check and Read frames. Read data is a pattern of the address, so that a copied range can
// be checked byte by byte. A silent chip answers nothing at all.
//
// Frames are decoded here from the line format (opcode, 0, address bits 8-15, bits 16-23, 0, 0,
// units, flag), not with the host's frame builder. The chip runs on its own thread; the accessors
// are safe to call while it runs.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test {

class FakeChip {
public:
    enum class Behaviour { Answering, Silent };

    /// Makes the pseudo-terminal and links `link` to its slave device.
    FakeChip(const std::filesystem::path& link, Behaviour behaviour = Behaviour::Answering);
    ~FakeChip();
    FakeChip(const FakeChip&) = delete;
    FakeChip& operator=(const FakeChip&) = delete;

    /// The answer to a Blank Check frame: '1' (blank) or '4' (not blank).
    void setBlankCheckAnswer(std::uint8_t answer) { blankAnswer_ = answer; }
    /// The opcodes of the loader frames received so far, in order.
    std::vector<std::uint8_t> frames() const;
    /// Whether a whole loader arrived with a correct checksum.
    bool loaded() const { return loaded_; }

    /// The data byte the chip holds at `address`.
    static std::uint8_t patternAt(std::uint32_t address) {
        return static_cast<std::uint8_t>((address >> 8) * 7 + address + (address >> 16));
    }

private:
    void run();
    bool readByte(std::uint8_t& byte);
    void send(const std::vector<std::uint8_t>& bytes);

    int master_ = -1;
    int slave_ = -1; ///< kept open so that the port's close and reopen never hang the line up
    Behaviour behaviour_;
    std::atomic<std::uint8_t> blankAnswer_{'1'};
    std::atomic<bool> loaded_{false};
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> frames_;
    std::thread thread_;
};

} // namespace zelvo::test
