#include "cli/board_log.h"

#include "messages/catalogue.h"

#include <cstdio>

namespace zelvo::cli {

std::optional<SessionReport> decidingReport(const std::vector<SessionReport>& reports,
                                            std::size_t from, bool ok) {
    std::optional<SessionReport> decided;
    for (std::size_t i = from; i < reports.size(); ++i) {
        const SessionReport& report = reports[i];
        const bool bad = report.severity != Severity::Info || report.outcome == Outcome::Ng;
        if (!ok && bad) {
            return report;
        }
        if (ok && report.isSuccess()) {
            decided = report;
        }
    }
    if (!decided && !ok && from < reports.size()) {
        decided = reports.back();
    }
    return decided;
}

BoardLog::BoardLog(BoardRecord base, const std::vector<Step>& steps)
    : record_(std::move(base)), start_(std::chrono::steady_clock::now()) {
    for (const Step& step : steps) {
        record_.steps.push_back(StepRecord{step.name, "not-run", std::nullopt});
    }
    decided_.resize(steps.size());
}

void BoardLog::stepEnded(std::size_t index, bool ok, const std::optional<SessionReport>& report) {
    running_.reset();
    if (index < record_.steps.size()) {
        record_.steps[index].result = ok ? "ok" : "failed";
        record_.steps[index].id = report ? std::optional<int>(report->id) : std::nullopt;
        decided_[index] = report;
    }
}

double BoardLog::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

const BoardRecord& BoardLog::close(const std::string& result, const PreparedImage* image,
                                   const std::optional<SessionReport>& cutShortBy,
                                   Language language) {
    std::vector<StepRecord>& steps = record_.steps;
    if (running_ && *running_ < steps.size()) {
        steps[*running_].result = result;
        steps[*running_].id = cutShortBy ? std::optional<int>(cutShortBy->id) : std::nullopt;
        decided_[*running_] = cutShortBy;
        running_.reset();
    }
    // The step that ended the run decides it; a run without one either ended OK (its last step
    // decides) or never got to its steps (the report that stopped it before).
    bool allOk = !steps.empty();
    std::optional<SessionReport> decisive = cutShortBy;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].result == "ok") {
            continue;
        }
        allOk = false;
        if (steps[i].result != "not-run") {
            decisive = decided_[i];
            break;
        }
    }
    if (allOk) {
        decisive = decided_.back();
    }
    record_.result = allOk ? "ok" : result;
    record_.id = decisive ? std::optional<int>(decisive->id) : std::nullopt;
    record_.message.clear();
    if (decisive) {
        // The catalogue text with its result, without the box's "ERROR !!" line.
        const std::string text =
            composeMessage(decisive->id, Severity::Info, decisive->outcome, language).text;
        record_.message = text.substr(0, text.find_first_of("\r\n"));
    }
    if (image != nullptr) {
        record_.writeFile = image->writeFile;
        record_.writeFileSize = image->writeFileSize;
        record_.writeFileSha256 = image->writeFileSha256;
        record_.imageSha256 = image->imageSha256;
    }
    record_.seconds = seconds();
    return record_;
}

bool appendRecord(const std::string& path, const BoardRecord& record) {
    const std::string reason = appendRecordLine(path, recordLine(record));
    if (reason.empty()) {
        return true;
    }
    std::fprintf(stderr, "zelvo-cli: cannot append to the record file %s: %s\n", path.c_str(),
                 reason.c_str());
    std::fflush(stderr);
    return false;
}

} // namespace zelvo::cli
