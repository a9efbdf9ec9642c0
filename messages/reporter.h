#pragma once
// What the link and the operations need of their session while they run.

#include "messages/severity.h"

#include <cstdlib>
#include <string>

namespace zelvo {

class Reporter {
public:
    virtual ~Reporter() = default;
    /// Shows catalogue message `id` decorated by severity and outcome. For Fatal and
    /// FatalInOperation it is ReportFatal: it does not return.
    void ReportMessage(int id, Severity severity, Outcome outcome) {
        ReportMessage(id, severity, outcome, std::string());
    }
    /// The same with `detail`, a line in the user's language that says more than the catalogue
    /// text (which file, which address, what the converter said); it ends the box's text.
    virtual void ReportMessage(int id, Severity severity, Outcome outcome,
                               const std::string& detail) = 0;
    /// A Fatal or FatalInOperation report: shown, then the session cleans up and cannot go on.
    [[noreturn]] virtual void ReportFatal(int id, Severity severity, const std::string& detail) = 0;
    [[noreturn]] void ReportFatal(int id, Severity severity = Severity::Fatal) {
        ReportFatal(id, severity, std::string());
        std::abort(); // an override may not be marked: one that returned would be a fault
    }
    /// Paints now without taking input; called after every byte on the line.
    virtual void repaint() = 0;
};

} // namespace zelvo
