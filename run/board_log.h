#pragma once
// One board's run as the production record keeps it: the steps as they end, and at the end the
// record line, appended to the record file when the user gave one.

#include "ops/board_record.h"
#include "ops/flash_session.h"
#include "ops/session_host.h"
#include "run/step.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

class BoardLog {
public:
    /// `base` holds what is known before the run (beginRecord's fields, chip, clock, port);
    /// the steps start as not run.
    BoardLog(BoardRecord base, const std::vector<Step>& steps);

    void stepBegins(std::size_t index) { running_ = index; }
    /// Step `index` ended, OK or not; `reports[from..]` are the reports it made, of which the
    /// deciding one (decidingReport) is kept for it, and `address` where it went wrong.
    void stepEnded(std::size_t index, bool ok, const std::vector<SessionReport>& reports,
                   std::size_t from, std::optional<std::uint32_t> address = std::nullopt);
    /// Step `index` ended with `result` (its deciding report kept), or was refused before its
    /// operation ran (none).
    void stepEnded(std::size_t index, const std::optional<OperationResult>& result);

    /// The end of the run. Its result is Ok when every step ended OK, else `result` (Failed or
    /// Stopped). Time, host and version are those of the log's beginning. A step still running
    /// ends as `result`, decided by `cutShortBy` (the fatal report that ended it, or none for a
    /// stop); the steps after it stay not run. A run that never got to its steps is decided by
    /// `cutShortBy` (the report that refused it). `image` is what the run programmed or compared
    /// with (none: not made). The message is the deciding report's text as the record keeps it
    /// (recordMessage), its box the whole composed text; the record names the step of that
    /// report and where it went wrong when the step's result knew (OperationResult::address).
    /// A fatal report after every step ended OK (`cutShortBy` with no step running) fails the
    /// run with that report, and no step decided it. Each step gets its deciding report's text
    /// and where it went wrong; the record's end is now.
    const BoardRecord& close(RecordResult result, const PreparedImage* image,
                             const std::optional<SessionReport>& cutShortBy, Language language);

    const BoardRecord& record() const { return record_; }
    /// Seconds since the log began.
    double seconds() const;

private:
    BoardRecord record_;
    /// The report that decided each step.
    std::vector<std::optional<SessionReport>> decided_;
    /// Where each step went wrong, when its operation knew.
    std::vector<std::optional<std::uint32_t>> addresses_;
    std::optional<std::size_t> running_;
    std::chrono::steady_clock::time_point start_;
};

/// Appends the record to `path`. Empty on success, otherwise the line that says why it failed
/// ("cannot append to the record file ...: reason"), for the front end to show.
std::string appendRecord(const std::string& path, const BoardRecord& record);

} // namespace zelvo
