#include "app/qt/PadLoaderApp.h"

#include "app/qt/AppIcon.h"
#include "app/qt/DesktopCommandLine.h"
#include "app/qt/MainWindow.h"
#include "app/qt/ModelButtonPress.h"
#include "app/qt/MessageBox.h"
#include "app/shell/DesktopArguments.h"
#include "app/shell/SettingsFile.h"
#include "platform/InstanceLock.h"
#include "platform/TerminationSignal.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>

namespace korvane {
namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt ends the process when it finds no display; asked first, the program can
// still say what it would have shown.
bool hasDisplay() { return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"); }

}  // namespace

int PadLoaderApp::run(int argc, char** argv) {
    if (const std::optional<int> status = answerInformationRequest(argc, argv)) return *status;

    // First, so a SIGTERM that arrives once the lock is held closes the window
    // the orderly way.
    const int signalPipe = installTerminationSignalPipe();

    InstanceLock lock;
    if (!lock.acquire()) {
        if (!hasDisplay()) {
            std::fprintf(stderr, "%s\n", kSecondInstanceMessage);
            return 1;
        }
        QApplication application(argc, argv);
        showMessage(nullptr, kSecondInstanceMessage);
        return 1;
    }
    if (isInstanceCheckOnly(argc, argv)) return 0;
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "korvane-field-loader: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not "
                     "set); korvane-load loads a pad without one\n");
        return 1;
    }

    QApplication application(argc, argv);
    application.setApplicationName("KorvaneFieldLoader");
    application.setWindowIcon(appIcon());

    MainWindow window;
    connectModelButtons(window);
    const SettingsFile settings;
    window.comPortText = settings.load();

    QSocketNotifier* terminate = nullptr;
    if (signalPipe >= 0) {
        terminate = new QSocketNotifier(signalPipe, QSocketNotifier::Read, &window);
        QObject::connect(terminate, &QSocketNotifier::activated, &window, [&window, signalPipe] {
            takeTerminationSignal(signalPipe);
            // As the window's close button: the dialog ends without taking the controls' values.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != &window && top->isModal() && top->isVisible()) top->close();
            window.reject();
        });
    }

    window.exec();
    if (!settings.save(window.comPortText)) showMessage(nullptr, SettingsFile::kWriteFailedMessage);
    return 0;
}

}  // namespace korvane
