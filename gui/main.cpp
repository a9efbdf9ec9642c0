// zelvo: the window of the flash programmer.

#include "gui/app_icon.h"
#include "gui/window_session.h"
#include "messages/catalogue.h"
#include "platform/program_locations.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zelvo"));
    QApplication::setDesktopFileName(QStringLiteral("zelvo"));
    // The controls are placed in dialog units; Fusion's margins are what the texts are fitted
    // to. A style the user names in QT_STYLE_OVERRIDE still wins.
    if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) {
        QApplication::setStyle(QStringLiteral("Fusion"));
    }
    QApplication::setWindowIcon(zelvo::gui::appIcon());

    zelvo::gui::WindowSession session(zelvo::DialogConfig::of(zelvo::locateProgram()));
    session.view().window().show();
    QApplication::exec();
    // The end of the run: temporary files deleted, the serial port closed.
    session.dialog().shutdown();
    return 0;
}
