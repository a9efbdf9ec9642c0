// zelvo: the window of the flash programmer.

#include "app/window_command_line.h"
#include "gui/app_icon.h"
#include "gui/window_session.h"
#include "messages/catalogue.h"
#include "platform/program_locations.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // --help and --version are answered before Qt starts: without a display it would end the
    // program before they could be.
    if (const auto text = zelvo::windowCommandLineText(
            std::vector<std::string>(argv + 1, argv + argc), zelvo::userInterfaceLanguage(),
            zelvo::WindowToolkit::Qt)) {
        std::fputs(text->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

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
