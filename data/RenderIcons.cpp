// Build tool: writes the window icon at each size it carries as
// <folder>/<size>x<size>/apps/<name>.png, the layout of the hicolor theme, so
// the installed icons are the program's own.
#include "resources/Icons.h"
#include "resources/ResourceIds.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER ICON-NAME\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int size : kWindowIconSizes) {
        const QImage image = IconResourceImage(IDI_QUILLET, QSize(size, size));
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QString path = QStringLiteral("%1/%2.png").arg(dir, name);
        if (image.isNull() || !QDir().mkpath(dir) || !image.save(path, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(path));
            return 1;
        }
    }
    return 0;
}
