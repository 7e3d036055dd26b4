#include "tools/icon-gen/WindowsArt.h"

#include "app/qt/AppIcon.h"
#include "app/qt/StepPictures.h"
#include "app/shell/DownloadStepTexts.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace korvane {
namespace {

// Sizes Windows picks from for title bars, the task bar and Explorer's views
// at the usual scale factors; 256 is stored as PNG, as Explorer expects.
constexpr int kDibIconSizes[] = {16, 24, 32, 48, 64};
constexpr int kPngIconSize = 256;

// The face colour of Windows' dialogs (COLOR_BTNFACE): a 24-bit BMP has no
// alpha, so the pictures' rounded corners are laid on what surrounds them.
const QColor kDialogFace(240, 240, 240);

// The resolution written into the PNG and BMP headers: Windows' own 96 dpi,
// rather than whatever the Qt platform in use reports, so that the bytes do
// not depend on the machine's display.
constexpr int kDotsPerMeter = 3780;

QImage atWindowsResolution(QImage image) {
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    return image;
}

void appendWord(QByteArray& out, std::uint16_t value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>(value >> 8));
}

void appendLong(QByteArray& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

// One icon image as Windows stores it: a BITMAPINFOHEADER whose height counts
// the colour rows and the mask rows together, the 32-bit BGRA rows bottom-up
// with straight (not premultiplied) alpha, then the 1-bit AND mask, which
// older code paths still use for transparency.
QByteArray dibIconImage(int size) {
    const QImage image = appIconImage(size).convertToFormat(QImage::Format_ARGB32);
    const int maskStride = (size + 31) / 32 * 4;
    const auto colourBytes = static_cast<std::uint32_t>(size * size * 4);
    const auto maskBytes = static_cast<std::uint32_t>(maskStride * size);

    QByteArray out;
    appendLong(out, 40);  // biSize
    appendLong(out, static_cast<std::uint32_t>(size));
    appendLong(out, static_cast<std::uint32_t>(size * 2));
    appendWord(out, 1);   // biPlanes
    appendWord(out, 32);  // biBitCount
    appendLong(out, 0);   // BI_RGB
    appendLong(out, colourBytes + maskBytes);
    appendLong(out, 0);  // biXPelsPerMeter
    appendLong(out, 0);  // biYPelsPerMeter
    appendLong(out, 0);  // biClrUsed
    appendLong(out, 0);  // biClrImportant

    for (int y = size - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            out.append(static_cast<char>(qBlue(row[x])));
            out.append(static_cast<char>(qGreen(row[x])));
            out.append(static_cast<char>(qRed(row[x])));
            out.append(static_cast<char>(qAlpha(row[x])));
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray mask(maskStride, '\0');
        for (int x = 0; x < size; ++x) {
            if (qAlpha(row[x]) == 0) mask[x / 8] = static_cast<char>(mask[x / 8] | (0x80 >> (x % 8)));
        }
        out.append(mask);
    }
    return out;
}

// Best compression and no time or text chunks, as for the icon theme's files,
// so that every run gives the same bytes.
QByteArray pngIconImage(int size) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(0);
    if (!writer.write(atWindowsResolution(appIconImage(size)))) return {};
    return out;
}

struct IconEntry {
    int size;
    QByteArray data;
};

QByteArray iconFile(const std::vector<IconEntry>& entries) {
    QByteArray out;
    appendWord(out, 0);  // reserved
    appendWord(out, 1);  // an icon, not a cursor
    appendWord(out, static_cast<std::uint16_t>(entries.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const IconEntry& entry : entries) {
        // A width or height of 256 is written as 0.
        out.append(static_cast<char>(entry.size >= 256 ? 0 : entry.size));
        out.append(static_cast<char>(entry.size >= 256 ? 0 : entry.size));
        out.append('\0');     // no palette
        out.append('\0');     // reserved
        appendWord(out, 1);   // planes
        appendWord(out, 32);  // bits per pixel
        appendLong(out, static_cast<std::uint32_t>(entry.data.size()));
        appendLong(out, offset);
        offset += static_cast<std::uint32_t>(entry.data.size());
    }
    for (const IconEntry& entry : entries) out.append(entry.data);
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()) return true;
    std::fprintf(stderr, "korvane-icon-gen: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
    return false;
}

bool writeStepPicture(const QString& path, int index) {
    QImage flat(kStepPictureWidth, kStepPictureHeight, QImage::Format_RGB888);
    flat.fill(kDialogFace);
    QPainter painter(&flat);
    painter.drawPixmap(0, 0, stepPicture(index));
    painter.end();
    QImageWriter writer(path, "bmp");
    if (writer.write(atWindowsResolution(flat))) return true;
    std::fprintf(stderr, "korvane-icon-gen: cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
    return false;
}

}  // namespace

bool writeWindowsArt(const QString& folder) {
    std::vector<IconEntry> entries;
    for (int size : kDibIconSizes) entries.push_back({size, dibIconImage(size)});
    entries.push_back({kPngIconSize, pngIconImage(kPngIconSize)});
    if (entries.back().data.isEmpty()) {
        std::fprintf(stderr, "korvane-icon-gen: cannot encode the %d-pixel icon as PNG\n", kPngIconSize);
        return false;
    }
    if (!writeFile(folder + "/korvane-field-loader.ico", iconFile(entries))) return false;
    for (int index = 0; index < kDownloadStepCount; ++index) {
        if (!writeStepPicture(QString("%1/step%2.bmp").arg(folder).arg(index + 1), index)) return false;
    }
    return true;
}

}  // namespace korvane
