/*
 * Tests that a load worker thread can call the Qt operator's prompts and messages while the
 * windows still appear on the GUI thread, and that the worker blocks until the prompt is answered.
 * A timer-driven ModalAnswerer plays the person at the desk: it clicks controls in whichever modal
 * window of its type is active. SetUp turns on unattended mode and records every message together
 * with the thread that delivered it. Results are read back only after runLoadWorker has returned.
 */
#include "app/qt/ComPortPrompt.h"
#include "app/qt/MessageBox.h"
#include "app/qt/PciVersionPrompt.h"
#include "app/qt/ProgressWindow.h"
#include "app/qt/QtOperator.h"
#include "pad/SerialPort.h"
#include "platform/MessagePump.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tools/padpeer/PtyPeer.h"
#include "job/CancelRequested.h"
#include "job/LoadJob.h"
#include "workflows/LoadWorker.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace korvane {
namespace {

// Spins the Qt event loop in 20 ms slices until condition holds, and returns false once timeoutMs
// has passed. The condition is checked before each slice, so a condition that is already true
// returns at once without processing any events.
bool processEventsUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Plays the operator: whenever a modal window of type T is up, `answer` is run on it.
template <typename T>
class ModalAnswerer {
public:
    // The 10 ms timer fires only while the GUI thread is processing events, so an answer can
    // arrive only inside a modal loop or processEventsUntil. onThread and answered are set before
    // answer_ runs. If the modal is still visible on the next tick, it is answered again and the
    // count rises.
    explicit ModalAnswerer(std::function<void(T&)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
            if (modal == nullptr || !modal->isVisible()) return;
            onThread = modal->thread();
            ++answered;
            answer_(*modal);
        });
        timer_.start();
    }
    // Thread that owned the last modal answered; a test compares it with the application thread to
    // prove the prompt ran on the GUI thread.
    QThread* onThread = nullptr;
    int answered = 0;

private:
    std::function<void(T&)> answer_;
    QTimer timer_;
};

class QtOperatorTest : public ::testing::Test {
protected:
    // The main window is shown so QtOperator has a visible parent to disable and re-enable. The
    // observer captures both the text and the calling thread, so tests can check that messages
    // were delivered on the GUI thread.
    void SetUp() override {
        mainWindow_.setObjectName("mainWindow");
        mainWindow_.show();
        ::setenv("KORVANE_UNATTENDED", "1", 1);  // nobody to press OK on the messages
        setMessageObserver([this](const std::string& text) {
            messages_.push_back(text);
            messageThreads_.push_back(QThread::currentThread());
        });
    }
    // Clears the observer so the lambda that captures this fixture is not called after the fixture
    // is gone.
    void TearDown() override { setMessageObserver(nullptr); }

    QDialog mainWindow_;
    std::vector<std::string> messages_;
    std::vector<QThread*> messageThreads_;
};

TEST_F(QtOperatorTest, PromptCalledFromAWorkerRunsOnTheGuiThreadAndBlocksTheWorkerUntilAnswered) {
    QtOperator op(&mainWindow_);
    ModalAnswerer<PciVersionPrompt> operatorAtTheDesk(
        [](PciVersionPrompt& prompt) { QTest::mouseClick(prompt.control(PciVersionPrompt::kV4), Qt::LeftButton); });
    LoadJob job;
    std::optional<bool> answer;
    QThread* workerThread = nullptr;
    // Atomic because the worker writes it while the GUI thread runs the answerer; -1 shows the
    // worker never reached the assignment.
    std::atomic<int> answeredWhenReturned{-1};
    ASSERT_TRUE(runLoadWorker(op, job, [&](LoadJob&) {
        workerThread = QThread::currentThread();
        answer = op.runPciVersionPrompt();
        // Read on the worker right after the prompt returns; a value of 1 shows the prompt did not
        // return before the click.
        answeredWhenReturned = operatorAtTheDesk.answered;
        op.showMessage("Could not determine PCI version.");
        return 0;
    }, LoadFamily::ingenico));
    // Clicking the kV4 button is expected to yield true.
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_EQ(answeredWhenReturned.load(), 1) << "the worker went on only after the operator answered";
    EXPECT_EQ(operatorAtTheDesk.onThread, qApp->thread());
    EXPECT_NE(workerThread, qApp->thread());
    EXPECT_EQ(messages_, std::vector<std::string>{"Could not determine PCI version."});
    EXPECT_EQ(messageThreads_, std::vector<QThread*>{qApp->thread()});
}

