#include "ops/flash_session.h"
#include "platform/program_locations.h"

#include "chipdef/chip_checks.h"
#include "ops/srecord_builder.h"
#include "platform/port_names.h"

#include <cstdlib>

namespace zelvo {

FlashSession::FlashSession(SessionHost& host, Clock& clock, SerialPort& port, SessionConfig config)
    : host_(host), clock_(clock), config_(std::move(config)),
      waitCursor_([this](bool busy) { host_.busyChanged(busy); }),
      link_(port, clock, *this, config_.portNamer ? config_.portNamer : portDevice),
      protocol_(link_, progress_, *this), workFolder_(config_.programDir) {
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

void FlashSession::run(Operation operation) {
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
    }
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
    const std::string& shown = detail.empty() && fatal ? fatalDetail_ : detail;
    reports_.push_back({id, severity, outcome, shown});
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
    host_.repaint();
}

void FlashSession::setStatus(int id, bool fromAuto) {
    status_ =
        std::string(fromAuto ? "Auto - " : "") + std::string(catalogueText(id, config_.language));
}

void FlashSession::clearStatus() {
    status_.clear();
    showAndRepaint();
}

void FlashSession::showAndRepaint() {
    host_.stateChanged();
    host_.repaint();
}

} // namespace zelvo
