#include "app/qt/ModelButtonPress.h"

#include "app/qt/MainWindow.h"
#include "app/qt/QtOperator.h"
#include "workflows/ModelSelection.h"


namespace korvane {

void connectModelButtons(MainWindow& window) {
    QObject::connect(&window, &MainWindow::modelButtonPressed, &window, [&window](int controlId) {
        // Without a configuration the buttons stay hidden; a press cannot come.
        if (!window.installationConfig()) return;
        QtOperator op(&window);
        pressModelButtonInWindow(op, *window.installationConfig(), window.currentControls(), window.cacheStamp,
                                 window.lastLoadedVariant, controlId);
    });
}

}  // namespace korvane
