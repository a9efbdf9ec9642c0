#pragma once
// What the link and the operations need of the main window while they run.

#include "messages/severity.h"

namespace zelvo {

class Reporter {
public:
    virtual ~Reporter() = default;
    /// Shows catalogue message `id` decorated by severity and outcome. For Fatal and
    /// FatalInOperation it cleans up and ends the process: it does not return.
    virtual void ReportMessage(int id, Severity severity, Outcome outcome) = 0;
    /// Paints the window now without taking input; called after every byte on the line.
    virtual void repaint() = 0;
};

} // namespace zelvo
