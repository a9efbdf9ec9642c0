#include "gui/window_session.h"

#include <QApplication>

namespace zelvo::gui {

WindowSession::WindowSession(const DialogConfig& config)
    : port_(makeSystemSerialPort()), view_(config.language),
      dialog_(view_, systemClock(), *port_, config) {
    QApplication::setFont(view_.window().font());
    view_.attach(dialog_);
    dialog_.initialize();
    view_.sync();
}

WindowSession::~WindowSession() = default;

} // namespace zelvo::gui
