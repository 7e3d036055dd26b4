#pragma once

#include <QString>

namespace korvane {

// Writes the Windows program's drawn resources into `folder`: the icon as
// korvane-field-loader.ico and the steps window's pictures as step1.bmp to
// step10.bmp. The pictures are pixmaps, so a QGuiApplication must exist.
// Reports a failure on stderr and returns false.
bool writeWindowsArt(const QString& folder);

}  // namespace korvane
