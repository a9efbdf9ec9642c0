#pragma once
// Runs steps on a session, each exactly as its button, and judges each by the reports it made:
// OK when one of them is a success and none is an error, a fatal error or an NG result.

#include "cli/step.h"
#include "cli/terminal_view.h"
#include "ops/flash_session.h"

#include <cstddef>
#include <vector>

namespace zelvo::cli {

class StepRunner {
public:
    /// Both must outlive the runner; `view` is the session's host.
    StepRunner(FlashSession& session, TerminalView& view) : session_(session), view_(view) {}

    /// Runs the step's operation; a step that needs the loader is refused while none runs, as
    /// its button would be disabled. True when the step ended with its OK result. A fatal
    /// report ends the process inside.
    bool run(const Step& step);

    /// Whether `reports` hold a success and no error, fatal error or NG result.
    static bool endedOk(const std::vector<SessionReport>& reports, std::size_t from);

private:
    /// Copy with the range and file of the command line in place of the window's Start and End
    /// texts and the save dialog.
    void copy(const Step& step);

    FlashSession& session_;
    TerminalView& view_;
};

} // namespace zelvo::cli
