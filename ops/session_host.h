#pragma once
// What a flashing session tells the front end that drives it: the window's controller, the
// command line, a gang runner or a test. Every call comes on the session's own thread, while one
// of its operations runs; the host reads the session's status, progress and reports from there.

#include "messages/catalogue.h"
#include "messages/severity.h"

#include <string>

namespace zelvo {

/// One report of a session: a catalogue message, how it was shown, and its detail line.
struct SessionReport {
    int id;
    Severity severity;
    Outcome outcome;
    std::string detail; ///< the detail line of the box, empty for none
    /// An operation's success: an information box with "OK !!".
    bool isSuccess() const { return severity == Severity::Info && outcome == Outcome::Ok; }
    bool isFatal() const {
        return severity == Severity::Fatal || severity == Severity::FatalInOperation;
    }
};

class SessionHost {
public:
    virtual ~SessionHost() = default;
    /// A report, and its box composed in the session's language. Returns once the user has
    /// seen it (a modal box) or it is written out.
    virtual void reported(const SessionReport& report, const ComposedMessage& box) = 0;
    /// A box that is no catalogue report (a file Copy cannot create).
    virtual void alert(const std::string& text, MessageIcon icon) = 0;
    /// A note that the user should read but that stops nothing.
    virtual void notice(const std::string& text) = 0;
    /// The status text (and with it what goes with the status: the progress bar) changed:
    /// show it at the next paint.
    virtual void stateChanged() = 0;
    /// Paint now, without taking input. Called after every byte on the line: keep it cheap.
    virtual void repaint() = 0;
    /// The loader runs in the chip (`running`, after a download) or the download failed and the
    /// link is closed.
    virtual void loaderStateChanged(bool running) = 0;
    /// The busy pointer on or off (the session counts the levels).
    virtual void busyChanged(bool busy) = 0;
    /// A fatal report was made: the session cannot go on. The session has shown it, deleted its
    /// working files and closed its link. The window ends the process, the command line exits,
    /// a gang runner throws to end that board's run; it never returns to the session. The
    /// session's link is closed from then on: a host that keeps the session must take the
    /// loader as gone, as after loaderStateChanged(false).
    [[noreturn]] virtual void cannotGoOn() = 0;
};

} // namespace zelvo
