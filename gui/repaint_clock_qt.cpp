#include "gui/repaint_clock.h"

#include <QElapsedTimer>

namespace zelvo::gui {

std::int64_t repaintClockMillis() {
    static const QElapsedTimer start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return start.elapsed();
}

} // namespace zelvo::gui
