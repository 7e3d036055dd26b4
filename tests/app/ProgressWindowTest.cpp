/*
 * Tests the progress dialog with Qt and GoogleTest. The dialog disables its owner while it exists
 * and shows a status line: a sender puts the text in the process-wide StatusMailbox and posts a
 * bare status event, and the window reads the text when it handles that event. It steps a bar on a
 * 2000 ms timer and turns the first cancel into the shared cancelRequested flag, which
 * pumpAndTakeCancel reports once. The fixture shows an owner dialog for each test and reaches the
 * controls through their ids. Layout and painting depend on real fonts and window geometry, so the
 * last test reruns this binary under a virtual X server and checks that three named tests pass
 * there.
 */
#include "app/qt/ProgressWindow.h"
#include "job/CancelRequested.h"
#include "job/StatusMailbox.h"
#include "tests/app/UnderXvfb.h"
#include "tests/support/ChildProcess.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <string>
#include <functional>
#include <vector>
#include <gtest/gtest.h>

namespace korvane {
namespace {

// Drains the queue once, so posted status events, resizes and show events are handled before a
// test reads the widgets.
void processPending() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

class ProgressWindowTest : public ::testing::Test {
protected:
    // The owner is shown before each test so every window has a visible, enabled parent to disable
    // and to centre on.
    void SetUp() override {
        owner_.setObjectName("stand-in main window");
        owner_.show();
    }

    // These helpers rely on control() returning the widget kind that each id names, because
    // static_cast does not check the type.
    QPushButton* cancelOf(ProgressWindow& window) {
        return static_cast<QPushButton*>(window.control(ProgressWindow::kCancel));
    }
    QProgressBar* barOf(ProgressWindow& window) {
        return static_cast<QProgressBar*>(window.control(ProgressWindow::kProgressBar));
    }
    QString statusOf(ProgressWindow& window) {
        return static_cast<QLabel*>(window.control(ProgressWindow::kStatusLine))->text();
    }

