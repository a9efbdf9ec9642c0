#pragma once
// A terminal view as its session sees it, with a look at the stop requests at every call that
// comes between two steps of an operation (after every byte on the line, at every change of the
// controls, before a message is shown).

#include "cli/terminal_view.h"
#include "ops/session_host.h"
#include "platform/stop_signals.h"

#include <functional>
#include <string>
#include <utility>

namespace zelvo::cli {

class StoppableHost final : public SessionHost {
public:
    /// `stop` is called with the request when one came; it does not return (it ends the
    /// process, or throws to end the board's run). `fatal` is cannotGoOn's: empty for the
    /// view's own (the end of the process).
    StoppableHost(TerminalView& inner, std::function<void(int)> stop,
                  std::function<void()> fatal = {})
        : inner_(inner), stop_(std::move(stop)), fatal_(std::move(fatal)) {}

    /// Stops the run now when a stop request came.
    void check() {
        if (const int request = stopRequest(); request != 0) {
            stop_(request);
        }
    }

    void operationStarted(const OperationStart& start) override {
        check();
        inner_.operationStarted(start);
    }
    void statusChanged(const std::string& status) override {
        check();
        inner_.statusChanged(status);
    }
    void workProgressed(const WorkProgress& progress) override {
        check();
        inner_.workProgressed(progress);
    }
    void operationEnded(const OperationResult& result) override { inner_.operationEnded(result); }
    void reported(const SessionReport& report, const ComposedMessage& box) override {
        // A conversion that the stop cut short would otherwise be reported as a wrong file.
        check();
        inner_.reported(report, box);
    }
    void alert(const std::string& text, MessageIcon icon) override {
        check();
        inner_.alert(text, icon);
    }
    void notice(const std::string& text) override { inner_.notice(text); }
    void stateChanged() override {
        check();
        inner_.stateChanged();
    }
    void repaint() override {
        check();
        inner_.repaint();
    }
    void loaderStateChanged(bool running) override { inner_.loaderStateChanged(running); }
    void busyChanged(bool busy) override { inner_.busyChanged(busy); }
    [[noreturn]] void cannotGoOn() override {
        if (fatal_) {
            fatal_();
        }
        inner_.cannotGoOn();
    }

private:
    TerminalView& inner_;
    std::function<void(int)> stop_;
    std::function<void()> fatal_;
};

} // namespace zelvo::cli
