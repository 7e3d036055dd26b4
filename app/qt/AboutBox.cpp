/*
 * Builds the About dialog, placing the program icon at 32 pixels, the version line and a default
 * OK button in one row. The dialog is fixed at its size hint.
 */
#include "app/qt/AboutBox.h"

#include "app/qt/AppIcon.h"
#include "platform/Version.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

QString AboutBox::versionLine() { return QString("KorvaneFieldLoader Version %1").arg(kProgramVersion); }

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("aboutBox");
    setWindowTitle(kTitle);
    auto* icon = new QLabel(this);
    icon->setPixmap(appIcon().pixmap(32, 32));
    auto* version = new QLabel(versionLine(), this);
    version->setObjectName("aboutVersion");
    auto* ok = new QPushButton("OK", this);
    // "ctl1" follows the ctl<id> naming the other dialogs use, with 1 as OK's id.
    ok->setObjectName("ctl1");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(version, 1);
    row->addWidget(ok, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    // Fixed at the size the layout asks for, so the dialog cannot be resized.
    setFixedSize(sizeHint());
}

}  // namespace korvane