    QDialog owner_;
};

// Checks the fresh window before it is shown: its fixed texts, the two-line Cancel caption with
// its mnemonic, the bar range 1..50 and an empty status line.
TEST_F(ProgressWindowTest, CarriesTheTemplatesTitleTextsAndControls) {
    ProgressWindow window(&owner_);
    EXPECT_EQ(window.windowTitle(), "Processing . . .");
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(cancelOf(window)->text(), "C&ANCEL\n[ESC]");
    // With a minimum of 1, a reset QProgressBar reports minimum minus one, which is 0, and the
    // show test below expects that value.
    EXPECT_EQ(barOf(window)->minimum(), 1);
    EXPECT_EQ(barOf(window)->maximum(), 50);
    EXPECT_EQ(statusOf(window), "");
    QStringList labels;
    for (QLabel* label : window.findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("Please Wait."));
    EXPECT_TRUE(labels.contains("Processing . . ."));
}

// Only the window that actually disabled the owner enables it again. The inner window finds the
// owner already disabled and records that with ownerDisabled() false, so its destruction leaves
// the owner disabled until the outer window goes.
TEST_F(ProgressWindowTest, DisablesItsOwnerWhileItExistsWithoutBeingDisabledItself) {
    {
        ProgressWindow outer(&owner_);
        outer.show();
        EXPECT_FALSE(owner_.isEnabled());
        EXPECT_TRUE(outer.isEnabled());
        EXPECT_TRUE(cancelOf(outer)->isEnabled());
        {
            // A second window over an owner that is already disabled must not
            // give it back while the first still stands.
            ProgressWindow inner(&owner_);
            EXPECT_FALSE(inner.ownerDisabled());
        }
        EXPECT_FALSE(owner_.isEnabled());
    }
    EXPECT_TRUE(owner_.isEnabled());

    // The owner is deleted before the window. The test passes only if the window's destructor
    // leaves the deleted owner alone.
    auto* doomedOwner = new QDialog;
    doomedOwner->show();
    ProgressWindow outlives(doomedOwner);
    delete doomedOwner;  // the window must not touch it afterwards
}

// cancelRequested is shared across the process. Setting it first shows that construction clears
// it, so a cancel left over from an earlier load cannot reach a new window.
TEST_F(ProgressWindowTest, ConstructionClearsCancelRequested) {
    cancelRequested = true;
    ProgressWindow window(&owner_);
    EXPECT_FALSE(cancelRequested.load());
}

// One way of cancelling. name becomes the suffix of the test name through the generator given to
// INSTANTIATE_TEST_SUITE_P.
struct CancelWay {
    const char* name;
    std::function<void(ProgressWindow&, QPushButton*)> press;
};

class ProgressWindowCancelTest : public ProgressWindowTest, public ::testing::WithParamInterface<CancelWay> {};

// For each way, the first press sets the flag, disables and relabels Cancel, and leaves the window
// open. pumpAndTakeCancel then returns true exactly once. After the flag is cleared by hand, a
// second press must neither set it nor be reported.
TEST_P(ProgressWindowCancelTest, FirstCancelIsSentAndASecondDoesNothing) {
    ProgressWindow window(&owner_);
    window.show();
    QPushButton* cancel = cancelOf(window);
    EXPECT_FALSE(window.pumpAndTakeCancel());

    GetParam().press(window, cancel);
    EXPECT_TRUE(cancelRequested.load());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(cancel->text(), "Cancel Sent");
    EXPECT_TRUE(window.isVisible()) << "the owner closes it when the load ends";
    EXPECT_TRUE(window.pumpAndTakeCancel());
    EXPECT_FALSE(window.pumpAndTakeCancel());

    cancelRequested = false;
    GetParam().press(window, cancel);
    EXPECT_FALSE(window.pumpAndTakeCancel());
    EXPECT_FALSE(cancelRequested.load());
    EXPECT_TRUE(window.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProgressWindowCancelTest,
    ::testing::Values(CancelWay{"Button", [](ProgressWindow&, QPushButton* cancel) { QTest::mouseClick(cancel, Qt::LeftButton); }},
                      CancelWay{"Escape", [](ProgressWindow& window, QPushButton*) { QTest::keyClick(&window, Qt::Key_Escape); }},
                      CancelWay{"CloseRequest", [](ProgressWindow& window, QPushButton*) { window.close(); }}),
    [](const ::testing::TestParamInfo<CancelWay>& way) { return std::string(way.param.name); });

// Sees each status announcement before the window handles it.
class StatusEventSpy : public QObject {
public:
    // Installing itself as an event filter lets it see each event before the window's own handler.
    // eventFilter returns false, so every event still reaches the window.
    explicit StatusEventSpy(ProgressWindow& window) : window_(window) { window.installEventFilter(this); }
    QStringList lineBeforeEachEvent;
    bool eventFilter(QObject*, QEvent* event) override {
        // Records the status line as it stood just before the window handled this announcement.
        if (event->type() == ProgressWindow::statusEventType())
            lineBeforeEachEvent << static_cast<QLabel*>(window_.control(ProgressWindow::kStatusLine))->text();
        return false;
    }

private:
    ProgressWindow& window_;
};

// Both posts happen before any processing, so two events are queued while the mailbox keeps only
// the later text. The spy therefore sees "" before the first event, and the second text before the
// second event.
TEST_F(ProgressWindowTest, TwoTextsPostedBeforeTheWindowFetchesShowOnlyTheSecond) {
    ProgressWindow window(&owner_);
    window.show();
    StatusEventSpy spy(window);
    // postStatus returns true while the window behind the handle exists, as the test on deleted
    // windows shows.
    ASSERT_TRUE(postStatus(window.handle(), "Connecting to server to retrieve application... "));
    ASSERT_TRUE(postStatus(window.handle(), "Waiting for device to restart..."));
    processPending();
    EXPECT_EQ(statusOf(window), "Waiting for device to restart...");
    // The first text was never on the line, not even between the two announcements.
    EXPECT_EQ(spy.lineBeforeEachEvent, QStringList({"", "Waiting for device to restart..."}));
}

// Three ticks from 0 give 5, 10, 15. Hiding stops the timer. Showing again must reset the bar to
// 0, restart the timer and re-enable the Cancel that was pressed before hiding.
TEST_F(ProgressWindowTest, HidingAndShowingRestartsTheBarTheTimerAndCancel) {
    ProgressWindow window(&owner_);
    window.show();
    EXPECT_EQ(barOf(window)->value(), 0);
    EXPECT_TRUE(window.tickTimer().isActive());
    EXPECT_EQ(window.tickTimer().interval(), 2000);
    EXPECT_EQ(window.focusWidget(), barOf(window));
    for (int tick = 0; tick < 3; ++tick) window.advanceBar();
    EXPECT_EQ(barOf(window)->value(), 15);
    QTest::mouseClick(cancelOf(window), Qt::LeftButton);

    window.hide();
    EXPECT_FALSE(window.tickTimer().isActive());
    window.show();
    EXPECT_EQ(barOf(window)->value(), 0);
    EXPECT_TRUE(window.tickTimer().isActive());
    EXPECT_TRUE(cancelOf(window)->isEnabled());
}

// Whether `label` has room for its whole text, wrapped where it wraps.
::testing::AssertionResult showsWhole(const QLabel& label) {
    const QRect room = label.contentsRect();
    const int flags = Qt::AlignCenter | (label.wordWrap() ? Qt::TextWordWrap : 0);
    const QRect needed = label.fontMetrics().boundingRect(room, flags, label.text());
    if (needed.width() <= room.width() && needed.height() <= room.height()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << label.text().toStdString() << "\" needs " << needed.width() << "x"
                                         << needed.height() << ", has " << room.width() << "x" << room.height();
}

// Each text arrives the way a sender delivers it: mailbox first, then a bare status event. The
// longest text, 40 sentences of 42 characters (1680 in all), must wrap so the frame stays within
// the available screen width.
TEST_F(ProgressWindowTest, EveryStatusTextIsShownWholeWithinTheScreen) {
    ProgressWindow window(&owner_);
    window.show();
    const auto* status = static_cast<const QLabel*>(window.control(ProgressWindow::kStatusLine));
    QString endless;
    for (int i = 0; i < 40; ++i) endless += "Load Command To Device Failed on block 7. ";
    // Short first: the window opens at its first width.
    for (const QString& text : {QString("Communicating with pad... "),
                                QString("RBA load complete. Waiting for device to install and restart."),
                                QString("Loading RBAIPP350.OGZ block 1 of 11"), endless}) {
        StatusMailbox::processWide().set(text.toStdString());
        QCoreApplication::postEvent(&window, new QEvent(ProgressWindow::statusEventType()));
        processPending();
        EXPECT_EQ(status->text(), text);
        EXPECT_TRUE(showsWhole(*status));
        const QRect screen = window.screen()->availableGeometry();
        EXPECT_LE(window.frameGeometry().width(), screen.width()) << text.toStdString();
    }
}

// The fixed labels, the status, the bar and Cancel, top to bottom.
std::vector<QWidget*> layoutOrder(ProgressWindow& window) {
    std::vector<QWidget*> widgets;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == "Please Wait.") widgets.push_back(label);
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == "Processing . . .") widgets.push_back(label);
    widgets.push_back(window.control(ProgressWindow::kStatusLine));
    widgets.push_back(window.control(ProgressWindow::kProgressBar));
    widgets.push_back(window.control(ProgressWindow::kCancel));
    return widgets;
}

// Requires each control to end at or above the top of the next one, every control to lie inside
// the window, the three labels to show whole, and Cancel to be at least its size hint. That hint
// must in turn be tall enough for both lines of the caption.
void expectLaidOut(ProgressWindow& window, const QString& text) {
    const std::vector<QWidget*> widgets = layoutOrder(window);
    ASSERT_EQ(widgets.size(), 5u);
    for (std::size_t i = 0; i + 1 < widgets.size(); ++i) {
        EXPECT_LE(widgets[i]->geometry().bottom(), widgets[i + 1]->geometry().top())
            << widgets[i]->objectName().toStdString() << " runs into the next control under \""
            << text.toStdString() << "\"";
    }
    for (QWidget* widget : widgets)
        EXPECT_TRUE(window.rect().contains(widget->geometry())) << text.toStdString();
    // Indexes 0 to 2 are the two fixed labels and the status line; index 3 is the bar, which has
    // no text to measure.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(showsWhole(*static_cast<QLabel*>(widgets[i])));
    const auto* cancel = static_cast<QPushButton*>(widgets[4]);
    EXPECT_GE(cancel->height(), cancel->sizeHint().height()) << "the caption's two lines need their height";
    EXPECT_GE(cancel->width(), cancel->sizeHint().width());
    EXPECT_GE(cancel->sizeHint().height(),
              cancel->fontMetrics().size(Qt::TextShowMnemonic, cancel->text()).height());
    EXPECT_TRUE(cancel->text().contains('\n'));
}

TEST_F(ProgressWindowTest, NoControlCoversAnotherAndCancelShowsBothLinesAtEveryStatusLength) {
    ProgressWindow window(&owner_);
    window.show();
    // The path has no spaces, so word wrap finds no break point in its roughly 200 characters.
    QString endless, path = "/var/lib/korvane-field-loader/";
    for (int i = 0; i < 40; ++i) endless += "Load Command To Device Failed on block 7. ";
    for (int i = 0; i < 12; ++i) path += "PACKAGEFOLDER" + QString::number(i) + "/";
    // The texts cover an empty status, CRLF and LF line breaks, a long wrapping text, an
    // unbreakable path, and a short text after the long ones.
    const QString texts[] = {"",
                             "Communicating with pad... ",
                             "RBA load complete.\r\nWaiting for device to install and restart.",
                             "Step 1 of 3\nStep 2 of 3\nStep 3 of 3\nStep 4\nStep 5",
                             endless,
                             path,
                             "Short again."};
    for (const QString& text : texts) {
        StatusMailbox::processWide().set(text.toStdString());
        QCoreApplication::postEvent(&window, new QEvent(ProgressWindow::statusEventType()));
        processPending();
        expectLaidOut(window, text);
        // As a window manager may size it: smaller than asked, never than its minimum.
        window.resize(window.width(), 60);
        processPending();
        expectLaidOut(window, text + " (made smaller)");
    }
}

// The owner gets a fixed geometry. The window's frame centre must lie within 2 px of the owner's
// on each axis, which allows for rounding when a size difference is odd.
TEST_F(ProgressWindowTest, OpensCentredOnItsOwner) {
    owner_.setGeometry(100, 80, 600, 440);
    processPending();
    ProgressWindow window(&owner_);
    window.show();
    processPending();
    const QPoint centre = window.frameGeometry().center(), ownerCentre = owner_.frameGeometry().center();
    EXPECT_LE(std::abs(centre.x() - ownerCentre.x()), 2) << centre.x() << " vs " << ownerCentre.x();
    EXPECT_LE(std::abs(centre.y() - ownerCentre.y()), 2) << centre.y() << " vs " << ownerCentre.y();
}

// Below 46 the next position adds five (0 to 5, 1 to 6, 45 to 50). From 46 up it wraps to 1, the
// bar's minimum, so an empty bar reaches full in ten ticks.
TEST(ProgressBarTest, StepsByFiveAndStartsAgainPastTheEnd) {
    const int cases[][2] = {{0, 5}, {1, 6}, {45, 50}, {46, 1}, {50, 1}};
    for (const auto& c : cases) EXPECT_EQ(ProgressWindow::nextBarPosition(c[0]), c[1]) << c[0];
    // A full sweep from the empty bar takes ten ticks.
    int position = 0;
    for (int tick = 0; tick < 10; ++tick) position = ProgressWindow::nextBarPosition(position);
    EXPECT_EQ(position, 50);
    EXPECT_EQ(ProgressWindow::nextBarPosition(position), 1);
}

// The handle outlives the window. Deleting the window with an event still queued must not break
// the drain that follows. A later post returns false and leaves the earlier mailbox text in place.
TEST_F(ProgressWindowTest, StatusPostedAfterTheWindowIsGoneIsDropped) {
    auto* window = new ProgressWindow(&owner_);
    window->show();
    const ProgressWindowHandle handle = window->handle();
    ASSERT_TRUE(postStatus(handle, "Sec Bin Retrieval in Progress... "));
    delete window;  // with its announcement still queued
    processPending();
    EXPECT_FALSE(postStatus(handle, "Canceling..."));
    EXPECT_EQ(StatusMailbox::processWide().text(), "Sec Bin Retrieval in Progress... ");
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// What the X server shows of `widget`: black where nothing was ever painted.
TEST_F(ProgressWindowTest, PaintsOnTheScreenWhileTheLoadPumps) {
    // Grabbing the window's pixels from the screen needs the xcb platform; under other platforms
    // the test is skipped.
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a real X server (xvfb-run)";
    // As in the program: the main window is a modal dialog for the life of the process.
    owner_.hide();
    owner_.setModal(true);
    owner_.show();
    processPending();
    ProgressWindow window(&owner_);
    window.show();
    QString wrapped;
    for (int i = 0; i < 12; ++i) wrapped += "Load Command To Device Failed on block 7. ";
    const std::pair<const char*, QString> statuses[] = {{"short", "Loading RBAIPP350.OGZ block 1 of 11"},
                                                        {"wrapped", wrapped}};
    for (const auto& [name, text] : statuses) {
        StatusMailbox::processWide().set(text.toStdString());
        QCoreApplication::postEvent(&window, new QEvent(ProgressWindow::statusEventType()));
        QImage shown;
        // Polls for up to 5000 ms. Each try pumps events and grabs the window's area, and it stops
        // once the pixel at mid-width on row 4 is no longer black.
        const bool painted = test::waitUntil(
            [&] {
                processPending();
                shown =
                    window.screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height()).toImage();
                return !shown.isNull() && shown.pixelColor(shown.width() / 2, 4) != QColor(Qt::black);
            },
            5000);
        EXPECT_TRUE(painted) << name;
        // For a person to look at: what the X server shows.
        if (const char* folder = std::getenv("KORVANE_SCREENSHOT_DIR"))
            shown.save(QString("%1/progress-window-%2.png").arg(folder, name));
    }
}

// The layout and the painting under a real X server (a virtual one), whose
// fonts and window geometry are the window system's: this binary runs
// itself there for those tests.
TEST(ProgressWindowUnderX, NoControlCoversAnotherAndTheWindowPaints) {
    // The child run is already under X and skips this test. Without that skip the child would
    // start X again for itself.
    if (test::underXvfb()) GTEST_SKIP() << "already under the X server";
    const test::XvfbRun run = test::runSelfUnderXvfb(
        "ProgressWindowTest.NoControlCoversAnother*:ProgressWindowTest.PaintsOnTheScreenWhileTheLoadPumps:"
        "ProgressWindowTest.EveryStatusText*");
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.status, 0) << run.output;
    // Besides a zero exit status, the summary must count three passed tests, so a filter that
    // matched fewer tests also fails.
    EXPECT_NE(run.output.find("[  PASSED  ] 3 tests."), std::string::npos) << run.output;
}

}  // namespace
}  // namespace korvane
