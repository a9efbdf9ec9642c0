#pragma once
// The production record: one JSON line per board and run, appended to a file the user names, so
// that a production line knows what went into every board. docs/production-record.md describes
// the fields.
//
// A line is written with a single append when its board ends: a crash loses no earlier line, and
// two processes appending to the same file never interleave one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

/// One step of a board's run.
struct StepRecord {
    std::string step;   ///< the step's name: "auto", "read-compare", ... (the window: its button)
    std::string result; ///< "ok", "failed", "stopped" or "not-run"
    std::optional<int> id; ///< the message that decided it; none when no message came
};

/// One board's run.
struct BoardRecord {
    std::string time;    ///< UTC, ISO 8601 with milliseconds, when the board's run began
    std::string host;    ///< the machine's name
    std::string version; ///< the tool's version ("1.0.0.1")
    std::string tool;    ///< "zelvo-cli" or "zelvo"
    std::string chip;
    std::string clock;      ///< empty for a chip without clocks
    std::string port;       ///< as the user gave it ("COM2", "/dev/ttyUSB1")
    std::string device;     ///< the device opened
    std::string stableName; ///< a name that survives replugging; empty when the system has none
    std::string usbSerial;  ///< the adapter's USB serial number; empty when the system has none
    std::string writeFile;  ///< the write file's full path; empty when no step used one
    std::optional<std::uint64_t> writeFileSize;
    std::string writeFileSha256; ///< empty when the write file was not read
    std::string imageSha256;     ///< the image written or compared; empty when none was made
    std::vector<StepRecord> steps;
    double seconds = 0.0; ///< the board's whole run
    std::string result;   ///< "ok", "failed" or "stopped"
    std::optional<int>
        id; ///< the message that decided the result (the failing step's, or the last step's)
    std::string message; ///< that message's text as shown, first line
};

/// The record as one line of JSON, with its line end.
std::string recordLine(const BoardRecord& record);

/// Appends `line` to the file at `path` (made when missing) with one write, and flushes it to the
/// disk. Empty on success, otherwise the reason (the system's text).
std::string appendRecordLine(const std::string& path, const std::string& line);

} // namespace zelvo
