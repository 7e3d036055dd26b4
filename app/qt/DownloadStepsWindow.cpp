/*
 * Shows the download-mode steps, with ten picture and text rows laid out at fixed positions on a
 * content widget of fixed height. A separate vertical scroll bar moves that content inside a
 * viewport rather than a scroll area, so every request passes through stepsScrollMove. The event
 * filter catches viewport resizes and resets the bar through takeClientHeight. Bar actions become
 * ScrollCode values that scroll applies, shifting the content by the move returned. The opening
 * size comes from dialog units of the font and is shortened to fit the screen.
 */
#include "app/qt/DownloadStepsWindow.h"

#include "app/qt/StepPictures.h"
#include "app/shell/DownloadStepTexts.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

namespace korvane {
namespace {

QString controlName(int id) { return QString("ctl%1").arg(id); }

// Each step gets an equal slice of the content height, and kTopMargin centres the remainder; a
// height of 847 gives rows of 84 and a margin of (847 - 840) / 2 = 3.
constexpr int kRowHeight = kStepsContentHeight / DownloadStepsWindow::kStepCount;
constexpr int kTopMargin = (kStepsContentHeight - kRowHeight * DownloadStepsWindow::kStepCount) / 2;

// Qt slider actions map one to one onto scroll codes; unmatched ones, such as SliderNoAction,
// become endScroll.
ScrollCode scrollCodeOf(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: return ScrollCode::lineUp;
    case QAbstractSlider::SliderSingleStepAdd: return ScrollCode::lineDown;
    case QAbstractSlider::SliderPageStepSub: return ScrollCode::pageUp;
    case QAbstractSlider::SliderPageStepAdd: return ScrollCode::pageDown;
    case QAbstractSlider::SliderToMinimum: return ScrollCode::top;
    case QAbstractSlider::SliderToMaximum: return ScrollCode::bottom;
    default: return ScrollCode::endScroll;
    }
}

}  // namespace

const char* const* const DownloadStepsWindow::kStepTexts = kDownloadStepTexts;

DownloadStepsWindow::DownloadStepsWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("downloadStepsWindow");
    setWindowTitle(kTitle);
    setSizeGripEnabled(true);

    viewport_ = new QWidget(this);
    viewport_->setObjectName("stepsViewport");
    viewport_->installEventFilter(this);
    content_ = new QWidget(viewport_);
    content_->setObjectName("stepsContent");
    content_->setFixedHeight(kStepsContentHeight);
    for (int step = 0; step < kStepCount; ++step) {
        // Centres the picture vertically inside its row; the text label shares the same top and
        // height.
        const int top = kTopMargin + step * kRowHeight + (kRowHeight - kStepPictureHeight) / 2;
        auto* picture = new QLabel(content_);
        picture->setObjectName(QString("stepPicture%1").arg(step + 1));
        picture->setPixmap(stepPicture(step));
        picture->setGeometry(8, top, kStepPictureWidth, kStepPictureHeight);
        auto* text = new QLabel(QString::fromLatin1(kStepTexts[step]), content_);
        text->setObjectName(QString("stepText%1").arg(step + 1));
        // Plain text, so nothing in a step text is read as markup.
        text->setTextFormat(Qt::PlainText);
        text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        text->setGeometry(8 + kStepPictureWidth + 16, top, 420, kStepPictureHeight);
    }

    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    scrollBar_->setObjectName("stepsScrollBar");
    scrollBar_->setTracking(false);  // the content follows the thumb when it is let go
    // actionTriggered comes with sliderPosition already moved for the action but value not yet
    // updated, which scroll relies on.
    connect(scrollBar_, &QScrollBar::actionTriggered, this, &DownloadStepsWindow::onScrollAction);

    auto* cancel = new QPushButton("CANCEL", this);
    cancel->setObjectName(controlName(kCancel));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* download = new QPushButton("DOWNLOAD", this);
    download->setObjectName(controlName(kDownload));
    download->setDefault(true);
    connect(download, &QPushButton::clicked, this, &QDialog::accept);

    auto* scrolled = new QHBoxLayout;
    scrolled->setSpacing(0);
    scrolled->addWidget(viewport_, 1);
    scrolled->addWidget(scrollBar_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(download);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(scrolled, 1);
    layout->addLayout(buttons);

    // Opening: the template's size, shortened when the content cannot fit the screen.
    QSize size = templateSize();
    // The parent's screen when there is one, else the primary screen.
    const QScreen* screen = parent != nullptr && parent->screen() != nullptr ? parent->screen()
                                                                               : QGuiApplication::primaryScreen();
    // Only the height is fitted to the screen's available area; the width stays the template's.
    if (screen != nullptr) size.setHeight(stepsWindowHeight(size.height(), screen->availableGeometry().height()));
    resize(size);
    // Recorded here and again on the first show, once the window system has placed the window.
    windowRect_ = geometry();
    scrollOffset_ = 0;
    // Client height is 0 until the viewport's first resize reports the real one.
    takeClientHeight(0);
}

