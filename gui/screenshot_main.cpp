// zelvo-screenshot --program-dir DIR --output FILE.png: shows the window over the program
// directory DIR (CHIPDEF.INI, datafile.txt) and writes what it draws into FILE.png. The language
// follows the locale, as in zelvo. Meant for QT_QPA_PLATFORM=offscreen.

#include "gui/app_icon.h"
#include "gui/window_session.h"
#include "messages/catalogue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setWindowIcon(zelvo::gui::appIcon());
    std::string programDir;
    QString output;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--program-dir") == 0) {
            programDir = argv[i + 1];
        } else if (std::strcmp(argv[i], "--output") == 0) {
            output = QString::fromLocal8Bit(argv[i + 1]);
        }
    }
    if (programDir.empty() || output.isEmpty()) {
        std::fprintf(stderr, "usage: zelvo-screenshot --program-dir DIR --output FILE.png\n");
        return 2;
    }
    if (programDir.back() != '/') {
        programDir += '/';
    }

    zelvo::DialogConfig config;
    config.programDir = programDir;
    config.language = zelvo::userInterfaceLanguage();
    zelvo::gui::WindowSession session(config);
    QWidget& window = session.view().window();
    window.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Quality 0: the strongest PNG compression.
    if (!image.save(output, "PNG", 0)) {
        std::fprintf(stderr, "zelvo-screenshot: cannot write %s\n", qPrintable(output));
        return 1;
    }
    session.dialog().shutdown();
    return 0;
}
