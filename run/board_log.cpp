#include "run/board_log.h"

#include "messages/catalogue.h"
#include "platform/clock.h"

namespace zelvo {

BoardLog::BoardLog(BoardRecord base, const std::vector<Step>& steps)
    : record_(std::move(base)), start_(std::chrono::steady_clock::now()) {
    for (const Step& step : steps) {
        record_.steps.push_back(StepRecord{step.name, RecordResult::NotRun, std::nullopt});
    }
    decided_.resize(steps.size());
    addresses_.resize(steps.size());
}

void BoardLog::stepEnded(std::size_t index, bool ok, const std::vector<SessionReport>& reports,
                         std::size_t from, std::optional<std::uint32_t> address) {
    running_.reset();
    if (index < record_.steps.size()) {
        const auto deciding = decidingReport(reports, from);
        record_.steps[index].result = ok ? RecordResult::Ok : RecordResult::Failed;
        record_.steps[index].id =
            deciding ? std::optional<int>(reports[*deciding].id) : std::nullopt;
        decided_[index] =
            deciding ? std::optional<SessionReport>(reports[*deciding]) : std::nullopt;
        addresses_[index] = address;
    }
}

void BoardLog::stepEnded(std::size_t index, const std::optional<OperationResult>& result) {
    running_.reset();
    if (index < record_.steps.size()) {
        const std::optional<SessionReport> deciding = result ? result->report : std::nullopt;
        record_.steps[index].result =
            result && result->ok() ? RecordResult::Ok : RecordResult::Failed;
        record_.steps[index].id = deciding ? std::optional<int>(deciding->id) : std::nullopt;
        decided_[index] = deciding;
        addresses_[index] = result ? result->address : std::nullopt;
    }
    record_.readBack = record_.readBack || (result && result->readBack);
}

double BoardLog::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

const BoardRecord& BoardLog::close(RecordResult result, const PreparedImage* image,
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
    std::optional<std::size_t> decidingStep;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].result == RecordResult::Ok) {
            continue;
        }
        allOk = false;
        if (steps[i].result != RecordResult::NotRun) {
            decisive = decided_[i];
            decidingStep = i;
            break;
        }
    }
    if (allOk && cutShortBy) {
        // A fatal report after the last step (the reset into the program, with the port gone):
        // the run did not end OK, whatever its steps did.
        allOk = false;
        result = result == RecordResult::Ok ? RecordResult::Failed : result;
    }
    if (allOk) {
        decisive = decided_.back();
        decidingStep = steps.size() - 1;
    }
    record_.result = allOk ? RecordResult::Ok : result;
    record_.id = decisive ? std::optional<int>(decisive->id) : std::nullopt;
    record_.message =
        decisive ? recordMessage(decisive->id, decisive->severity, decisive->outcome, language)
                 : std::string();
    record_.step = decidingStep ? steps[*decidingStep].step : std::string();
    record_.box = decisive ? composeMessage(decisive->id, decisive->severity, decisive->outcome,
                                            language, decisive->detail)
                                 .text
                           : std::string();
    record_.detail = decisive ? decisive->detail : std::string();
    record_.address = decidingStep ? addresses_[*decidingStep] : std::nullopt;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::optional<SessionReport>& decider = decided_[i];
        steps[i].message =
            decider ? recordMessage(decider->id, decider->severity, decider->outcome, language)
                    : std::string();
        steps[i].address = addresses_[i];
    }
    if (image != nullptr) {
        describeRecordImage(record_, *image);
    }
    record_.seconds = seconds();
    record_.end = utcTimestampNow();
    return record_;
}

std::string appendRecord(const std::string& path, const BoardRecord& record) {
    const std::string reason = appendRecordLine(path, recordLine(record));
    return reason.empty() ? std::string()
                          : "cannot append to the record file " + path + ": " + reason;
}

} // namespace zelvo
