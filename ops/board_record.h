#pragma once
// The production record: one JSON line per board and run, appended to a file the user names, so
// that a production line knows what went into every board. docs/production-record.md describes
// the fields. Every line written now is of the second format ("record":2 first); a line without
// "record" is of the first, which lacked who ran it, where, on what lot, the board's label and
// serial number, the loader, the end time, the notices and the steps' messages.
//
// A line is written with a single append when its board ends: a crash loses no earlier line, and
// two processes appending to the same file never interleave one.

#include "common/json_line.h"
#include "messages/severity.h"
#include "ops/flash_session.h"
#include "ops/session_host.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

/// How a board's run, or one of its steps, ended.
enum class RecordResult { Ok, Failed, Stopped, NotRun };

/// The result as the record and the JSON events spell it: "ok", "failed", "stopped", "not-run".
std::string_view resultName(RecordResult result);

/// One step of a board's run.
struct StepRecord {
    std::string step; ///< the step's name: "auto", "read-compare", ... (the window: its button)
    RecordResult result = RecordResult::NotRun;
    std::optional<int> id; ///< the message that decided it; none when no message came
    /// That message's text as shown, first line (recordMessage); empty when no message came.
    std::string message{};
    /// Where the step went wrong, when its operation knew (the block being written, the first
    /// address that differed).
    std::optional<std::uint32_t> address{};
};

/// The record format that recordLine writes: the value of the line's first key, "record".
inline constexpr int kRecordFormat = 2;

/// One board's run.
struct BoardRecord {
    std::string time;         ///< UTC, ISO 8601 with milliseconds, when the board's run began
    std::string host;         ///< the machine's name
    std::string version;      ///< the tool's version ("1.0.0.1")
    std::string tool;         ///< "zelvo-cli" or "zelvo"
    std::string operatorName; ///< who ran it, as given (--operator); empty: not given
    std::string station;      ///< the station it ran at: as given, else the host name
    std::string lot;          ///< the production lot, as given (--lot); empty: not given
    std::string chip;
    std::string clock;      ///< empty for a chip without clocks
    std::string port;       ///< as the user gave it ("COM2", "/dev/ttyUSB1")
    std::string device;     ///< the device opened
    std::string stableName; ///< a name that survives replugging; empty when the system has none
    std::string usbSerial;  ///< the adapter's USB serial number; empty when the system has none
    /// What the board was programmed with, as the line reads it: as given (--label), else the
    /// text of the write file's S0 header, else the write file's name; empty without an image.
    std::string label;
    std::string serial; ///< the board's serial number; empty when it has none
    /// The loader file that the download read, and the SHA-256 of its content; both empty when
    /// no download ran.
    std::string loaderPath;
    std::string loaderSha256;
    /// The job file the run came from (zelvo-cli job FILE) and the SHA-256 of its content; both
    /// empty for a run without one.
    std::string jobPath;
    std::string jobSha256;
    std::string writeFile; ///< the write file's full path; empty when no step used one
    std::optional<std::uint64_t> writeFileSize;
    std::string writeFileSha256; ///< empty when the write file was not read
    /// The write file's format (formatName); empty when the write file was not read.
    std::string writeFileFormat;
    /// Where a raw binary write file was placed; nullopt for the other formats.
    std::optional<std::uint32_t> writeFileOffset;
    std::string imageSha256; ///< the image written or compared; empty when none was made
    /// A step read the flash back and compared it with the image (Verify, Read + Compare, or
    /// the read-back that ends a write).
    bool readBack = false;
    /// The write file's data that image left out (outside the flash); none when none was made.
    std::optional<std::vector<AddressSpan>> leftOut;
    std::vector<StepRecord> steps;
    /// UTC, ISO 8601 with milliseconds, when the board's run ended and its line was made.
    std::string end;
    double seconds = 0.0;                       ///< the board's whole run
    RecordResult result = RecordResult::Failed; ///< never NotRun
    /// The message that decided the result (the failing step's, or the last step's).
    std::optional<int> id;
    std::string message; ///< that message's text as shown, first line
    /// The step of that message (the failing or stopped step, else the last); empty when no
    /// step decided the run (a refusal before the first step).
    std::string step;
    /// That message's whole box as shown: every line, with the detail line; empty without one.
    std::string box;
    std::string detail; ///< the box's detail line; empty for none
    /// Where that step went wrong, when known: the block being written, the first address that
    /// differed.
    std::optional<std::uint32_t> address;
    /// The notes the run showed that stop nothing, in order: the data the image left out, a
    /// slow adapter, the converter's words, a step refused.
    std::vector<std::string> notices;
    /// Not part of the line: why it could not be appended to the record file; empty when it was
    /// (or no record file was asked for).
    std::string recordError;
};

/// The record as one line of JSON, with its line end, "record":2 its first key. Every key is there
/// on every line: an empty text and a missing number are null, and so are write_file when no
/// write file was used and loader when no download ran. `seconds` is written to the millisecond.
std::string recordLine(const BoardRecord& record);

/// Adds the key "left_out" to `line`: null when no image was made, else an array of
/// {"start":"FD0000H","end":"FD3FFFH"} (both addresses in the span), [] when nothing was left out.
JsonLine& leftOutField(JsonLine& line, const BoardRecord& record);

/// Appends `line` to the file at `path` (made when missing) with one write, and flushes it to the
/// disk. A file whose last line was cut short (a full disk, a crash) gets a line end before the
/// line, so that the fragment does not swallow it. Empty on success, otherwise the reason (the
/// system's text).
std::string appendRecordLine(const std::string& path, const std::string& line);

/// What can be seen before a run of the record file at `path`: empty when a line can be
/// appended to it, else the reason (a missing folder, a folder, a file that may not be written,
/// no right to make it). A missing file is made (empty), as the first append would make it. A
/// device or FIFO is left alone: what it takes shows at the append.
std::string recordFileProblem(const std::string& path);

// ---- Filling a record ---------------------------------------------------------------------
// For the front ends, so that the window's records and the command line's say the same things
// the same way. Each may be called from any thread.

/// This build's version as the record gives it: the four numbers, "1.0.0.1".
std::string recordVersion();

/// A record of a board's run that begins now: time, host, version and `tool` filled in.
BoardRecord beginRecord(std::string tool);

/// Fills port, device, stable name and USB serial number: `port` as the user gave it, `device`
/// the one opened; what the system's port list tells of the device, where it has it.
void describeRecordPort(BoardRecord& record, const std::string& port, const std::string& device);

/// Fills the write file and image fields from what an image preparation read and made, and the
/// label when none was given (imageLabel).
void describeRecordImage(BoardRecord& record, const PreparedImage& image);

/// The label of what `image` was made from: the text of the write file's S0 header, else the
/// write file's name without its folder.
std::string imageLabel(const PreparedImage& image);

/// The text of a report as a record keeps it: the first line of the message as its box shows it,
/// without the "ERROR !!" line before an error and the note that a fatal error ends the program
/// (" Compare OK !!", " No.014 Blankcheck error").
std::string recordMessage(int id, Severity severity, Outcome outcome, Language language);

/// A step judged by the reports it made (`reports` from index `from` on): "ok" when one of them
/// is a success and none is an error, a fatal error or an NG result, "failed" otherwise. Its id is
/// the deciding report's (decidingReport); none when it made no report.
StepRecord judgeStep(std::string step, const std::vector<SessionReport>& reports, std::size_t from);

} // namespace zelvo
