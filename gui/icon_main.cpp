// zelvo-icon DIR: writes the application icon as zelvo-N.png into DIR, one file per size.

#include "gui/app_icon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelvo-icon DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    for (const int size : zelvo::gui::kAppIconSizes) {
        const QString path = dir.filePath(QStringLiteral("zelvo-%1.png").arg(size));
        if (!zelvo::gui::drawAppIcon(size).save(path, "PNG")) {
            std::fprintf(stderr, "zelvo-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
