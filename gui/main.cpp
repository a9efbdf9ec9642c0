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

    const zelvo::ProgramLocations where = zelvo::locateProgram();
    zelvo::DialogConfig config;
    config.programDir = where.programDir;
    config.toolDir = where.toolDir;
    config.dataDirs = where.dataDirs;
    config.language = zelvo::userInterfaceLanguage();
    zelvo::gui::WindowSession session(config);
    session.view().window().show();
    QApplication::exec();
    // The end of the run: temporary files deleted, the serial port closed.
    session.dialog().shutdown();
    return 0;
}
