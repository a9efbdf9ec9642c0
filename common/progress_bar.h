#pragma once
// The progress control's semantics, which the operations rely on: 16-bit bounds, a position that
// may lie outside them, and a step that starts over at the lower bound past the upper one.

#include <cstdint>
#include <functional>
#include <utility>

namespace zelvo {

class ProgressBar {
public:
    /// `moved` is called after every change of the range or the position.
    void setObserver(std::function<void()> moved) { moved_ = std::move(moved); }
    void SetRange(std::uint16_t lower, std::uint16_t upper) {
        lower_ = lower;
        upper_ = upper;
        changed();
    }
    void SetPosition(int position) {
        position_ = position;
        changed();
    }
    void SetStep(int increment) { step_ = increment; }
    void StepIt() {
        position_ += step_;
        if (position_ > upper_) {
            position_ = lower_;
        }
        changed();
    }
    int GetPosition() const { return position_; }
    std::uint16_t lower() const { return lower_; }
    std::uint16_t upper() const { return upper_; }
    int step() const { return step_; }
    /// The share of the bar drawn filled, 0 to 1: empty below the lower bound, full above the
    /// upper.
    double fraction() const {
        if (position_ <= lower_) {
            return 0.0;
        }
        if (position_ >= upper_) {
            return 1.0;
        }
        return static_cast<double>(position_ - lower_) / (upper_ - lower_);
    }

private:
    void changed() {
        if (moved_) {
            moved_();
        }
    }

    std::function<void()> moved_;
    std::uint16_t lower_ = 0;
    std::uint16_t upper_ = 100;
    int position_ = 0;
    int step_ = 10;
};

/// The low 16 bits of a bound, as the control takes it.
constexpr std::uint16_t progressBound(long long value) {
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

} // namespace zelvo
