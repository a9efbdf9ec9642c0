#pragma once
// What a board's run tells the front end that shows it: the session's events (it is the
// session's host), and the run's own: the steps as they start and end, its notes, a stop, and
// the record of the run at its end. The terminal of zelvo-cli, a gang's board on the shared
// console and a test implement it.

#include "ops/board_record.h"
#include "ops/session_host.h"
#include "run/step.h"

#include <string>

namespace zelvo {

class BoardView : public SessionHost {
public:
    /// A step starts (after its check that a loader runs, when it needs one).
    virtual void stepStarted(const Step& step) = 0;
    /// A step ended, with its OK result or not.
    virtual void stepEnded(const Step& step, bool ok) = 0;
    /// A line of the run's own: a step refused, the steps not run, a record that failed.
    virtual void note(const std::string& text) = 0;
    /// A stop request ended the run (`request`, a signal's number); `detail` says where the data
    /// of a Copy cut short is (empty for none). The step that was running ends as not OK first.
    virtual void stopped(int request, const std::string& detail) = 0;
    /// A fatal report or an unexpected failure ended the run (the report was shown): the step
    /// that was running ends as not OK. `why` is empty after a report, else what went wrong.
    virtual void cutShort(const std::string& why) = 0;
    /// The board took serial number `value`, which its image now holds.
    virtual void serialTaken(const std::string& value) { static_cast<void>(value); }
    /// The run ended: its record, as appended to the record file.
    virtual void ended(const BoardRecord& record) = 0;
};

} // namespace zelvo
