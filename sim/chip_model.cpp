#include "sim/chip_model.h"

#include <algorithm>
#include <string>

namespace zelvo::sim {
namespace {

constexpr std::uint8_t kSync = 0x18;
constexpr std::uint8_t kSyncReply = 0x11;
constexpr std::uint8_t kLoadOk = 0x01;
constexpr std::uint8_t kLoadBadSum = 0x02;
constexpr std::uint8_t kLoadWrongLoader = 0x03;
constexpr std::uint8_t kSwitchStart = 0x40;
constexpr std::uint8_t kSwitchBad = 0x02;
constexpr std::uint8_t kCheck = 0xE8;

// The status bytes are ASCII digits. kBusy goes ahead of a final status and is not one itself.
constexpr std::uint8_t kBusy = '0';
constexpr std::uint8_t kDone = '1';
constexpr std::uint8_t kRefused = '2';
constexpr std::uint8_t kNotBlank = '4';

constexpr std::uint8_t kOpWrite = 0x08;
constexpr std::uint8_t kOpRead = 0x28;
constexpr std::uint8_t kOpErase = 0x38;
constexpr std::uint8_t kOpBlank = 0x48;

constexpr std::size_t kCommandFrameSize = 8;
constexpr std::size_t kSwitchFrameSize = 5;
constexpr std::size_t kLoadHeaderSize = 5;
// Command frames count lengths in this unit and carry no low address byte, so each transfer starts
// on a multiple of 256.
constexpr std::size_t kUnit = 256;
constexpr int kEraseBusyBytes = 3;
constexpr int kBlankBusyBytes = 1;

// All unknown opcodes share the kind Other, and so one running index in the log and the fault
// plan.
FrameKind kindOfOpcode(std::uint8_t opcode) {
    switch (opcode) {
    case kOpWrite:
        return FrameKind::Write;
    case kOpRead:
        return FrameKind::Read;
    case kOpErase:
        return FrameKind::Erase;
    case kOpBlank:
        return FrameKind::Blank;
    default:
        return FrameKind::Other;
    }
}

std::string rateText(std::uint32_t rate) {
    return std::to_string(rate);
}

} // namespace

ChipModel::ChipModel(const ChipProfile& chip, ChipSettings settings, const FaultPlan& faults,
                     FlashMemory& flash, FrameLog& log, ReplySink& line)
    : chip_(chip), settings_(std::move(settings)), faults_(faults), flash_(flash), log_(log),
      line_(line) {}

// A forced clock narrows the boot rates to its own entry; its value must be a valid index into
// bootRates.
bool ChipModel::isBootRate(std::uint32_t rate) const {
    if (settings_.forcedClock) {
        return rate == chip_.bootRates[*settings_.forcedClock];
    }
    return std::find(chip_.bootRates.begin(), chip_.bootRates.end(), rate) != chip_.bootRates.end();
}

// Loader stages are reached only after a sync has set clock_, and each place that clears it also
// goes back to BootSync, so the dereference holds. bootRates and secondRates are parallel: one
// index serves both.
bool ChipModel::listensAt(std::uint32_t rate) const {
    if (inLoader()) {
        return rate == chip_.secondRates[*clock_];
    }
    if (clock_) {
        return rate == chip_.bootRates[*clock_];
    }
    return isBootRate(rate);
}

// With anyRate the real line rate is replaced by the one the chip expects now, so listensAt()
// accepts the byte. Before the first sync that is the forced entry, or entry 0 without one.
std::uint32_t ChipModel::heardRate(std::uint32_t rate) const {
    if (!settings_.anyRate) {
        return rate;
    }
    if (inLoader()) {
        return chip_.secondRates[*clock_];
    }
    return chip_.bootRates[clock_.value_or(settings_.forcedClock.value_or(0))];
}

// A repeated frame takes a new index, and the reset in receive() leaves the counts alone, so an
// index names one frame of its kind over the model's whole life.
std::uint64_t ChipModel::nextIndex(FrameKind kind) {
    return counts_[static_cast<std::size_t>(kind)]++;
}

// The first byte already counts towards `expected`; 0 means the size is not known yet.
void ChipModel::startPartial(Partial what, std::uint8_t byte, std::size_t expected) {
    partial_ = what;
    buffer_.assign(1, byte);
    expected_ = expected;
}

void ChipModel::clearPartial() {
    rxGarbles_.clear();
    partial_ = Partial::None;
    buffer_.clear();
    expected_ = 0;
    if (stage_ == Stage::LoaderData) {
        stage_ = Stage::LoaderFrame;
    }
}

void ChipModel::dropStalledPartial(TimePoint at) {
    // A gap of exactly stallLimit already counts as a stall.
    if (partial_ == Partial::None || at - lastActivity_ < settings_.stallLimit) {
        return;
    }
    // Indexed by the value of Partial, so the order must follow that enum.
    static constexpr const char* kWhat[] = {"none", "load", "switch", "frame", "write-data"};
    log_.event("stall", kWhat[static_cast<std::size_t>(partial_)], buffer_);
    clearPartial();
}

void ChipModel::receive(std::uint8_t byte, std::uint32_t lineRate, TimePoint at) {
    const std::uint32_t rate = heardRate(lineRate);
    if (!listensAt(rate)) {
        if (!(settings_.autoReset && inLoader() && byte == kSync && isBootRate(rate))) {
            log_.event("drop", rateText(rate), {&byte, 1});
            return;
        }
        log_.event("reset", rateText(rate));
        clearPartial();
        stage_ = Stage::BootSync;
        clock_.reset();
    }
    dropStalledPartial(at);
    lastActivity_ = at;
    if (inLoader() && stage_ == Stage::LoaderData && !rxGarbles_.empty()) {
        // The chip may finish the block part-way: what is left over starts a frame.
        for (const std::uint8_t received : garbleRx(byte)) {
            loader(received);
        }
    } else if (inLoader()) {
        loader(byte);
    } else {
        boot(byte, rate);
    }
    lastActivity_ = std::max(lastActivity_, line_.lineFreeAt());
}

// An unexpected byte is only logged: it gets no answer and leaves the stage as it is.
void ChipModel::noise(std::uint8_t byte, std::uint32_t rate) {
    log_.event("noise", rateText(rate), {&byte, 1});
}

// ---------------------------------------------------------------------------------------------
// Boot ROM

void ChipModel::boot(std::uint8_t byte, std::uint32_t rate) {
    if (partial_ == Partial::LoadFrame) {
        buffer_.push_back(byte);
        // Bytes 3 and 4 hold the data length, high byte first; one checksum byte follows the data.
        // With 0x01 0x00 there are 256 data bytes and the frame is 5 + 256 + 1 = 262 bytes. Until
        // then expected_ is 0, which the size never equals.
        if (buffer_.size() == kLoadHeaderSize) {
            expected_ = kLoadHeaderSize + ((std::size_t{buffer_[3]} << 8) | buffer_[4]) + 1;
        }
        if (buffer_.size() == expected_) {
            loadFrameDone();
        }
        return;
    }
    if (partial_ == Partial::SwitchFrame) {
        buffer_.push_back(byte);
        if (buffer_.size() == expected_) {
            switchFrameDone();
        }
        return;
    }
    switch (stage_) {
    case Stage::BootSync:
        if (byte == kSync) {
            sync(FrameKind::Sync, rate);
            return;
        }
        break;
    case Stage::BootLoad:
    case Stage::BootSync2:
        // Also taken in BootSync2, so the host can send the load again after one that was
        // accepted.
        if (byte == 0x00) {
            // The total size is known once the header is in.
            startPartial(Partial::LoadFrame, byte, 0);
            return;
        }
        if (byte == kSync) {
            sync(stage_ == Stage::BootLoad ? FrameKind::Sync : FrameKind::Sync2, rate);
            return;
        }
        break;
    case Stage::BootSwitch:
        if (byte == kSwitchStart) {
            startPartial(Partial::SwitchFrame, byte, kSwitchFrameSize);
            return;
        }
        if (byte == kSync) {
            sync(FrameKind::Sync2, rate);
            return;
        }
        break;
    default:
        break;
    }
    noise(byte, rate);
}

void ChipModel::sync(FrameKind kind, std::uint32_t rate) {
    const std::uint8_t received = kSync;
    const std::uint64_t index = nextIndex(kind);
    log_.frame("rx", kind, index, {&received, 1});
    // A sync repeated in BootLoad is answered again but keeps the clock already chosen.
    const bool first = kind == FrameKind::Sync && stage_ == Stage::BootSync;
    if (first) {
        // The rate the host used picks the clock entry, unless --clock fixed it; the reply then
        // goes out at that rate.
        if (settings_.forcedClock) {
            clock_ = settings_.forcedClock;
        } else {
            // The search finds an entry: while no clock is set, receive() lets only boot rates
            // through.
            const auto at = std::find(chip_.bootRates.begin(), chip_.bootRates.end(), rate);
            clock_ = static_cast<std::size_t>(at - chip_.bootRates.begin());
        }
    }
    const std::uint8_t status = answer(kind, index, kSyncReply, 0, faults_.silent(kind, index));
    const bool ok = status == kSyncReply;
    if (kind == FrameKind::Sync) {
        stage_ = ok ? Stage::BootLoad : Stage::BootSync;
        if (!ok) {
            clock_.reset();
        } else if (first) {
            const std::size_t c = *clock_;
            // An entry without a name in chip_.clocks is logged by its index, such as "#3".
            log_.event("clock",
                       (c < chip_.clocks.size() ? chip_.clocks[c] : "#" + std::to_string(c)) + " " +
                           rateText(chip_.bootRates[c]) + " " + rateText(chip_.secondRates[c]));
        }
    } else {
        stage_ = ok ? Stage::BootSwitch : Stage::BootSync2;
    }
}

void ChipModel::loadFrameDone() {
    const std::uint64_t index = nextIndex(FrameKind::Load);
    log_.frame("rx", FrameKind::Load, index, buffer_);
    unsigned sum = 0;
    // The sum leaves out the leading 0x00 and the checksum itself, and is compared modulo 256. For
    // 00 10 20 00 02 05 06 3D, the bytes 10 to 06 add up to 3D.
    for (std::size_t i = 1; i + 1 < buffer_.size(); ++i) {
        sum += buffer_[i];
    }
    std::uint8_t normal = (sum & 0xFFu) == buffer_.back() ? kLoadOk : kLoadBadSum;
    if (normal == kLoadOk && settings_.expectedLoader) {
        const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(kLoadHeaderSize);
        const auto last = buffer_.end() - 1;
        // The four-iterator form also compares lengths, so a loader that is merely a prefix of the
        // expected one is refused.
        if (!std::equal(first, last, settings_.expectedLoader->begin(),
                        settings_.expectedLoader->end())) {
            normal = kLoadWrongLoader;
        }
    }
    clearPartial();
    const std::uint8_t status =
        answer(FrameKind::Load, index, normal, 0, faults_.silent(FrameKind::Load, index));
    stage_ = status == kLoadOk ? Stage::BootSync2 : Stage::BootLoad;
}

void ChipModel::switchFrameDone() {
    const std::uint64_t index = nextIndex(FrameKind::Switch);
    log_.frame("rx", FrameKind::Switch, index, buffer_);
    const bool ok =
        std::all_of(buffer_.begin() + 1, buffer_.end(), [](std::uint8_t b) { return b == 0x00; });
    clearPartial();
    const std::uint8_t status = answer(FrameKind::Switch, index, ok ? kDone : kSwitchBad, 0,
                                       faults_.silent(FrameKind::Switch, index));
    // Any other status leaves the chip in BootSwitch, where the host may send the frame or a sync
    // again.
    if (status == kDone) {
        stage_ = Stage::LoaderCheck;
    }
}

// ---------------------------------------------------------------------------------------------
// Loader

void ChipModel::loader(std::uint8_t byte) {
    if (stage_ == Stage::LoaderCheck) {
        if (byte != kCheck) {
            noise(byte, chip_.secondRates[*clock_]);
            return;
        }
        const std::uint64_t index = nextIndex(FrameKind::Check);
        log_.frame("rx", FrameKind::Check, index, {&byte, 1});
        if (answer(FrameKind::Check, index, kDone, 0, faults_.silent(FrameKind::Check, index)) ==
            kDone) {
            stage_ = Stage::LoaderFrame;
        }
        return;
    }
    // Must come before the command handling: data may hold any value, including 0x00 and the
    // opcodes, and would otherwise be cut into 8-byte commands.
    if (stage_ == Stage::LoaderData) {
        buffer_.push_back(byte);
        if (buffer_.size() == expected_) {
            writeDataDone();
        }
        return;
    }
    if (partial_ == Partial::None) {
        // Only a 0x00 between frames counts as a resync; inside a frame it is collected like any
        // byte. A host that lost its place can therefore send zeros: at most seven complete the
        // open command, and the next ones are each answered.
        if (byte == 0x00) {
            const std::uint64_t index = nextIndex(FrameKind::Resync);
            log_.frame("rx", FrameKind::Resync, index, {&byte, 1});
            // Exactly one byte per 0x00: the host reads one after each.
            answer(FrameKind::Resync, index, kRefused, 0, faults_.silent(FrameKind::Resync, index));
            return;
        }
        startPartial(Partial::CommandFrame, byte, kCommandFrameSize);
        return;
    }
    buffer_.push_back(byte);
    if (buffer_.size() == kCommandFrameSize) {
        commandFrameDone();
    }
}

void ChipModel::commandFrameDone() {
    const std::array<std::uint8_t, kCommandFrameSize> f = [this] {
        std::array<std::uint8_t, kCommandFrameSize> copy{};
        std::copy(buffer_.begin(), buffer_.end(), copy.begin());
        return copy;
    }();
    clearPartial();
    const FrameKind kind = kindOfOpcode(f[0]);
    const std::uint64_t index = nextIndex(kind);
    log_.frame("rx", kind, index, f);

    const std::uint8_t bank = f[3];
    const std::uint32_t address = (std::uint32_t{bank} << 16) | (std::uint32_t{f[2]} << 8);
    const std::size_t units = f[6];
    const std::size_t length = units * kUnit;
    const std::uint8_t flag = kind == FrameKind::Blank ? 0x01 : (bank == 0xFF ? 0x01 : 0x00);

    bool valid =
        kind != FrameKind::Other && f[1] == 0x00 && f[4] == 0x00 && f[5] == 0x00 && f[7] == flag;
    switch (kind) {
    case FrameKind::Write:
        valid = valid && units == 2 && flash_.holds(address, length);
        break;
    case FrameKind::Read:
        valid = valid && (units == 2 || units == 4 || units == 8) && flash_.holds(address, length);
        break;
    case FrameKind::Erase:
    case FrameKind::Blank:
        // No byte is addressed; the bank must still be one the chip has.
        valid = valid && units == 0 && flash_.bankHasBytes(bank);
        break;
    default:
        break;
    }

    const int busy = faults_.busy();
    const bool mute = faults_.silent(kind, index);
    if (!valid) {
        answer(kind, index, kRefused, busy, mute);
        return;
    }
    switch (kind) {
    case FrameKind::Erase:
        flash_.erase();
        answer(kind, index, kDone, kEraseBusyBytes + busy, mute);
        break;
    case FrameKind::Blank:
        answer(kind, index, flash_.isBlank() ? kDone : kNotBlank, kBlankBusyBytes + busy, mute);
        break;
    case FrameKind::Write:
        if (answer(kind, index, kDone, busy, mute) == kDone) {
            stage_ = Stage::LoaderData;
            partial_ = Partial::WriteData;
            buffer_.clear();
            buffer_.reserve(length);
            expected_ = length;
            writeAddress_ = address;
            startRxGarbles();
        }
        break;
    case FrameKind::Read:
        if (answer(kind, index, kDone, busy, mute) == kDone) {
            sendReadData(index, address, length, mute);
        }
        break;
    default:
        break;
    }
}

void ChipModel::writeDataDone() {
    const std::uint64_t index = nextIndex(FrameKind::WriteData);
    log_.frame("rx", FrameKind::WriteData, index, buffer_);
    // Programming needs buffer_ intact, so it comes before clearPartial().
    const bool verified = flash_.program(writeAddress_, buffer_);
    clearPartial();
    answer(FrameKind::WriteData, index, verified ? kDone : kRefused, faults_.busy(),
           faults_.silent(FrameKind::WriteData, index));
}

void ChipModel::sendReadData(std::uint64_t readIndex, std::uint32_t address, std::size_t count,
                             bool mute) {
    const std::uint64_t index = nextIndex(FrameKind::ReadData);
    std::vector<std::uint8_t> data = flash_.read(address, count);
    mute = mute || faults_.silent(FrameKind::ReadData, index);
    if (const auto cut = faults_.shortRead(readIndex, index)) {
        // The chip stops sending part-way: no more data, no status.
        data.resize(std::min(*cut, data.size()));
        log_.frame(mute ? "mute" : "tx", FrameKind::ReadData, index, data);
        if (!mute) {
            sendToHost(FrameKind::ReadData, index, data, data.size(), Duration{0});
        }
        return;
    }
    answer(FrameKind::ReadData, index, kDone, faults_.busy(), mute, data);
}

std::uint8_t ChipModel::answer(FrameKind kind, std::uint64_t index, std::uint8_t normal,
                               int busyBytes, bool mute, std::span<const std::uint8_t> lead) {
    const std::uint8_t status = faults_.answer(kind, index).value_or(normal);
    std::vector<std::uint8_t> bytes(lead.begin(), lead.end());
    bytes.insert(bytes.end(), static_cast<std::size_t>(std::max(busyBytes, 0)), kBusy);
    bytes.push_back(status);
    log_.frame(mute ? "mute" : "tx", kind, index, bytes);
    const Duration pause = settings_.latency + faults_.delay(kind, index);
    if (!mute) {
        sendToHost(kind, index, bytes, bytes.size() - 1, pause);
    }
    // Stray bytes go out right behind the status, or when it would have gone.
    const std::vector<std::uint8_t> stray = faults_.stray(kind, index);
    if (!stray.empty()) {
        log_.frame("stray", kind, index, stray);
        line_.send(stray, mute ? pause : Duration{0});
    }
    return status;
}

// ---------------------------------------------------------------------------------------------
// Garbles

namespace {

std::string_view actionName(GarbleAction action) {
    switch (action) {
    case GarbleAction::Drop:
        return "drop";
    case GarbleAction::Flip:
        return "flip";
    case GarbleAction::Insert:
        return "insert";
    }
    return "?";
}

/// "DIR KIND INDEX ACTION@PLACE" of a garble's log line.
std::string garbleText(std::string_view direction, FrameKind kind, std::uint64_t index,
                       GarbleAction action, const std::string& place) {
    std::string text(direction);
    text += ' ';
    text += frameKindName(kind);
    text += ' ';
    text += std::to_string(index);
    text += ' ';
    text += actionName(action);
    text += '@';
    text += place;
    return text;
}

} // namespace

void ChipModel::sendToHost(FrameKind kind, std::uint64_t index,
                           const std::vector<std::uint8_t>& bytes, std::size_t pauseAt,
                           Duration pause) {
    // Each byte with the quiet time before it. The pause belongs to the status: it stays in front
    // of it when the status is flipped or has bytes put before it, and a dropped byte's pause goes
    // to the byte after it, or, after the last, to whatever the line carries next.
    struct OnLine {
        std::uint8_t byte;
        Duration pause;
    };
    std::vector<OnLine> line;
    line.reserve(bytes.size() + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        line.push_back({bytes[i], i == pauseAt ? pause : Duration{0}});
    }
    Duration trailing = pauseAt >= bytes.size() ? pause : Duration{0};

    for (const GarbleRule& rule : faults_.garbles(kind, index)) {
        const std::size_t size = line.size();
        const bool insert = rule.action == GarbleAction::Insert;
        const std::size_t place = rule.place.value_or(insert || size == 0 ? size : size - 1);
        const std::string text = garbleText("tx", kind, index, rule.action, std::to_string(place));
        if (insert ? place > size : place >= size) {
            log_.event("garble", text + " missed");
            continue;
        }
        const auto at = line.begin() + static_cast<std::ptrdiff_t>(place);
        switch (rule.action) {
        case GarbleAction::Drop: {
            const OnLine lost = *at;
            log_.event("garble", text, {&lost.byte, 1});
            line.erase(at);
            if (place < line.size()) {
                line[place].pause += lost.pause;
            } else {
                trailing += lost.pause;
            }
            break;
        }
        case GarbleAction::Flip: {
            const std::array<std::uint8_t, 2> change{
                at->byte, static_cast<std::uint8_t>(at->byte ^ rule.value)};
            log_.event("garble", text, change);
            at->byte = change[1];
            break;
        }
        case GarbleAction::Insert:
            log_.event("garble", text, {&rule.value, 1});
            if (place == size) {
                line.push_back({rule.value, trailing});
                trailing = Duration{0};
            } else {
                line.insert(at, {rule.value, Duration{0}});
            }
            break;
        }
    }

    // In runs that start at each pause.
    std::vector<std::uint8_t> run;
    Duration runPause{0};
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || (i > 0 && line[i].pause != Duration{0})) {
            if (!run.empty()) {
                line_.send(run, runPause);
            }
            if (i == line.size()) {
                break;
            }
            run.clear();
        }
        if (run.empty()) {
            runPause = line[i].pause;
        }
        run.push_back(line[i].byte);
    }
    if (trailing != Duration{0}) {
        // Nothing left to carry the pause: what comes next (stray bytes) still waits for it.
        line_.send({}, trailing);
    }
}

