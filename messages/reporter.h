#pragma once
// What the link and the operations need of the main window while they run.

#include "messages/severity.h"

#include <string>

namespace zelvo {

class Reporter {
public:
    virtual ~Reporter() = default;
    /// Shows catalogue message `id` decorated by severity and outcome. For Fatal and
    /// FatalInOperation it cleans up and ends the process: it does not return.
    void ReportMessage(int id, Severity severity, Outcome outcome) {
        ReportMessage(id, severity, outcome, std::string());
    }
    /// The same with `detail`, a line in the user's language that says more than the catalogue
    /// text (which file, which address, what the converter said); it ends the box's text.
    virtual void ReportMessage(int id, Severity severity, Outcome outcome,
                               const std::string& detail) = 0;
    /// Paints the window now without taking input; called after every byte on the line.
    virtual void repaint() = 0;
};

} // namespace zelvo
