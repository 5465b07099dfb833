// Helpers for driving the dialogs without a person: pickers that answer from
// a script, a watcher that answers message boxes, and waiting for a condition
// while the event loop runs.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/FilePickers.h"

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{' << texts.join(QStringLiteral(", ")).toStdString() << '}';
}
inline void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << 'x' << size.height();
}

// Answers the pickers from queues; an empty queue answers "cancelled".
class ScriptedPickers : public FilePickers {
  public:
    std::deque<QStringList> sourceFiles;
    std::deque<QString> folders;     // a null QString cancels
    QStringList sourceStartFolders;  // where each picker was asked to open
    QStringList outputStartFolders;
    std::vector<std::string> openedFolders;  // OpenFolder calls

    QStringList PickSourceFiles(QWidget* owner, const QString& startFolder) override;
    QString PickOutputFolder(QWidget* owner, const QString& startFolder) override;
    void OpenFolder(QWidget* owner, const std::string& folder) override;
};

// What a message box showed.
struct ShownMessage {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// While it lives, closes every message box that opens (with its first
// button) and records what it showed. `onShown`, when set, sees each box first.
class MessageBoxWatcher : public QObject {
  public:
    MessageBoxWatcher();
    std::vector<ShownMessage> shown;
    std::function<void(QMessageBox*)> onShown;

  private:
    void Poll();
    QTimer timer_;
};

// Runs the event loop until `done` holds or `timeoutMs` has passed; returns
// whether it holds.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// Runs the event loop for `ms` milliseconds.
void RunEventsFor(int ms);

// Writes a ZOVA pair `<dir>/<name>.zova` + `.zoi` whose header gives the
// image size and whose `frames` frames (numbered from 100) each hold one
// gray JPEG of that size; returns the data path.
QString MakeSource(const QString& dir, const QString& name, int width, int height, int frames);

// Forgets every remembered setting (window, columns, folders).
void ClearSettings();

// As the first member of a fixture: every dialog of the test starts afresh.
struct FreshSettings {
    FreshSettings() { ClearSettings(); }
};

// The main of a test program: the application (offscreen unless another
// platform is asked for, Qt's Chinese texts loaded, settings kept in a
// throwaway folder, or in ZOVAZIVI_UI_TEST_CONFIG when that is set), then
// every test.
int RunUiTests(int argc, char** argv);
