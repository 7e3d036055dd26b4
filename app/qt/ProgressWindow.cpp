/*
 * Builds the dialog that stands over the owner during a load. Construction disables the owner,
 * places the dialog over it and opens a handle whose callback only queues a custom event. event()
 * turns that event into a read of the process-wide status mailbox, and fitStatusLine grows the
 * window to fit the text. While the dialog is visible a timer moves the activity bar. Cancel,
 * Escape and close requests all go through reject, which latches the request once, and
 * pumpAndTakeCancel consumes the latch.
 */
#include "app/qt/ProgressWindow.h"

#include "app/qt/MainWindow.h"
#include "app/qt/WindowPlacement.h"
#include "platform/MessagePump.h"
#include "job/CancelRequested.h"
#include "job/StatusMailbox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace korvane {
namespace {

// Fallback owner when none is given: the first top-level widget that is a MainWindow, else null.
QWidget* applicationMainWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow*>(top) != nullptr) return top;
    return nullptr;
}

QString controlName(int id) { return QString("ctl%1").arg(id); }

}  // namespace

QEvent::Type ProgressWindow::statusEventType() {
    // The static local registers the type once (User+2 as a hint), so every call and every window
    // sees the same event type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + 2));
    return type;
}

// With step 5 the bar goes 1, 6, …, 46, and then 51 is past 50, so it wraps to 1. After reset()
// the value is 0, so the first tick shows 5.
int ProgressWindow::nextBarPosition(int position) {
    const int next = position + kBarStep;
    return next > kBarHighest ? kBarLowest : next;
}

ProgressWindow::ProgressWindow(QWidget* owner)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      owner_(owner != nullptr ? owner->window() : applicationMainWindow()) {
    cancelRequested = false;
    setObjectName("progressWindow");
    setWindowTitle(kTitle);
    setModal(false);

    auto* pleaseWait = new QLabel("Please Wait.", this);
    pleaseWait->setAlignment(Qt::AlignCenter);
    auto* processing = new QLabel("Processing . . .", this);
    processing->setAlignment(Qt::AlignCenter);
    status_ = new QLabel(this);
    status_->setObjectName(controlName(kStatusLine));
    status_->setAlignment(Qt::AlignCenter);
    status_->setMinimumWidth(300);
    // A text wider than the screen wraps; see fitStatusLine.
    status_->setWordWrap(true);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(controlName(kProgressBar));
    bar_->setRange(kBarLowest, kBarHighest);
    bar_->setTextVisible(false);
    bar_->setFocusPolicy(Qt::StrongFocus);  // so Enter never lands on Cancel
    cancel_ = new QPushButton(QString::fromLatin1(kCancelCaption).replace('\r', '\n'), this);
    cancel_->setObjectName(controlName(kCancel));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &ProgressWindow::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pleaseWait);
    layout->addWidget(processing);
    layout->addWidget(status_);
    layout->addWidget(bar_);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);

    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &ProgressWindow::advanceBar);

    // Only an owner that was enabled is disabled, so the destructor never enables a window that
    // something else had disabled.
    if (owner_ != nullptr && owner_->isEnabled()) {
        owner_->setEnabled(false);
        ownerDisabled_ = true;
    }
    placeOver(this, owner_);
    // The poster's thread only queues an event; the text is fetched here.
    handle_ = ProgressWindowHandle::open([this] { QCoreApplication::postEvent(this, new QEvent(statusEventType())); });
}

ProgressWindow::~ProgressWindow() {
    // The handle is retired before the timer stops and the owner comes back.
    handle_.retire();
    timer_.stop();
    if (ownerDisabled_ && owner_ != nullptr) owner_->setEnabled(true);
}

QWidget* ProgressWindow::control(int id) const { return findChild<QWidget*>(controlName(id)); }

bool ProgressWindow::pumpAndTakeCancel() {
    pumpMessages();
    // exchange(false) reads and clears in one atomic step, so a press is reported to exactly one
    // call.
    return cancelPressed_.exchange(false);
}

void ProgressWindow::reject() {
    // A second press before the next showing does nothing; showEvent enables the button again.
    if (!cancel_->isEnabled()) return;
    cancel_->setEnabled(false);
    cancel_->setText(kCancelSentCaption);
    cancelPressed_ = true;
    cancelRequested = true;
}

void ProgressWindow::advanceBar() { bar_->setValue(nextBarPosition(bar_->value())); }

bool ProgressWindow::event(QEvent* event) {
    if (event->type() == statusEventType()) {
        copyStatusFromMailbox();
        return true;
    }
    return QDialog::event(event);
}

void ProgressWindow::copyStatusFromMailbox() {
    status_->setText(QString::fromLatin1(StatusMailbox::processWide().text().c_str()));
    fitStatusLine();
}

void ProgressWindow::fitStatusLine() {
    int widest = 0;
    for (const QString& line : status_->text().split('\n'))
        widest = qMax(widest, status_->fontMetrics().horizontalAdvance(line));
    // One pixel more than the text needs: a label cut to the pixel wraps its last word.
    int wanted = width() - status_->contentsRect().width() + widest + 1;
    if (const QScreen* screen = this->screen()) {
        const int frame = frameGeometry().width() - width();
        wanted = qMin(wanted, screen->availableGeometry().width() - frame);
    }
    // The window only grows, never shrinks, so a shorter status keeps the earlier size.
    const int newWidth = qMax(width(), wanted);
    // The layout is activated so that heightForWidth reflects the new text before it is measured.
    layout()->activate();
    const int needed = hasHeightForWidth() ? heightForWidth(newWidth) : sizeHint().height();
    // Told to the window manager too, so that none squeezes the controls onto one another.
    setMinimumHeight(needed);
    const int newHeight = qMax(height(), needed);
    // If nothing changed, no resize or re-placement happens, so the window does not move on each
    // status.
    if (newWidth == width() && newHeight == height()) return;
    resize(newWidth, newHeight);
    placeOver(this, owner_);
}

void ProgressWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    bar_->setFocus();
    bar_->reset();  // below the lowest: an empty bar, position 0
    timer_.start();
    // A Cancel sent during an earlier showing is forgotten for this one.
    cancel_->setEnabled(true);
}

void ProgressWindow::hideEvent(QHideEvent* event) {
    // The timer stops so the bar does not tick while the window is hidden.
    timer_.stop();
    QDialog::hideEvent(event);
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    // The window has no close box; a close request from elsewhere is a Cancel.
    reject();
    event->ignore();
}

}  // namespace korvane
