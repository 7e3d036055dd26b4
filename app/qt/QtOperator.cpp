/*
 * Implements the operator interface for Qt. Every call goes through runOnGuiThread, which runs
 * directly on the user-interface thread or through a blocking queued call on qApp from a worker. A
 * progress view wraps a ProgressWindow that is created and destroyed on the user-interface thread.
 * The prompts are modal dialogs placed over the main window and return nullopt when cancelled. The
 * constructor installs a pump hook that processes Qt events, and the destructor removes it.
 */
#include "app/qt/QtOperator.h"

#include "app/qt/ComPortPrompt.h"
#include "app/qt/DownloadStepsWindow.h"
#include "app/qt/MessageBox.h"
#include "app/qt/PciVersionPrompt.h"
#include "app/qt/ProgressWindow.h"
#include "app/qt/WindowPlacement.h"
#include "platform/MessagePump.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <type_traits>

namespace korvane {
namespace {

// False whenever no application object exists.
bool onGuiThread() { return QCoreApplication::instance() != nullptr && QThread::currentThread() == qApp->thread(); }

// Runs `work` on the user-interface thread and returns its result there;
// from another thread the caller waits until it has run.
template <typename Work>
auto runOnGuiThread(Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    if (onGuiThread()) return work();
    if constexpr (std::is_void_v<Result>) {
        // Capturing by reference is possible only because the blocking connection returns after
        // the lambda has run, while `work` and `result` still live.
        QMetaObject::invokeMethod(qApp, [&work] { work(); }, Qt::BlockingQueuedConnection);
    } else {
        // Result must be default-constructible; the lambda then assigns into it on the
        // user-interface thread.
        Result result{};
        QMetaObject::invokeMethod(qApp, [&work, &result] { result = work(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

// The core's view of one ProgressWindow; the window itself lives and dies
// on the user-interface thread.
class QtProgressView : public ProgressView {
public:
    explicit QtProgressView(QWidget* owner) {
        window_ = runOnGuiThread([owner] { return std::make_unique<ProgressWindow>(owner); });
        // The handle is copied once here, so handle() later needs no hop to the user-interface
        // thread.
        handle_ = window_->handle();
    }
    ~QtProgressView() override {
        runOnGuiThread([this] { window_.reset(); });
    }

    void show() override {
        runOnGuiThread([this] {
            window_->show();
            window_->raise();
            window_->repaint();
        });
    }
    void hide() override {
        runOnGuiThread([this] { window_->hide(); });
    }
    ProgressWindowHandle handle() const override { return handle_; }
    // No hop here: the call runs on the caller's thread and reads the window's atomic latch
    // directly.
    bool pumpAndTakeCancel() override { return window_->pumpAndTakeCancel(); }

private:
    std::unique_ptr<ProgressWindow> window_;
    ProgressWindowHandle handle_;
};

// A window that is passed in wins; otherwise the first top-level widget named "mainWindow".
QWidget* applicationMainWindow(QWidget* given) {
    if (given != nullptr) return given;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "mainWindow") return top;
    return nullptr;
}

}  // namespace

QtOperator::QtOperator(QWidget* mainWindow) : mainWindow_(applicationMainWindow(mainWindow)) {
    setMessagePumpHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

QtOperator::~QtOperator() {
    // The hook is cleared only on the user-interface thread, the thread the constructor is meant
    // to run on.
    if (onGuiThread()) setMessagePumpHook({});
}

void QtOperator::showMessage(const std::string& text) {
    runOnGuiThread([this, &text] {
        // A disabled main window would disable its message box as well.
        QWidget* parent = mainWindow_ != nullptr && mainWindow_->isEnabled() ? mainWindow_.data() : nullptr;
        korvane::showMessage(parent, text);
    });
}

std::unique_ptr<ProgressView> QtOperator::openProgressWindow() {
    return std::make_unique<QtProgressView>(mainWindow_.data());
}

std::optional<int> QtOperator::runComPortPrompt(SerialPort& port) {
    return runOnGuiThread([this, &port]() -> std::optional<int> {
        ComPortPrompt prompt(port);
        placeOver(&prompt, mainWindow_);
        // Escape or the close box gives nullopt; only an accepted prompt gives a port.
        if (prompt.exec() != QDialog::Accepted) return std::nullopt;
        return prompt.chosenPort;
    });
}

bool QtOperator::runDownloadStepsWindow() {
    return runOnGuiThread([this] {
        DownloadStepsWindow steps;
        placeOver(&steps, mainWindow_);
        return steps.exec() == QDialog::Accepted;
    });
}

std::optional<bool> QtOperator::runPciVersionPrompt() {
    return runOnGuiThread([this]() -> std::optional<bool> {
        PciVersionPrompt prompt;
        placeOver(&prompt, mainWindow_);
        if (prompt.exec() != QDialog::Accepted) return std::nullopt;
        return prompt.v4Chosen;
    });
}

void QtOperator::showBusy(bool busy) {
    runOnGuiThread([busy] {
        // Qt keeps override cursors as a stack, so each showBusy(true) needs one showBusy(false)
        // to undo it.
        if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
        else QApplication::restoreOverrideCursor();
    });
}

}  // namespace korvane
