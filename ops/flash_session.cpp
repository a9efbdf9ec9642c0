#include "ops/flash_session.h"
#include "platform/program_locations.h"

#include "chipdef/chip_checks.h"
#include "common/temporary_files.h"
#include "ops/report_hint.h"
#include "ops/srecord_builder.h"
#include "platform/port_names.h"

#include <algorithm>
#include <cstdlib>

namespace zelvo {

FlashSession::FlashSession(SessionHost& host, Clock& clock, SerialPort& port, SessionConfig config)
    : host_(host), clock_(clock), config_(std::move(config)),
      waitCursor_([this](bool busy) { host_.busyChanged(busy); }),
      link_(port, clock, *this, config_.portNamer ? config_.portNamer : portDevice),
      protocol_(link_, progress_, *this), workFolder_(config_.programDir) {
    progress_.setObserver([this] { observeBar(); });
    if (config_.toolDir.empty()) {
        config_.toolDir = config_.programDir;
    }
    if (config_.dataDirs.empty()) {
        config_.dataDirs = {config_.programDir};
    }
}

FlashSession::~FlashSession() {
    end();
}

void FlashSession::end() {
    removeWorkFiles();
    link_.Close();
}

std::string_view operationName(Operation operation) {
    switch (operation) {
    case Operation::Download:
        return "download";
    case Operation::Erase:
        return "erase";
    case Operation::BlankCheck:
        return "blank-check";
    case Operation::WriteVerify:
        return "write-verify";
    case Operation::ReadCompare:
        return "read-compare";
    case Operation::Auto:
        return "auto";
    case Operation::Verify:
        return "verify";
    case Operation::Copy:
        return "copy";
    }
    return "download";
}

namespace {

/// An error, a fatal error or an NG result: what fails an operation.
bool failsOperation(const SessionReport& report) {
    return report.severity != Severity::Info || report.outcome == Outcome::Ng;
}

} // namespace

std::optional<std::size_t> decidingReport(const std::vector<SessionReport>& reports,
                                          std::size_t from) {
    for (std::size_t i = from; i < reports.size(); ++i) {
        if (failsOperation(reports[i])) {
            return i;
        }
    }
    if (reports.size() > from) {
        return reports.size() - 1;
    }
    return std::nullopt;
}

OperationResult FlashSession::judge(Operation operation, std::size_t from,
                                    std::uint64_t sentBefore) const {
    OperationResult result;
    result.operation = operation;
    result.address = failedAddress_;
    result.readBack = readBackRan_;
    const auto deciding = decidingReport(reports_, from);
    if (deciding) {
        result.report = reports_[*deciding];
    }
    const bool succeeded =
        std::any_of(reports_.begin() + static_cast<std::ptrdiff_t>(from), reports_.end(),
                    [](const SessionReport& r) { return r.isSuccess(); });
    if (deciding && !failsOperation(*result.report) && succeeded) {
        result.outcome = OperationOutcome::Ok;
    } else if (deciding && result.report->severity == Severity::Info &&
               result.report->outcome == Outcome::Ng) {
        result.outcome = OperationOutcome::Ng;
    } else {
        // Nothing went out: the chip is as it was (no write file, a wrong chip value).
        result.outcome =
            link_.bytesSent() == sentBefore ? OperationOutcome::Refused : OperationOutcome::Failed;
        result.fatal = result.report && result.report->isFatal();
    }
    return result;
}

template <typename Body>
OperationResult FlashSession::runOperation(Operation operation, Body body) {
    const std::size_t before = reports_.size();
    const std::uint64_t sentBefore = link_.bytesSent();
    failedAddress_.reset();
    readBackRan_ = false;
    leftOutLine_.clear();
    downloadedLoader_.reset();
    OperationResult result;
    try {
        host_.operationStarted({operation, false});
        body();
        result = judge(operation, before, sentBefore);
    } catch (const OperationStopped& stopped) {
        result = judge(operation, before, sentBefore);
        result.outcome = OperationOutcome::Stopped;
        result.stopRequest = stopped.request;
    } catch (const SessionCannotGoOn&) {
        result = judge(operation, before, sentBefore);
        result.outcome = OperationOutcome::Failed;
        result.fatal = true;
    }
    host_.operationEnded(result);
    return result;
}

OperationResult FlashSession::run(Operation operation) {
    return runOperation(operation, [this, operation] {
        switch (operation) {
        case Operation::Download:
            if (checkChipValues()) {
                RunDownload(false);
            }
            break;
        case Operation::Erase:
            RunErase(false);
            break;
        case Operation::BlankCheck:
            RunBlankCheck(false);
            break;
        case Operation::WriteVerify:
            writeVerifyButton();
            break;
        case Operation::ReadCompare:
            RunReadCompare();
            break;
        case Operation::Auto:
            RunAuto();
            break;
        case Operation::Verify:
            RunVerify();
            break;
        case Operation::Copy:
            break; // runCopy: the range and the file come first
        }
    });
}

OperationResult FlashSession::runCopy(std::string_view startText, std::string_view endText,
                                      const std::string& path) {
    return runOperation(Operation::Copy, [&] {
        if (const auto range = checkCopyRange(startText, endText)) {
            copyRange(path, range->start, range->end);
        }
    });
}

std::optional<CopyRange> FlashSession::checkCopyRange(std::string_view startText,
                                                      std::string_view endText) {
    const auto start = parseHexText(startText);
    const auto end = parseHexText(endText);
    // The frames carry address bits 8-23 only: a range they cannot express would be read from
    // other addresses than the records are labelled with. And the loader reads only the flash.
    if (!start || !end || !copyRangeIsValid(*start, *end, sel_.chip)) {
        ReportMessage(msg::CopyRangeInvalid, Severity::Error, Outcome::None);
        return std::nullopt;
    }
    return CopyRange{*start, *end};
}

std::string FlashSession::findDataFile(const std::string& name) const {
    return findInFolders(config_.dataDirs, name);
}

const std::string& FlashSession::WorkDir() {
    return workFolder_.path();
}

void FlashSession::removeWorkFiles() {
    workFolder_.remove();
}

// ---- Checks ---------------------------------------------------------------------------------

bool FlashSession::checkChipValues() {
    return zelvo::checkChipValues(sel_.chip, sel_.chipName, config_.language, *this);
}

bool FlashSession::checkChipDefinition() {
    return zelvo::checkChipDefinition(sel_.chip, sel_.chipName, config_.language, *this);
}

bool FlashSession::writeFileOperationMayStart() {
    return zelvo::writeFileOperationMayStart(imageRequest(), *this);
}

// ---- Reporting ------------------------------------------------------------------------------

void FlashSession::record(int id, Severity severity, Outcome outcome, const std::string& detail) {
    if (severity != Severity::Info) {
        imageFile.close();
        readBackWriteFile.close();
        readBackReadFile.close();
    }
    const bool fatal = severity == Severity::Fatal || severity == Severity::FatalInOperation;
    std::string shown = detail.empty() && fatal ? fatalDetail_ : detail;
    if (outcome != Outcome::None && !leftOutLine_.empty()) {
        // The result box says what of the write file it does not stand for.
        shown += (shown.empty() ? "" : "\n ") + leftOutLine_;
        leftOutLine_.clear();
    }
    tellProgress(); // the work as the box shows it
    reports_.push_back({id, severity, outcome, shown, reportHint(*this, id)});
    waitCursor_.end();
    host_.reported(reports_.back(), composeMessage(id, severity, outcome, config_.language, shown));
    status_.clear();
    showAndRepaint();
}

void FlashSession::ReportMessage(int id, Severity severity, Outcome outcome,
                                 const std::string& detail) {
    if (severity == Severity::Fatal || severity == Severity::FatalInOperation) {
        ReportFatal(id, severity, detail);
    }
    record(id, severity, outcome, detail);
}

void FlashSession::ReportFatal(int id, Severity severity, const std::string& detail) {
    record(id, severity, Outcome::None, detail);
    removeWorkFiles();
    link_.Close();
    // A failed run must not look like success to a script or a production line.
    host_.cannotGoOn();
    std::abort(); // a host that came back would let a failed run go on
}

void FlashSession::repaint() {
    tellProgress();
    host_.repaint();
}

void FlashSession::setStatus(int id, bool fromAuto) {
    tellProgress(); // where the work of the status that ends stood
    status_ =
        std::string(fromAuto ? "Auto - " : "") + std::string(catalogueText(id, config_.language));
    // A new piece of work: its share starts at nothing, whatever the bar still shows.
    explicitWork_ = false;
    barMoved_ = false;
    barAtStatus_ = {progress_.GetPosition(), progress_.lower(), progress_.upper()};
    work_ = WorkProgress{};
    work_.bar = barAtStatus_;
}

void FlashSession::clearStatus() {
    tellProgress();
    status_.clear();
    showAndRepaint();
}

void FlashSession::showAndRepaint() {
    tellState();
    repaint();
}

void FlashSession::tellState() {
    if (status_ != toldStatus_) {
        toldStatus_ = status_;
        told_ = work_;
        host_.statusChanged(status_);
    }
    host_.stateChanged();
}

void FlashSession::beginWork(WorkUnit unit, std::uint64_t total) {
    explicitWork_ = true;
    work_.unit = unit;
    work_.total = total;
    work_.done = 0;
}

void FlashSession::setWorkTotal(std::uint64_t total) {
    work_.total = total;
    tellProgress();
}

void FlashSession::advanceWork(std::uint64_t done) {
    work_.done = std::max(work_.done, done);
    tellProgress();
}

void FlashSession::completeWork() {
    if (work_.total == 0) {
        work_.total = 1;
    }
    advanceWork(work_.total);
}

void FlashSession::observeBar() {
    const BarState bar{progress_.GetPosition(), progress_.lower(), progress_.upper()};
    if (!explicitWork_ && bar != work_.bar && (barMoved_ || bar != barAtStatus_)) {
        // The bar's own steps are the work: from its first move after the status was set (until
        // then it is the last operation's), never back (a bar put back at the end stays done).
        barMoved_ = true;
        const std::uint64_t total = bar.upper > bar.lower ? bar.upper - bar.lower : 0;
        const auto done = static_cast<std::uint64_t>(
            std::clamp(bar.position - bar.lower, 0, static_cast<int>(total)));
        if (total != work_.total) {
            work_.total = total;
            work_.done = done; // a new range: the work starts over with it
        } else {
            work_.done = std::max(work_.done, done);
        }
    }
    work_.bar = bar;
}

void FlashSession::tellProgress() {
    if (work_.done != told_.done || work_.total != told_.total || !(work_.bar == told_.bar)) {
        told_ = work_;
        host_.workProgressed(work_);
    }
}

} // namespace zelvo
