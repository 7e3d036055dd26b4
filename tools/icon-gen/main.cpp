// korvane-icon-gen: writes the desktop program's icon as the PNG files of an
// icon theme, from the drawing the program itself shows, so the installed
// icon and the window's icon cannot drift apart. The build runs it; the same
// Qt draws the same bytes every time (no time or text chunks are written).
//
// The Windows build runs it too, on the build machine, for the icon and the
// steps window's pictures of the Windows program's resources.
//
//   korvane-icon-gen DIR SIZE...          writes DIR/SIZExSIZE/apps/korvane-field-loader.png
//   korvane-icon-gen --windows-art DIR    writes DIR/korvane-field-loader.ico and DIR/step1.bmp ... step10.bmp

#include "app/qt/AppIcon.h"
#include "tools/icon-gen/WindowsArt.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int writeWindowsArt(char* program, const char* folderArgument) {
    // The step pictures are pixmaps, which need an application; no window is
    // ever shown, so a build machine without a display will do.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {program, nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    const QString folder = QString::fromLocal8Bit(folderArgument);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "korvane-icon-gen: cannot create %s\n", folderArgument);
        return 1;
    }
    return korvane::writeWindowsArt(folder) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--windows-art") == 0) return writeWindowsArt(argv[0], argv[2]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: korvane-icon-gen DIR SIZE...\n       korvane-icon-gen --windows-art DIR\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || size < 8 || size > 1024) {
            std::fprintf(stderr, "korvane-icon-gen: \"%s\" is not a size from 8 to 1024\n", argv[i]);
            return 2;
        }
        const QString folder = QString("%1/%2x%2/apps").arg(root).arg(size);
        const QString file = folder + "/korvane-field-loader.png";
        QImageWriter writer(file, "png");
        // Quality 0 is zlib's best compression for PNG; the level is part of the bytes.
        writer.setQuality(0);
        if (!QDir().mkpath(folder) || !writer.write(korvane::appIconImage(static_cast<int>(size)))) {
            std::fprintf(stderr, "korvane-icon-gen: cannot write %s: %s\n", qPrintable(file),
                         qPrintable(writer.errorString()));
            return 1;
        }
    }
    return 0;
}
