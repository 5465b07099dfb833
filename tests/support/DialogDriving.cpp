/*
 * Writes ZOVA source pairs with the real writer and drives Qt dialogs without a person. The
 * pickers pop scripted answers from queues and record where each was asked to open. A timer-driven
 * watcher records and closes each visible message box, and the wait helpers pump the event loop in
 * short slices. RunUiTests must be the program's main: it picks the platform and a settings folder
 * before building the application, then runs every test.
 */
#include "support/DialogDriving.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include "components/Records.h"
#include "components/ZovaWriter.h"
#include "tools/samples/SyntheticJpeg.h"

#include "ui/ZOVAZiviConvertApp.h"

QString MakeSource(const QString& dir, const QString& name, int width, int height, int frames) {
    const QString data = QDir(dir).filePath(name + ".zova");
    const QString index = QDir(dir).filePath(name + ".zoi");
    SourceFileHead head{};
    head.imageWidth = static_cast<int16_t>(width);
    head.imageHeight = static_cast<int16_t>(height);
    std::memcpy(head.timestamp1, "2024-03-05 10:20:30", 20);
    std::memcpy(head.timestamp2, "2024-03-05 11:22:33", 20);
    // One picture is made and reused for every frame. With no frames, no JPEG is made at all.
    const std::vector<unsigned char> jpeg =
        frames > 0 ? SyntheticPictures(width, height, false, 80).Jpeg(0)
                   : std::vector<unsigned char>();
    EXPECT_TRUE(frames == 0 || !jpeg.empty());

    ZovaWriter writer;
    // Frames are numbered from 100, so 3 frames give the range 100..102, and 0 frames give
    // 100..99.
    EXPECT_TRUE(writer.Open(data.toStdString(), index.toStdString(), head, 100, 100 + frames - 1))
        << writer.Error();
    // The same default frame values go with every frame.
    SourceFrame values;
    for (int i = 0; i < frames; ++i) {
        EXPECT_TRUE(
            writer.AddFrame(100 + i, values, jpeg.data(), static_cast<uint32_t>(jpeg.size())))
            << writer.Error();
    }
    EXPECT_TRUE(writer.Close()) << writer.Error();
    return data;
}

QStringList ScriptedPickers::PickSourceFiles(QWidget* /*owner*/, const QString& startFolder) {
    // The start folder is recorded even when the queue is empty and the answer is an empty list.
    sourceStartFolders << startFolder;
    if (sourceFiles.empty()) {
        return {};
    }
    QStringList answer = sourceFiles.front();
    sourceFiles.pop_front();
    return answer;
}

QString ScriptedPickers::PickOutputFolder(QWidget* /*owner*/, const QString& startFolder) {
    outputStartFolders << startFolder;
    if (folders.empty()) {
        return QString();
    }
    QString answer = folders.front();
    folders.pop_front();
    return answer;
}

void ScriptedPickers::OpenFolder(QWidget* /*owner*/, const std::string& folder) {
    openedFolders.push_back(folder);
}

MessageBoxWatcher::MessageBoxWatcher() {
    // A 5 ms timer still fires while a modal box runs its own event loop, which is how boxes
    // opened with exec are seen.
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
}

void MessageBoxWatcher::Poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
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
        if (onShown) {
            onShown(box);
        }
        // onShown may already have closed the box. Only a box still visible is closed with its
        // first button.
        if (box->isVisible()) {
            box->buttons().value(0)->click();
        }
    }
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The time is checked before each slice of at most 10 ms of events and a 1 ms sleep, so a
        // wait can run one slice past timeoutMs.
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

void ClearSettings() {
    QSettings().clear();
}

int RunUiTests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // This must be set before the application is constructed, because Qt picks the platform then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The settings the dialog remembers go to a folder of this run only,
    // unless a test that runs several processes names one they share.
    QTemporaryDir config;
    const QByteArray shared = qgetenv("ZOVAZIVI_UI_TEST_CONFIG");
    // config must outlive RUN_ALL_TESTS, since removing it deletes the folder that the settings
    // are written to.
    qputenv("XDG_CONFIG_HOME", shared.isEmpty() ? QFile::encodeName(config.path()) : shared);
    CZOVAZiviConvertApp app(argc, argv);
    app.LoadTranslation();
    return RUN_ALL_TESTS();
}
