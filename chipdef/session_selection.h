#pragma once
// The selection of chip, clock and port an operation works on, and how a chip definition file
// and the names a user gives (a chip, a clock, a port) become one. The window makes its
// selection from its lists' entries, the command line from its options; both through
// chipSelection, so that the same chip and clock select the same thing in either.

#include "chipdef/chip_list.h"
#include "chipdef/chip_params.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelvo {

/// What an operation works on, taken from the front end when it starts.
struct SessionSelection {
    /// The chip's section name as the CPU list shows it; empty when none is selected.
    std::string chipName;
    ChipParams chip;
    /// The chip definition the chip comes from (Baud, Baud2, DownloadFile are read there).
    std::string chipDefPath;
    /// The selected entry of the chip's Clock list; -1 when none is selected.
    int clockIndex = -1;
    /// That entry's text as the loader's file name takes it; empty when none.
    std::string clockText;
    /// The COM list index + 1.
    int portNumber = 1;
    /// The Write File; a relative path is taken relative to the program directory.
    std::string writeFile;
    /// Where the first byte of a raw binary Write File goes (zelvo-cli --offset); nullopt: the
    /// file's format is told by its content.
    std::optional<std::uint32_t> binaryAddress;
    /// The chip's BootSequence and RunSequence drive DTR and RTS; false (zelvo-cli --no-reset):
    /// the keys are not read, and the download is what it is for a chip without them.
    bool lineSequences = true;

    friend bool operator==(const SessionSelection&, const SessionSelection&) = default;
};

/// The most characters of a Speed list entry that the loader's file name takes.
inline constexpr std::size_t kClockTextChars = 15;

/// The entries of the window's COM list: COM1 to COM4.
inline constexpr int kComListPorts = 4;

/// A Speed list entry as the selection's clockText takes it: cut to kClockTextChars.
std::string clockFileText(const std::string& speedEntry);

/// The CPU list entry `chipName` with parameters `chip`, read from `chipDefPath`, and entry
/// `clockIndex` of its Speed list `speeds` (none when the index is outside the list), on COM
/// list entry 1, without a write file, the line sequences driven.
SessionSelection chipSelection(std::string chipDefPath, std::string chipName,
                               const ChipParams& chip, const std::vector<std::string>& speeds,
                               int clockIndex);

/// The COM list number (1 to kComListPorts) that `port` selects when it is one of the list's
/// entries ("COM1" to "COM4", any letter case); 0 for anything else (a device path, COM5).
int comListNumber(const std::string& port);

/// What the user names, as the command line takes it.
struct SelectionRequest {
    std::string chip; ///< a CPU list text, in any letter case
    /// A Speed list entry of the chip, in any letter case; none: the chip's only clock, or none
    /// for a chip without clocks.
    std::optional<std::string> clock;
    /// COM1 to COM4 select that COM list entry; anything else (a device path) leaves the first
    /// selected, and the session's port namer gives the device.
    std::string port;
    std::string writeFile; ///< empty: none
    /// The Write File is raw binary, its first byte at this address.
    std::optional<std::uint32_t> binaryAddress;
    bool lineSequences = true;
};

/// Why a request selects nothing.
enum class SelectionProblem {
    UnreadableFile, ///< the chip definition file cannot be read (see readChipList)
    NoSuchChip,     ///< no CPU list entry of that name
    ClockRequired,  ///< the chip has several clocks and the request names none
    NoSuchClock,    ///< the chip has no clock of that name (or none at all)
};

struct SelectionRefusal {
    SelectionProblem problem = SelectionProblem::UnreadableFile;
    /// The chip as the CPU list names it (ClockRequired, NoSuchClock); empty otherwise.
    std::string chipName;
    /// What there is to choose from: the CPU list (NoSuchChip) or the chip's Speed list
    /// (ClockRequired, NoSuchClock), in order; empty otherwise.
    std::vector<std::string> choices;
    /// The reason in one line: "cannot read PATH", "no chip \"X\" in PATH (chips: A, B)",
    /// "a clock is required for A (clocks: 4MHz, 8MHz)", "no clock \"X\" for A (clocks: ...)".
    std::string reason;
};

/// The selection `request` makes of the chip definition file at `chipDefPath`, read once: the
/// chip and its clock matched in any letter case, each as the window's lists show it, or why
/// there is none.
std::variant<SessionSelection, SelectionRefusal> resolveSelection(const std::string& chipDefPath,
                                                                  const SelectionRequest& request);

} // namespace zelvo
