#pragma once
// The counted busy pointer: each begin adds a level, each end removes one, never below zero.

#include <functional>
#include <utility>

namespace zelvo {

class WaitCursor {
public:
    /// `show` is told true when the first level begins and false when the last one ends.
    explicit WaitCursor(std::function<void(bool)> show) : show_(std::move(show)) {}
    void begin() {
        if (level_++ == 0) {
            show_(true);
        }
    }
    void end() {
        if (level_ == 0) {
            return;
        }
        if (--level_ == 0) {
            show_(false);
        }
    }
    int level() const { return level_; }

    /// One level for as long as it lives: begun when made, ended however its scope is left
    /// (a report that ends the session and unwinds the operation too).
    class Level {
    public:
        explicit Level(WaitCursor& cursor) : cursor_(cursor) { cursor_.begin(); }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
        ~Level() { cursor_.end(); }

    private:
        WaitCursor& cursor_;
    };

private:
    std::function<void(bool)> show_;
    int level_ = 0;
};

} // namespace zelvo
