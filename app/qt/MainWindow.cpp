/*
 * Runs the main dialog, which holds a settings group with the COM port field and Serial/USB
 * radios, a grid of model buttons, a whitelist check box and Exit. The model buttons and check box
 * are built hidden and disabled. Port text and connection type pass between public members and
 * widgets, into the widgets on first show and back out on Exit. After the first show a posted user
 * event runs the startup step behind a please-wait window. Only when the security services start
 * does that step retitle the window and reveal the two Ingenico button lists. Button presses are
 * emitted as modelButtonPressed with the control id.
 */
#include "app/qt/MainWindow.h"

#include "app/qt/AboutBox.h"
#include "app/qt/AppIcon.h"
#include "app/qt/MessageBox.h"
#include "app/qt/PleaseWaitWindow.h"
#include "app/qt/UpDownControl.h"
#include "platform/Tick.h"
#include "platform/TimingTable.h"
#include "workflows/ModelButtons.h"
#include "workflows/ModelSelection.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <cstdio>

namespace korvane {
namespace {

// Grid width for model buttons; index 5 lands in row 1, column 1.
constexpr int kModelColumns = 4;

}  // namespace

// Control ids revealed after a successful startup, in two batches.
const int MainWindow::kIngenicoButtonsFirst[8] = {1001, 1004, 1005, 1006, 1014, 1008, 1013, 1010};
const int MainWindow::kIngenicoButtonsSecond[6] = {1015, 1017, 1022, 1023, 1025, 1026};
const int MainWindow::kNeverShownButtons[4] = {1002, 1003, 1007, 1009};

// cacheStamp holds the tick count taken when the window is built.
MainWindow::MainWindow(QWidget* parent) : QDialog(parent), cacheStamp(tickCount()) {
    setObjectName("mainWindow");
    setWindowTitle(kInitialTitle);
    setWindowIcon(appIcon());
    buildControls();
    // The platform's help key opens the About box, as the context menu does.
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &MainWindow::showAboutBox);
}

void MainWindow::buildControls() {
    auto* settings = new QGroupBox("Settings", this);
    auto* portLabel = new QLabel("PC Comm Port:", settings);
    portLabel->setObjectName(controlName(kComPortLabel));
    comPortEdit_ = new QLineEdit(settings);
    comPortEdit_->setObjectName(controlName(kComPortEdit));
    comPortEdit_->setMaximumWidth(60);
    comPortUpDown_ = new UpDownControl(comPortEdit_, settings);
    comPortUpDown_->setObjectName(controlName(kComPortUpDown));
    comPortUpDown_->setRange(1, 255);
    portLabel->setBuddy(comPortEdit_);

    auto* connectionLabel = new QLabel("Device connected by:", settings);
    connectionLabel->setObjectName(controlName(kConnectionLabel));
    auto* serial = new QRadioButton("Serial", settings);
    serial->setObjectName(controlName(kSerialRadio));
    auto* usb = new QRadioButton("USB", settings);
    usb->setObjectName(controlName(kUsbRadio));
    connectionGroup_ = new QButtonGroup(this);
    // Id 0 is Serial and 1 is USB, matching connectionType and the buttons currentControls reads.
    connectionGroup_->addButton(serial, 0);
    connectionGroup_->addButton(usb, 1);

    auto* settingsLayout = new QGridLayout(settings);
    auto* portRow = new QHBoxLayout;
    portRow->setSpacing(0);
    portRow->addWidget(comPortEdit_);
    portRow->addWidget(comPortUpDown_);
    portRow->addStretch();
    settingsLayout->addWidget(portLabel, 0, 0);
    settingsLayout->addLayout(portRow, 0, 1);
    settingsLayout->addWidget(connectionLabel, 0, 2);
    settingsLayout->addWidget(serial, 0, 3);
    settingsLayout->addWidget(usb, 0, 4);
    settingsLayout->setColumnStretch(5, 1);

    auto* models = new QGridLayout;
    int index = 0;
    // In the template's order: four columns of Ingenico buttons, then the rows
    // this build never shows.
    for (const ModelButton& model : modelButtons()) {
        // Captions become Latin-1 with an explicit length, not read up to a terminating zero.
        auto* button = new QPushButton(QString::fromLatin1(model.caption.data(), static_cast<qsizetype>(model.caption.size())), this);
        button->setObjectName(controlName(model.controlId));
        button->setVisible(false);
        button->setEnabled(false);
        const int id = model.controlId;
        // id is captured by value, so each button emits its own control id.
        connect(button, &QPushButton::clicked, this, [this, id] { emit modelButtonPressed(id); });
        models->addWidget(button, index / kModelColumns, index % kModelColumns);
        ++index;
    }
    auto* whitelist = new QCheckBox("Disable BIN Whitelist", this);
    whitelist->setObjectName(controlName(kDisableBinWhitelist));
    whitelist->setVisible(false);
    whitelist->setEnabled(false);
    // The check box takes the grid cell after the last model button.
    models->addWidget(whitelist, index / kModelColumns, index % kModelColumns);

    auto* exit = new QPushButton("Exit", this);
    exit->setObjectName(controlName(kExit));
    exit->setDefault(true);
    // Members are updated before accept, so the caller reads the final port text and connection.
    connect(exit, &QPushButton::clicked, this, [this] {
        transferControlsToMembers();
        accept();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(settings);
    layout->addLayout(models);
    layout->addStretch();
    layout->addWidget(exit, 0, Qt::AlignHCenter);
    resize(560, 330);
}

QWidget* MainWindow::control(int id) const { return findChild<QWidget*>(controlName(id)); }

void MainWindow::transferMembersToControls() {
    comPortEdit_->setText(QString::fromLatin1(comPortText.data(), static_cast<qsizetype>(comPortText.size())));
    // A negative connectionType means no radio is checked, matching the -1 checkedId gives.
    if (connectionType < 0) {
        // An exclusive group cannot uncheck its last button; lift it briefly.
        connectionGroup_->setExclusive(false);
        for (QAbstractButton* button : connectionGroup_->buttons()) button->setChecked(false);
        connectionGroup_->setExclusive(true);
    } else if (QAbstractButton* button = connectionGroup_->button(connectionType)) {
        button->setChecked(true);
    }
}

void MainWindow::transferControlsToMembers() {
    const QByteArray text = comPortEdit_->text().toLatin1();
    comPortText.assign(text.constData(), static_cast<std::size_t>(text.size()));
    // checkedId is -1 when neither radio is checked.
    connectionType = connectionGroup_->checkedId();
}

StationControls MainWindow::currentControls() const {
    const QByteArray text = comPortEdit_->text().toLatin1();
    const auto* whitelist = qobject_cast<const QCheckBox*>(control(kDisableBinWhitelist));
    // Both radio states go in, so stationControlsFrom can tell "none checked" apart.
    return stationControlsFrom(std::string(text.constData(), static_cast<std::size_t>(text.size())),
                               connectionGroup_->button(0)->isChecked(), connectionGroup_->button(1)->isChecked(),
                               whitelist != nullptr && whitelist->isChecked());
}

void MainWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Members reach the controls and startup is posted on the first show only.
    if (deferredInitDone) return;
    deferredInitDone = true;
    transferMembersToControls();
    // Runs once the window is on screen and the event loop is idle.
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(QEvent::User + 1)));
}