void ChipModel::startRxGarbles() {
    rxGarbles_.clear();
    const std::vector<GarbleRule>& rules = faults_.garblesRx();
    rxSpent_.resize(rules.size(), false);
    const std::uint64_t index = counts_[static_cast<std::size_t>(FrameKind::WriteData)];
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!rxSpent_[i] && rules[i].frame.names(FrameKind::WriteData, index)) {
            rxGarbles_.push_back({i, 0});
        }
    }
}

std::vector<std::uint8_t> ChipModel::garbleRx(std::uint8_t byte) {
    // The index this data phase gets once it is complete.
    const std::uint64_t index = counts_[static_cast<std::size_t>(FrameKind::WriteData)];
    std::vector<std::uint8_t> stream{byte};
    std::vector<std::uint8_t> out;
    for (RxGarble& garble : rxGarbles_) {
        const GarbleRule& rule = faults_.garblesRx()[garble.rule];
        const bool insert = rule.action == GarbleAction::Insert;
        const std::size_t place = rule.place.value_or(insert ? kWriteDataSize : kWriteDataSize - 1);
        const std::string text =
            garbleText("rx", FrameKind::WriteData, index, rule.action, std::to_string(place));
        out.clear();
        for (const std::uint8_t b : stream) {
            const std::size_t k = garble.seen++;
            bool fired = false;
            switch (rule.action) {
            case GarbleAction::Drop:
                fired = k == place;
                if (fired) {
                    log_.event("garble", text, {&b, 1});
                } else {
                    out.push_back(b);
                }
                break;
            case GarbleAction::Flip: {
                fired = k == place;
                const auto changed = static_cast<std::uint8_t>(fired ? b ^ rule.value : b);
                if (fired) {
                    const std::array<std::uint8_t, 2> change{b, changed};
                    log_.event("garble", text, change);
                }
                out.push_back(changed);
                break;
            }
            case GarbleAction::Insert:
                // Before the first byte; for a later place right behind the byte before it, so
                // that an insert after the last byte comes with that byte.
                if (place == 0 && k == 0) {
                    fired = true;
                    out.push_back(rule.value);
                }
                out.push_back(b);
                if (place > 0 && k + 1 == place) {
                    fired = true;
                    out.push_back(rule.value);
                }
                if (fired) {
                    log_.event("garble", text, {&rule.value, 1});
                }
                break;
            }
            if (fired && rule.frame.index) {
                rxSpent_[garble.rule] = true;
            }
        }
        stream.swap(out);
    }
    return stream;
}

} // namespace zelvo::sim
