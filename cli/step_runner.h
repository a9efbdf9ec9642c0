#pragma once
// Runs steps on the controller, each exactly as its button, and judges each by the reports it
// made: OK when one of them is a success and none is an error, a fatal error or an NG result.

#include "app/writer_dialog.h"
#include "cli/step.h"
#include "cli/terminal_view.h"

#include <cstddef>
#include <vector>

namespace zelvo::cli {

class StepRunner {
public:
    /// Both must outlive the runner.
    StepRunner(WriterDialog& dialog, TerminalView& view) : dialog_(dialog), view_(view) {}

    /// Presses the step's button; a disabled button refuses the step. True when the step ended
    /// with its OK result. A fatal report ends the process inside.
    bool run(const Step& step);

    /// Whether `reports` hold a success and no error, fatal error or NG result.
    static bool endedOk(const std::vector<WriterDialog::Report>& reports, std::size_t from);

private:
    /// The Copy button with the range and file of the command line in place of the window's
    /// Start and End texts and the save dialog.
    void copy(const Step& step);

    WriterDialog& dialog_;
    TerminalView& view_;
};

} // namespace zelvo::cli
