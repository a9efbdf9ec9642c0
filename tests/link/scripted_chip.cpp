#include "tests/link/scripted_chip.h"

namespace zelvo::test {
namespace {

constexpr std::uint8_t kOpWrite = 0x08;
constexpr std::uint8_t kOpRead = 0x28;

} // namespace

void ScriptedChip::attachToBootRom() {
    phase_ = Phase::Sync;
    port_.onWrite = [this](std::uint8_t b) { receive(b); };
}

void ScriptedChip::attachToLoader() {
    phase_ = Phase::Frame;
    port_.onWrite = [this](std::uint8_t b) { receive(b); };
}

void ScriptedChip::afterRead() {
    if (lateRead_ && port_.taken >= *lateRead_) {
        lateRead_.reset();
        clock_.advance(port_.readTimeout);
    }
}

Answer ScriptedChip::next(std::deque<Answer>& answers) {
    if (answers.empty()) {
        return answer('1');
    }
    Answer a = answers.front();
    answers.pop_front();
    return a;
}

void ScriptedChip::send(const Answer& a) {
    if (a.none) {
        return;
    }
    port_.silence(a.silentReads);
    for (int i = 0; i < a.busy; ++i) {
        port_.reply({'0'});
    }
    port_.reply({a.status});
    if (a.late) {
        // The status is the last event queued so far: the read that takes it is the late one,
        // however many events each read takes.
        lateRead_ = port_.taken + port_.pendingReplies();
    }
    port_.reply(a.stray);
}

void ScriptedChip::bootStepDone(BootStep step, Phase next) {
    bootSteps.push_back({port_.opens.size(), clock_.millis()});
    send(boot[step]);
    phase_ = next;
}

void ScriptedChip::receive(std::uint8_t byte) {
    switch (phase_) {
    case Phase::Detached:
        return;
    case Phase::Sync:
        bootStepDone(Sync, Phase::LoadHeader);
        return;
    case Phase::LoadHeader:
        loadFrame.push_back(byte);
        if (loadFrame.size() == 5) {
            // Data bytes, then the checksum.
            remaining_ = static_cast<std::size_t>((loadFrame[3] << 8) | loadFrame[4]) + 1;
            phase_ = Phase::LoadBody;
        }
        return;
    case Phase::LoadBody:
        loadFrame.push_back(byte);
        if (--remaining_ == 0) {
            bootStepDone(LoadFrame, Phase::SecondSync);
        }
        return;
    case Phase::SecondSync:
        buffer_.clear();
        bootStepDone(SecondSync, Phase::SwitchFrame);
        return;
    case Phase::SwitchFrame:
        buffer_.push_back(byte);
        if (buffer_.size() == 5) {
            buffer_.clear();
            bootStepDone(SwitchFrame, Phase::CheckByte);
        }
        return;
    case Phase::CheckByte:
        bootStepDone(CheckByte, Phase::Frame);
        return;
    case Phase::Frame:
    case Phase::WriteData:
        receiveInLoader(byte);
        return;
    }
}

void ScriptedChip::receiveInLoader(std::uint8_t byte) {
    if (phase_ == Phase::WriteData) {
        buffer_.push_back(byte);
        if (--remaining_ == 0) {
            writeBlocks.push_back(buffer_);
            buffer_.clear();
            trace += 'D';
            phase_ = Phase::Frame;
            send(next(writeDataAnswers));
        }
        return;
    }
    // No frame begins with 0x00: between frames it is a resynchronisation byte.
    if (buffer_.empty() && byte == 0x00) {
        ++resyncBytes;
        trace += 'R';
        if (answersResync) {
            port_.reply({'2'});
        }
        return;
    }
    buffer_.push_back(byte);
    if (buffer_.size() < 8) {
        return;
    }
    Frame frame{};
    std::copy(buffer_.begin(), buffer_.end(), frame.bytes.begin());
    frame.atMillis = clock_.millis();
    buffer_.clear();
    frames.push_back(frame);
    trace += 'F';
    if (onFrame) {
        onFrame(frame.bytes);
    }
    const Answer a = next(frameAnswers);
    send(a);
    if (a.none || a.status != '1') {
        return;
    }
    const std::size_t count = frame.bytes[6] * 256U;
    if (frame.bytes[0] == kOpWrite) {
        phase_ = Phase::WriteData;
        remaining_ = count;
    } else if (frame.bytes[0] == kOpRead) {
        const std::size_t sent = readDataLimit ? std::min(*readDataLimit, count) : count;
        for (std::size_t i = 0; i < sent; ++i) {
            if (readDataGapAt && i == *readDataGapAt) {
                port_.silence();
                continue;
            }
            const auto address = static_cast<std::uint32_t>(frame.address() + i);
            port_.reply({flash ? flash(address) : std::uint8_t{0xFF}});
        }
        if (sent == count) {
            send(next(readDataAnswers));
        }
    }
}

} // namespace zelvo::test
