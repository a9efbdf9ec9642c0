#include "chipdef/session_selection.h"

#include "platform/port_names.h"
#include "platform/text.h"

#include <utility>

namespace zelvo {
namespace {

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) {
        all += (all.empty() ? "" : ", ") + t;
    }
    return all;
}

/// Index of the Speed list entry that equals `clock` in any letter case, or -1.
int findClock(const std::vector<std::string>& speeds, const std::string& clock) {
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        if (equalsIgnoreCase(speeds[i], clock)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

SelectionRefusal refusal(SelectionProblem problem, std::string chipName,
                         std::vector<std::string> choices, std::string reason) {
    SelectionRefusal r;
    r.problem = problem;
    r.chipName = std::move(chipName);
    r.choices = std::move(choices);
    r.reason = std::move(reason);
    return r;
}

} // namespace

std::string clockFileText(const std::string& speedEntry) {
    return cutAtCharacter(speedEntry, kClockTextChars);
}

SessionSelection chipSelection(std::string chipDefPath, std::string chipName,
                               const ChipParams& chip, const std::vector<std::string>& speeds,
                               int clockIndex) {
    SessionSelection s;
    s.chipName = std::move(chipName);
    s.chip = chip;
    s.chipDefPath = std::move(chipDefPath);
    if (clockIndex >= 0 && clockIndex < static_cast<int>(speeds.size())) {
        s.clockIndex = clockIndex;
        s.clockText = clockFileText(speeds[static_cast<std::size_t>(clockIndex)]);
    }
    return s;
}

int comListNumber(const std::string& port) {
    // COMn with one digit: the list's entries, and no other spelling of them.
    const int number = port.size() == 4 ? comPortNumber(port) : 0;
    return number >= 1 && number <= kComListPorts ? number : 0;
}

std::variant<SessionSelection, SelectionRefusal> resolveSelection(const std::string& chipDefPath,
                                                                  const SelectionRequest& request) {
    const auto chips = readChipList(chipDefPath);
    if (!chips) {
        return refusal(SelectionProblem::UnreadableFile, {}, {}, "cannot read " + chipDefPath);
    }
    const int chipIndex = findChip(*chips, request.chip);
    if (chipIndex < 0) {
        std::vector<std::string> names;
        for (const ChipEntry& c : *chips) {
            names.push_back(c.name);
        }
        std::string reason = "no chip \"" + request.chip + "\" in " + chipDefPath +
                             " (chips: " + joined(names) + ")";
        return refusal(SelectionProblem::NoSuchChip, {}, std::move(names), std::move(reason));
    }
    const ChipEntry& chip = (*chips)[static_cast<std::size_t>(chipIndex)];
    int clockIndex = chip.speeds.empty() ? -1 : 0;
    if (!request.clock && chip.speeds.size() > 1) {
        // Which loader and line rate go with the board's crystal is not ours to guess.
        return refusal(SelectionProblem::ClockRequired, chip.name, chip.speeds,
                       "a clock is required for " + chip.name + " (clocks: " + joined(chip.speeds) +
                           ")");
    }
    if (request.clock) {
        clockIndex = findClock(chip.speeds, *request.clock);
        if (clockIndex < 0) {
            return refusal(SelectionProblem::NoSuchClock, chip.name, chip.speeds,
                           "no clock \"" + *request.clock + "\" for " + chip.name +
                               " (clocks: " + joined(chip.speeds) + ")");
        }
    }
    SessionSelection s =
        chipSelection(chipDefPath, chip.name, chip.params, chip.speeds, clockIndex);
    const int port = comListNumber(request.port);
    s.portNumber = port > 0 ? port : 1;
    s.writeFile = request.writeFile;
    s.binaryAddress = request.binaryAddress;
    s.lineSequences = request.lineSequences;
    return s;
}

} // namespace zelvo
