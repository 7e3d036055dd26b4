/*
 * Each message goes first to the test observer if one is set, then to standard error with every
 * CRLF turned into a newline, and only when not unattended into a modal box with one OK button.
 */
#include "app/qt/MessageBox.h"

#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane {
namespace {

// A function-local static, so the observer exists before any caller reaches it; it stays empty
// until set.
std::function<void(const std::string&)>& observer() {
    static std::function<void(const std::string&)> instance;
    return instance;
}

bool unattended() {
    const char* value = std::getenv("KORVANE_UNATTENDED");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

void setMessageObserver(std::function<void(const std::string&)> newObserver) { observer() = std::move(newObserver); }

void showMessage(QWidget* parent, const std::string& text) {
    if (observer()) observer()(text);
    std::string line = text;
    // The search resumes at the inserted "\n", which cannot start a new "\r\n", so "a\r\nb\r\n"
    // becomes "a\nb\n".
    for (std::size_t at = line.find("\r\n"); at != std::string::npos; at = line.find("\r\n", at)) line.replace(at, 2, "\n");
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (unattended()) return;
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kMessageTitle), QString::fromLatin1(text.c_str()),
                    QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace korvane
