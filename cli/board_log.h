#pragma once
// One board's run as the production record keeps it: the steps as they end, and at the end the
// record line, appended to the record file when the user gave one.

#include "cli/step.h"
#include "ops/board_record.h"
#include "ops/flash_session.h"
#include "ops/session_host.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::cli {

/// The report that decided a step that ran over `reports[from..]`: for one that did not end OK
/// the first error, fatal error or NG result, otherwise the last success. None without reports.
std::optional<SessionReport> decidingReport(const std::vector<SessionReport>& reports,
                                            std::size_t from, bool ok);

class BoardLog {
public:
    /// `base` holds what is known before the run (chip, clock, port, device, the write file's
    /// path); the steps start as "not-run".
    BoardLog(BoardRecord base, const std::vector<Step>& steps);

    void stepBegins(std::size_t index) { running_ = index; }
    void stepEnded(std::size_t index, bool ok, const std::optional<SessionReport>& report);

    /// The end of the run. Its result is "ok" when every step ended OK, else `result` ("failed"
    /// or "stopped"). A step still running ends as `result`, decided by `cutShortBy` (the fatal
    /// report that ended it, or none for a stop); the steps after it stay "not-run". A run that
    /// never got to its steps is decided by `cutShortBy` (the report that refused it). `image`
    /// is what the run programmed or compared with (none: not made). The message is the
    /// deciding report's catalogue text in `language` with its result ("OK !!").
    const BoardRecord& close(const std::string& result, const PreparedImage* image,
                             const std::optional<SessionReport>& cutShortBy, Language language);

    const BoardRecord& record() const { return record_; }
    /// Seconds since the log began.
    double seconds() const;

private:
    BoardRecord record_;
    /// The report that decided each step.
    std::vector<std::optional<SessionReport>> decided_;
    std::optional<std::size_t> running_;
    std::chrono::steady_clock::time_point start_;
};

/// Appends the record to `path`; on failure says so on standard error and gives false.
bool appendRecord(const std::string& path, const BoardRecord& record);

} // namespace zelvo::cli
