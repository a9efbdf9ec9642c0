#pragma once
// A test with its own folder, one simulator whose link lives in that folder, and the host end
// of the line. Also the frames the host sends, built here from the protocol, not from the
// host's code.

#include "pty_port.h"
#include "sim_process.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::simtest {

inline constexpr std::uint8_t kWrite = 0x08;
inline constexpr std::uint8_t kRead = 0x28;
inline constexpr std::uint8_t kErase = 0x38;
inline constexpr std::uint8_t kBlank = 0x48;
inline constexpr std::uint8_t kDone = '1';
inline constexpr std::uint8_t kRefused = '2';

/// A command frame for the block at `address` (bits 8-23 used) of `units` 256-byte units, with
/// the flag the loader expects.
std::array<std::uint8_t, 8> commandFrame(std::uint8_t opcode, std::uint32_t address,
                                         std::uint8_t units);
/// The boot ROM's load frame carrying `program`; `sumDelta` spoils the checksum.
std::vector<std::uint8_t> loadFrame(const std::vector<std::uint8_t>& program,
                                    std::uint16_t address = 0x0100, std::uint8_t sumDelta = 0);
std::vector<std::uint8_t> demoLoader();
/// `count` bytes of a pattern that differs with `seed`.
std::vector<std::uint8_t> pattern(std::size_t count, unsigned seed);

class SimFixture : public ::testing::Test {
protected:
    /// Ends the simulator: it must exit 0 and have said nothing on stderr (a sanitizer report
    /// from it shows there).
    void TearDown() override;

    std::string linkPath() const { return dir_.file("tty"); }
    std::string logPath() const { return dir_.file("sim.log"); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    /// Starts the simulator for `chip` with --link and --log in the test folder, plus `extra`.
    void startSim(const std::string& chip, const std::vector<std::string>& extra = {});
    /// SIGTERM; the exit status.
    std::optional<int> stopSim() { return sim_.stop(); }
    void openPort(std::uint32_t rate);

    /// The whole boot exchange with the right replies, ending with the loader running at
    /// `secondRate` (ASSERTs each reply).
    void bootToLoader(std::uint32_t bootRate, std::uint32_t secondRate);
    /// Write frame and data phase; returns the status of the data phase ('1' or '2').
    std::uint8_t writeBlock(std::uint32_t address, const std::vector<std::uint8_t>& data);
    /// Read frame and data phase; the data (empty when refused).
    std::vector<std::uint8_t> readBlock(std::uint32_t address, std::uint8_t units);
    /// Sends a frame and returns its status (busy bytes skipped); 0 when none came.
    std::uint8_t command(const std::array<std::uint8_t, 8>& frame);

    /// The log lines written so far.
    std::vector<std::string> logLines() const;
    /// The log lines that start with `prefix`.
    std::vector<std::string> logLinesStartingWith(const std::string& prefix) const;
    std::vector<std::uint8_t> readFile(const std::string& path) const;

    TempFolder dir_;
    SimProcess sim_;
    PtyPort port_;
};

} // namespace zelvo::simtest