TEST_F(QtOperatorTest, ComPortPromptFromTheWorkerReopensTheJobsPort) {
    test::TempDir devices;
    padpeer::PtyPeer pad;
    // The pseudo-terminal pad is linked into the temporary device directory under number 9, and
    // the device-directory variable points the serial port there, so port 9 resolves to the pad.
    pad.linkAs(devices.path(), 9);
    ::setenv("KORVANE_DEVICE_DIR", devices.path().c_str(), 1);
    QtOperator op(&mainWindow_);
    int attempt = 0;
    ModalAnswerer<ComPortPrompt> operatorAtTheDesk([&attempt](ComPortPrompt& prompt) {
        // First a number that cannot be right, then the port the pad came back on.
        static_cast<QLineEdit*>(prompt.control(ComPortPrompt::kPortEdit))->setText(attempt++ == 0 ? "0" : "9");
        QTest::mouseClick(prompt.control(ComPortPrompt::kOk), Qt::LeftButton);
    });
    SerialPort port;
    LoadJob job;
    job.serialPort = &port;
    std::optional<int> chosen;
    runLoadWorker(op, job, [&](LoadJob& borrowed) {
        chosen = op.runComPortPrompt(*borrowed.serialPort);
        return 0;
    }, LoadFamily::ingenico);
    ::unsetenv("KORVANE_DEVICE_DIR");
    EXPECT_EQ(chosen, std::optional<int>(9));
    // Two answers: the out-of-range 0 produced the range message and a second prompt, and then 9
    // was accepted.
    EXPECT_EQ(operatorAtTheDesk.answered, 2);
    EXPECT_EQ(messages_, std::vector<std::string>{"Com Port Out of Range(1-255)."});
    // The prompt reopened the job's own SerialPort object on the chosen number.
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.portNumber(), 9);
}

TEST_F(QtOperatorTest, ProgressWindowFollowsTheWorkersStatusAndCancelReachesIt) {
    QtOperator op(&mainWindow_);
    std::unique_ptr<ProgressView> progress = op.openProgressWindow();
    // Opening the progress window disables the main window until the view is destroyed, which the
    // end of the test checks.
    EXPECT_FALSE(mainWindow_.isEnabled());
    progress->show();
    ProgressWindow* shown = nullptr;
    // The test finds the widget among the visible top-level windows so it can reach the window's
    // controls.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* candidate = qobject_cast<ProgressWindow*>(top); candidate != nullptr && candidate->isVisible())
            shown = candidate;
    ASSERT_NE(shown, nullptr);
    auto* statusLine = static_cast<QLabel*>(shown->control(ProgressWindow::kStatusLine));

    // The operator presses Cancel once the worker's text is on the screen.
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (statusLine->text() == "Connecting to server to retrieve application... ")
            QTest::mouseClick(shown->control(ProgressWindow::kCancel), Qt::LeftButton);
    });
    watcher.start();

    LoadJob job;
    job.progressWindow = progress->handle();
    ASSERT_TRUE(runLoadWorker(op, job, [](LoadJob& borrowed) {
        borrowed.postStatus("Connecting to server to retrieve application... ");
        // The worker polls the process-wide cancel flag that the Cancel click is expected to set;
        // returning 1 on timeout makes the test fail instead of hang.
        if (!test::waitUntil([] { return cancelRequested.load(); }, 10000)) return 1;
        borrowed.postStatus("Canceling...");
        borrowed.errorText = "User canceled file load.";
        return 2;
    }, LoadFamily::ingenico));
    EXPECT_FALSE(job.succeeded);
    EXPECT_EQ(job.errorText, "User canceled file load.");
    // The last status is posted from the worker, so the label may change only after more events
    // are processed.
    EXPECT_TRUE(processEventsUntil([&] { return statusLine->text() == "Canceling..."; }));
    EXPECT_TRUE(progress->pumpAndTakeCancel());

    const ProgressWindowHandle handle = progress->handle();
    progress.reset();
    EXPECT_TRUE(mainWindow_.isEnabled());
    // isWindow on the saved handle turns false once the view is destroyed.
    EXPECT_FALSE(handle.isWindow());
    // cancelRequested is process-wide; clearing it keeps it from cancelling later tests.
    cancelRequested = false;
}

TEST_F(QtOperatorTest, CoreWaitsOnTheGuiThreadPumpQtEventsAndNowhereElse) {
    int ran = 0;
    {
        QtOperator op(&mainWindow_);
        QTimer::singleShot(0, [&] { ++ran; });
        // pumpMessages on another thread must not run Qt events, so the single-shot timer may
        // count only when pumped on the GUI thread.
        std::thread elsewhere([] { pumpMessages(); });
        elsewhere.join();
        pumpMessages();
        EXPECT_EQ(ran, 1);
    }
    QTimer::singleShot(0, [&] { ++ran; });
    pumpMessages();  // the hook went with the operator
    EXPECT_EQ(ran, 1);
    // Runs the second timer that is left over, so it cannot fire in a later test after ran has
    // gone out of scope.
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace korvane