bool MainWindow::event(QEvent* event) {
    // Matches the type posted in showEvent; the event is consumed here.
    if (event->type() == static_cast<QEvent::Type>(QEvent::User + 1)) {
        runStartupStep();
        return true;
    }
    return QDialog::event(event);
}

void MainWindow::runStartupStep() {
    // Counts how many times the startup step has run.
    ++startupStepRuns_;
    bool started = false;
    {
        // Scoped, so the please-wait window is gone before focus is restored below.
        PleaseWaitWindow pleaseWait(this);
        pleaseWait.setText(kStartingText);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Lets the please-wait window paint without taking the operator's input.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        sleepMs(50);
        started = startSecurityServices();
        QApplication::restoreOverrideCursor();
    }
    // Disabled under the please-wait window, the dialog lost its focus: a
    // dialog gives it to its first tab stop, the port field, ready for typing.
    activateWindow();
    comPortEdit_->setFocus(Qt::OtherFocusReason);
    comPortEdit_->selectAll();
    // Until the window system has activated the window, the selection may be
    // dropped on the way; it is made again once the window is active.
    selectPortOnActivation_ = !isActiveWindow();
    // On failure the title stays as it was and the model buttons stay hidden and disabled.
    if (!started) return;
    const TimingTable& timing = TimingTable::instance();
    QString title = kReadyTitle;
    // A non-empty timing notice is added to the ready title after " - ".
    if (!timing.notice().empty()) title += " - " + QString::fromStdString(timing.notice());
    setWindowTitle(title);
    showModelButtons(kIngenicoButtonsFirst, 8);
    showModelButtons(kIngenicoButtonsSecond, 6);
}

bool MainWindow::startSecurityServices() {
    // Qualified, so it calls the free function rather than this member.
    const SecurityStartupResult startup = korvane::startSecurityServices(locateInstallationConfig());
    for (const std::string& warning : startup.installation.warnings)
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
    // The config is kept unless startup failed at the configuration stage.
    if (startup.stage != SecurityStartupStage::configuration) installationConfig_ = startup.installation.config;
    if (!startup.ready()) showMessage(this, startup.message);
    return startup.ready();
}

void MainWindow::showModelButtons(const int* ids, int count) {
    // All listed buttons are made visible first, then all enabled.
    for (int i = 0; i < count; ++i) control(ids[i])->setVisible(true);
    for (int i = 0; i < count; ++i) control(ids[i])->setEnabled(true);
}

void MainWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Acts once, on the first activation after the startup step left the request pending.
    if (event->type() != QEvent::ActivationChange || !selectPortOnActivation_ || !isActiveWindow()) return;
    selectPortOnActivation_ = false;
    // Activation comes before the focus moves in: ask where the focus will be.
    if (focusWidget() == comPortEdit_) comPortEdit_->selectAll();
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // Right-click anywhere in the dialog offers the About box.
    menu.addAction(AboutBox::kMenuText, this, &MainWindow::showAboutBox);
    menu.exec(event->globalPos());
}

void MainWindow::showAboutBox() {
    // Shown modally; it closes before this returns.
    AboutBox about(this);
    about.exec();
}

}  // namespace korvane
