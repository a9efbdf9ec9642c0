#pragma once
// zelvo-cli report FILE: the summary of a production record (the lines that --record and the
// window append, docs/production-record.md): how many boards, how many passed, failed and were
// stopped, the failures by message, the boards by port or by the groups asked for (lot, station,
// operator, day), the serial numbers, and the lines that are no record; or the same as CSV.
//
// Every line is one board's run: a board programmed twice counts twice. The file is read line by
// line; what stays in memory is the counts of each group and port, the serial numbers seen (each
// once, with up to 20 of its line numbers) and those of the failed boards.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::cli {

/// What boards may be grouped by: the line's "lot", "station" (a first-format line's "host"),
/// "operator", or the UTC date of its "time".
enum class GroupKey { Lot, Station, Operator, Day };

/// The names --by takes, in the order the help lists them: "lot", "station", "operator", "day".
const std::vector<std::string>& groupKeyNames();
std::optional<GroupKey> groupKeyNamed(std::string_view name);

/// One board's line as the report reads it, from either format of the record (the first lacks
/// what the second added: those fields are empty). An empty text stands for null.
struct BoardLine {
    std::size_t line = 0; ///< its number in the file, from 1
    std::string time;     ///< when the run began
    std::string end;      ///< when it ended
    std::string station;  ///< "station", else "host"
    std::string operatorName;
    std::string lot;
    std::string serial;
    std::string label;
    std::string chip;
    std::string port;
    std::string result; ///< "ok", "failed" or "stopped"
    std::optional<int> id;
    std::string message;         ///< as the record has it, with its leading blank
    std::string writeFile;       ///< write_file.path
    std::string writeFileSha256; ///< write_file.sha256
    std::string seconds;         ///< the number as the line writes it
};

/// The board in `text`, line `number` of its file; nullopt when the line is no record: no JSON
/// object, or one that lacks a key of the first format or holds a value of the wrong type.
std::optional<BoardLine> readBoardLine(const std::string& text, std::size_t number);

/// The UTC date ("2026-12-21") of an ISO 8601 time with "Z" or an offset ("+09:00"); empty when
/// `time` is none of these.
std::string utcDay(std::string_view time);

struct RecordSummary {
    struct Failure {
        std::optional<int> id; ///< none for a board that failed without a message
        std::string message;   ///< the first message text that came with the id
        std::size_t boards = 0;
    };
    struct Count {
        std::size_t boards = 0;
        std::size_t passed = 0;
        std::size_t failed = 0;
        std::size_t stopped = 0;
        /// The earliest and the latest board's time; empty when no board had one.
        std::string firstTime;
        std::string lastTime;
    };
    struct Port : Count {
        std::string port; ///< as the record names it; empty when it names none
    };
    struct Group : Count {
        std::vector<std::string> values; ///< one per key of groupKeys; empty: the line had none
    };
    struct Serial {
        std::string serial;
        std::size_t boards = 0;         ///< the lines that gave it
        std::vector<std::size_t> lines; ///< the first of those lines' numbers
    };
    struct FailedSerial {
        std::string serial;
        std::size_t line = 0;
        std::optional<int> id;
        std::string message;
    };

    std::size_t boards = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t stopped = 0;
    /// The failed boards by message: most boards first, then by id.
    std::vector<Failure> failures;
    /// In the order each port first appears in the file (the order of a gang's ports).
    std::vector<Port> ports;
    /// What the boards were grouped by (--by), in order; none: no groups.
    std::vector<GroupKey> groupKeys;
    /// Ordered by their values, key by key; a missing value after every given one.
    std::vector<Group> groups;
    /// The serial numbers in the order each first appears; a serial with more than one board
    /// was given to more than one line.
    std::vector<Serial> serials;
    std::size_t boardsWithoutSerial = 0;
    /// The failed boards that had a serial number, in the order of the file.
    std::vector<FailedSerial> failedSerials;
    /// The earliest and the latest board's time; empty when there are no boards.
    std::string firstTime;
    std::string lastTime;
    /// The numbers (from 1) of the lines that are not records: a last line cut short by a crash,
    /// anything else that is no JSON object with every key of a record. Blank lines are skipped.
    std::vector<std::size_t> notRecords;
};

/// Reads the lines of a record, grouping the boards by `groupKeys`, and hands every board to
/// `eachBoard` (when given) as it is read. Lines that are no record are noted, never fatal.
RecordSummary summarizeRecord(std::istream& in, const std::vector<GroupKey>& groupKeys = {},
                              const std::function<void(const BoardLine&)>& eachBoard = {});

/// The summary as the report prints it: plain lines, the columns aligned; the table by port, or
/// by the groups when there are group keys; the serial numbers when a line had one.
std::string formatSummary(const std::string& path, const RecordSummary& summary);

/// "66.7%": the passed boards among those that passed or failed, to one decimal, rounded half
/// up but for 100.0% and 0.0%, which only all and none are; "-" when no board passed or failed.
std::string yieldText(std::size_t passed, std::size_t failed);

/// `text` as one field of CSV (RFC 4180): as it is, or in double quotes with its quotes doubled
/// when it holds a comma, a quote or a line end. A text that begins like a spreadsheet formula
/// (=, +, -, @, a tab or a CR, and more after it) gets a ' before it, so that it stays text.
std::string csvField(std::string_view text);
/// The groups as CSV: a header row of the keys' names, then boards, passed, failed, stopped,
/// yield_percent, first, last; one row per group. Every row ends with LF.
std::string groupsCsv(const RecordSummary& summary);
/// The header row of the CSV of every board, and a board's row; each ends with LF.
std::string boardCsvHeader();
std::string boardCsvRow(const BoardLine& board);

struct ReportOptions {
    std::vector<std::string> by; ///< --by, in order: names of groupKeyNames()
    bool csv = false;            ///< --csv
};

/// The report of the record at `path` on `out`: 0 when the file could be read (whatever its
/// lines are), 1 when it could not, with the reason on `err`, 2 for a key that is unknown or
/// given twice. With CSV, standard output holds the CSV alone: the lines that are no record and
/// the serial numbers given more than once are told on `err`.
int reportRecord(const std::string& path, const ReportOptions& options, std::FILE* out,
                 std::FILE* err);

} // namespace zelvo::cli