QSize DownloadStepsWindow::templateSize() const {
    // Dialog units: a quarter of the average character width, an eighth of the line height.
    const QFontMetrics metrics(font());
    // An average width of 6 and line height of 16 give 473 * 6 / 4 = 709 by 498 * 16 / 8 = 996
    // pixels.
    return {kTemplateWidthDlu * metrics.averageCharWidth() / 4, kTemplateHeightDlu * metrics.height() / 8};
}

QWidget* DownloadStepsWindow::control(int id) const { return findChild<QWidget*>(controlName(id)); }

void DownloadStepsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show records the window rectangle.
    if (opened_) return;
    opened_ = true;
    windowRect_ = geometry();
}

bool DownloadStepsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && event->type() == QEvent::Resize) {
        // The content follows the viewport's width; its height stays fixed.
        content_->setFixedWidth(viewport_->width());
        takeClientHeight(viewport_->height());
    }
    // The event is passed on, not consumed.
    return QDialog::eventFilter(watched, event);
}

void DownloadStepsWindow::takeClientHeight(int height) {
    // The offset stays as it is; only the bar is set up anew.
    clientHeight_ = height;
    const StepsScrollBar bar = stepsScrollBar(height);
    scrollBar_->setRange(0, bar.maximum);
    scrollBar_->setPageStep(bar.pageSize);
    // Single step is a hundredth of the maximum, at least 1: a maximum of 250 gives 2, one of 80
    // gives 1.
    scrollBar_->setSingleStep(bar.maximum / 100 > 0 ? bar.maximum / 100 : 1);
    // Value and thumb both go to 0 whatever scrollOffset_ holds.
    scrollBar_->setValue(0);
    scrollBar_->setSliderPosition(0);
    scrollBar_->setEnabled(bar.enabled);
    // Kept visible even when disabled.
    scrollBar_->setVisible(true);
}

void DownloadStepsWindow::onScrollAction(int action) {
    // Ignores actions raised while scroll itself is moving the bar.
    if (applyingMove_) return;
    if (action == QAbstractSlider::SliderMove) {
        // Tracking is off, so this is the thumb let go (or a wheel turn on the bar).
        if (!scrollBar_->isSliderDown()) scroll(ScrollCode::thumbPosition, scrollBar_->sliderPosition());
        return;
    }
    // sliderPosition already reflects the action, so it is the thumb position the rules receive.
    scroll(scrollCodeOf(action), scrollBar_->sliderPosition());
}

void DownloadStepsWindow::scroll(ScrollCode code, int thumbPosition) {
    // The move is a change to the offset, or nullopt when the request does nothing; a move of 20
    // from offset 40 gives 60 and puts the content at y -60.
    const std::optional<int> move = stepsScrollMove(code, clientHeight_, scrollOffset_, thumbPosition);
    applyingMove_ = true;
    if (move) {
        scrollOffset_ += *move;
        scrollBar_->setSliderPosition(scrollOffset_);
        scrollBar_->setValue(scrollOffset_);
        content_->move(0, -scrollOffset_);
    } else {
        // Nothing happens: the thumb goes back where it was.
        scrollBar_->setSliderPosition(scrollBar_->value());
    }
    // Cleared only after the bar is set, so signals raised by those calls are ignored.
    applyingMove_ = false;
}

}  // namespace korvane
