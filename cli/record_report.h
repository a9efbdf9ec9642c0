#pragma once
// zelvo-cli report FILE: the summary of a production record (the lines that --record and the
// window append, docs/production-record.md): how many boards, how many passed, failed and were
// stopped, the failures by message, the boards by port, and the lines that are no record.

#include <cstddef>
#include <cstdio>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::cli {

struct RecordSummary {
    struct Failure {
        std::optional<int> id; ///< none for a board that failed without a message
        std::string message;   ///< the first message text that came with the id
        std::size_t boards = 0;
    };
    struct Port {
        std::string port; ///< as the record names it; empty when it names none
        std::size_t boards = 0;
        std::size_t passed = 0;
        std::size_t failed = 0;
        std::size_t stopped = 0;
    };

    std::size_t boards = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t stopped = 0;
    /// The failed boards by message: most boards first, then by id.
    std::vector<Failure> failures;
    /// In the order each port first appears in the file (the order of a gang's ports).
    std::vector<Port> ports;
    /// The earliest and the latest board's time; empty when there are no boards.
    std::string firstTime;
    std::string lastTime;
    /// The numbers (from 1) of the lines that are not records: a last line cut short by a crash,
    /// anything else that is no JSON object with every key of a record. Blank lines are skipped.
    std::vector<std::size_t> notRecords;
};

/// Reads the lines of a record. Lines that are no record are noted, never fatal.
RecordSummary summarizeRecord(std::istream& in);

/// The summary as the report prints it: plain lines, the columns aligned.
std::string formatSummary(const std::string& path, const RecordSummary& summary);

/// The report of the record at `path` on `out`: 0 when the file could be read (whatever its
/// lines are), 1 when it could not, with the reason on `err`.
int reportRecord(const std::string& path, std::FILE* out, std::FILE* err);

} // namespace zelvo::cli
