#pragma once
// A chip on the far side of FakeSerialPort, driven by the bytes the host writes: first (when
// asked) the boot ROM's download exchange, then the loader's command frames with their data
// phases and resynchronisation bytes. Its answers are scripted per step; everything it received
// is recorded for the tests. It decodes frames with its own code, never the host's frame builder.

#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::test {

/// One answer of the chip: read time-outs and busy bytes first, then one status byte.
struct Answer {
    std::uint8_t status = '1';
    int silentReads = 0; ///< read time-outs (one each) before the first byte
    int busy = 0;        ///< Busy ("0") bytes before the status
    bool none = false;   ///< no answer at all: the line stays silent
    bool late = false;   ///< the status comes at the very end of its read (costs a time-out)
    /// Bytes right behind the status that nobody asked for (a doubled or late reply).
    std::vector<std::uint8_t> stray = {};
};

inline Answer answer(std::uint8_t status, int silentReads = 0) {
    return Answer{status, silentReads, 0, false, false};
}
inline Answer noAnswer() {
    return Answer{0, 0, 0, true, false};
}

class ScriptedChip {
public:
    ScriptedChip(FakeSerialPort& port, FakeClock& clock) : port_(port), clock_(clock) {}

    /// Starts listening as the boot ROM: the download comes first.
    void attachToBootRom();
    /// Starts listening as a running loader that waits for a frame.
    void attachToLoader();
    /// Must run after every read (the fixture calls it from the view's repaint): gives a late
    /// answer the read time-out it arrived at the end of.
    void afterRead();

    // ---- Boot ROM ------------------------------------------------------------------------------
    enum BootStep { Sync, LoadFrame, SecondSync, SwitchFrame, CheckByte };
    /// Answers of the five steps of the download, indexed by BootStep.
    std::array<Answer, 5> boot{answer(0x11), answer(0x01), answer(0x11), answer('1'), answer('1')};
    /// The load frame as received, from its leading 0x00 to the checksum.
    std::vector<std::uint8_t> loadFrame;
    /// Each boot step reached, seen when its last byte came.
    struct StepSeen {
        std::size_t opens;     ///< opens of the port so far
        std::int64_t atMillis; ///< the clock
    };
    std::vector<StepSeen> bootSteps;

    // ---- Loader --------------------------------------------------------------------------------
    std::deque<Answer> frameAnswers;     ///< one per frame, in turn; Done when empty
    std::deque<Answer> writeDataAnswers; ///< one per write data phase; Done when empty
    std::deque<Answer> readDataAnswers;  ///< one per read data phase; Done when empty
    /// Bytes a read data phase really sends before the line goes quiet; all when unset.
    std::optional<std::size_t> readDataLimit;
    /// A read data phase loses its byte at this offset: one read time-out passes in its place,
    /// and the phase goes on with the next byte (so the status comes one byte early).
    std::optional<std::size_t> readDataGapAt;
    /// The flash contents a read sends; 0xFF everywhere when unset.
    std::function<std::uint8_t(std::uint32_t address)> flash;
    /// A 0x00 while waiting for a frame is answered "2" at once; false: never answered.
    bool answersResync = true;
    /// Called for every complete frame, before it is answered.
    std::function<void(const std::array<std::uint8_t, 8>&)> onFrame;

    struct Frame {
        std::array<std::uint8_t, 8> bytes;
        std::int64_t atMillis; ///< clock when its last byte arrived
        std::uint32_t address() const {
            return bytes[1] | (static_cast<std::uint32_t>(bytes[2]) << 8) |
                   (static_cast<std::uint32_t>(bytes[3]) << 16);
        }
    };
    std::vector<Frame> frames;
    /// Data received in each write data phase.
    std::vector<std::vector<std::uint8_t>> writeBlocks;
    int resyncBytes = 0;
    /// F: a frame, D: a write data phase, R: a resync byte, in the order they arrived.
    std::string trace;

private:
    enum class Phase {
        Detached,
        Sync,
        LoadHeader,
        LoadBody,
        SecondSync,
        SwitchFrame,
        CheckByte,
        Frame,
        WriteData
    };
    void receive(std::uint8_t byte);
    void receiveInLoader(std::uint8_t byte);
    void bootStepDone(BootStep step, Phase next);
    void send(const Answer& a);
    static Answer next(std::deque<Answer>& answers);

    FakeSerialPort& port_;
    FakeClock& clock_;
    Phase phase_ = Phase::Detached;
    std::size_t remaining_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::optional<std::size_t> lateRead_; ///< the events taken once the late status is read
};

} // namespace zelvo::test
