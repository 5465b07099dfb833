/*
 * Test helpers for Qt UI tests run under GoogleTest. ScriptedPickers answers file and folder
 * pickers from queued answers, and MessageBoxWatcher records each visible message box and
 * dismisses it. WaitUntil and RunEventsFor pump the event loop, which is the only time the
 * watcher's timer can fire. RunUiTests sets up the platform and the application, then runs every
 * registered test.
 */
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include "ui/ZOVAZiviConvertApp.h"

#if defined(__SANITIZE_THREAD__)
#define ZOVAZIVI_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOVAZIVI_TSAN 1
#endif
#endif

#ifdef ZOVAZIVI_TSAN
// Qt comes from the distribution without ThreadSanitizer instrumentation; its
// own memory accesses are not checked, ours are.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

// Answers are handed out in queue order, each one once; when the script runs out, the result is an
// empty list.
QStringList ScriptedPickers::PickSourceFiles(QWidget* /*owner*/) {
    if (sourceFiles.empty()) {
        return {};
    }
    QStringList answer = sourceFiles.front();
    sourceFiles.pop_front();
    return answer;
}

QString ScriptedPickers::PickOutputFolder(QWidget* /*owner*/) {
    if (folders.empty()) {
        return QString();
    }
    QString answer = folders.front();
    folders.pop_front();
    return answer;
}

MessageBoxWatcher::MessageBoxWatcher() {
    // The timer fires from whichever event loop is running, including a message box's own modal
    // loop, so a box shown with exec is caught while it blocks.
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
}

void MessageBoxWatcher::Poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // Once a box has been clicked and hidden it fails this check, so later polls do not record
        // it again.
        if (box == nullptr || !box->isVisible()) {
            continue;
        }
        ShownMessage message;
        message.caption = box->windowTitle();
        message.text = box->text();
        message.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) {
            message.buttons << button->text();
        }
        shown.push_back(message);
        // The callback runs before the click, so a test can inspect or act on the box while it is
        // still open.
        if (onShown) {
            onShown(box);
        }
        box->buttons().value(0)->click();
    }
}

// The condition is checked before any pumping, so a condition that is already true returns true at
// once. Each round handles events for up to 10 ms and then sleeps 1 ms.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void RunEventsFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

int RunUiTests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A platform set by the caller is kept; otherwise the offscreen platform lets the tests run
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // InitGoogleTest has already removed its own flags from argc and argv, so Qt never sees them.
    CZOVAZiviConvertApp app(argc, argv);
    app.LoadTranslation();
    return RUN_ALL_TESTS();
}
