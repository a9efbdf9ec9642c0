#pragma once
// A board's view as its session sees it, with a look at the stop requests at every call that
// comes between two steps of an operation (after every byte on the line, at every change of the
// status and the progress, before a message is shown). A stop request throws OperationStopped,
// a fatal report's cannotGoOn throws SessionCannotGoOn: the session's run() ends its operation
// with them, and the board run ends the board's run.

#include "ops/session_host.h"
#include "platform/stop_signals.h"
#include "run/board_view.h"

#include <string>
#include <utility>
#include <vector>

namespace zelvo {

class StoppableHost final : public SessionHost {
public:
    /// `inner` must outlive the host.
    explicit StoppableHost(BoardView& inner) : inner_(inner) {}

    /// Ends the running operation now (throws OperationStopped) when a stop request came.
    static void check() {
        if (const int request = stopRequest(); request != 0) {
            throw OperationStopped{request};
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
    void notice(const std::string& text) override {
        notices_.push_back(text);
        inner_.notice(text);
    }
    void stateChanged() override {
        check();
        inner_.stateChanged();
    }
    void repaint() override {
        check();
        inner_.repaint();
    }
    void loaderStateChanged(bool running) override {
        loaderRunning_ = running;
        inner_.loaderStateChanged(running);
    }
    void busyChanged(bool busy) override { inner_.busyChanged(busy); }
    [[noreturn]] void cannotGoOn() override {
        loaderRunning_ = false; // the session has closed its link
        throw SessionCannotGoOn{};
    }

    /// Whether the loader runs in the chip: the steps that need it may run.
    bool loaderRunning() const { return loaderRunning_; }

    /// Keeps `text` among the notices, as a line the run showed of its own.
    void keepNotice(std::string text) { notices_.push_back(std::move(text)); }
    /// Every notice the session gave and every line kept, in the order they came.
    const std::vector<std::string>& notices() const { return notices_; }

private:
    BoardView& inner_;
    std::vector<std::string> notices_;
    bool loaderRunning_ = false;
};

} // namespace zelvo
