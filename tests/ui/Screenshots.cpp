// Renders the main window as it first opens, during a batch, finished and
// stopped, the completion message with its summary, status tooltips (a
// failed file, a stopped one, two rows that write one output pair), the
// About box and the frame viewer to PNG files, for a person to look at. Meant
// for a real X server (scripts/screenshots.sh runs it under Xvfb), where
// tooltips are windows of their own and the screen can be grabbed.
//
//   ui_screenshots OUTDIR
//
// The sources are made on the spot in a temporary folder: an ordinary one, a
// wide one that is halved, one under a Chinese name and one that is missing.
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <cstdio>
#include <memory>

#include "support/DialogDriving.h"
#include "tools/samples/SampleSources.h"
#include "ui/AboutDlg.h"
#include "ui/FrameViewer.h"
#include "ui/ZOVAZiviConvertApp.h"
#include "ui/ZOVAZiviConvertDlg.h"

namespace {

bool Save(const QPixmap& picture, const QString& path) {
    const bool saved = !picture.isNull() && picture.save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

bool Save(QWidget* widget, const QString& path) {
    return Save(widget->grab(), path);
}

// The screen around `widget` and whatever floats over it (a tooltip).
bool SaveScreen(QWidget* widget, const QRect& extra, const QString& path) {
    RunEventsFor(300);
    const QRect area = widget->frameGeometry().united(extra).adjusted(-8, -8, 8, 8);
    return Save(widget->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()),
                path);
}

int RowShowing(const QTableWidget* list, const QString& suffix) {
    for (int row = 0; row < list->rowCount(); ++row) {
        if (list->item(row, 2)->text().endsWith(suffix)) {
            return row;
        }
    }
    return -1;
}

// The window with the tooltip of a status cell, as the pointer resting on it
// shows it.
bool SaveWithToolTip(CZOVAZiviConvertDlg& dlg, int row, const QString& path) {
    const QTableWidgetItem* item = dlg.m_listFiles->item(row, 2);
    const QRect cell = dlg.m_listFiles->visualItemRect(item);
    const QPoint at = dlg.m_listFiles->viewport()->mapToGlobal(cell.center());
    QToolTip::showText(at, item->toolTip(), dlg.m_listFiles->viewport(), cell);
    RunEventsFor(500);
    QRect tip(at, QSize(1, 1));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) {
            tip = widget->frameGeometry();
        }
    }
    const bool saved = SaveScreen(&dlg, tip, path);
    QToolTip::hideText();
    RunEventsFor(100);
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;  // no remembered window or folders from elsewhere
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    CZOVAZiviConvertApp app(argc, argv);
    app.LoadTranslation();
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: ui_screenshots OUTDIR\n");
        return 2;
    }
    const QDir out(args[1]);
    bool ok = true;

    QTemporaryDir work;
    const QString sourceDir = work.filePath(QStringLiteral("采集 数据/2024年3月 第二批 线路巡检"));
    const QString outputDir = work.filePath(QStringLiteral("输出"));
    QDir().mkpath(sourceDir);
    QDir().mkpath(outputDir);
    const QStringList sources = {
        MakeSource(sourceDir, QStringLiteral("run1"), 1920, 1080, 40),
        MakeSource(sourceDir, QStringLiteral("线路2.part"), 4096, 3000, 30),
        QDir(sourceDir).filePath(QStringLiteral("不存在.zova")),
        MakeSource(sourceDir, QStringLiteral("run3"), 2049, 1000, 40),
    };

    CZOVAZiviConvertDlg dlg;
    auto pickers = std::make_unique<ScriptedPickers>();
    pickers->sourceFiles.push_back(sources);
    pickers->folders.push_back(outputDir);
    dlg.SetPickers(std::move(pickers));
    dlg.show();
    dlg.OnSelectSourceFiles();
    dlg.OnChooseOutputFolder();
    WaitUntil([&] { return !dlg.ProbesPending(); }, 30000);
    RunEventsFor(100);
    ok = Save(&dlg, out.filePath(QStringLiteral("main-idle.png"))) && ok;

    MessageBoxWatcher watcher;
    watcher.onShown = [&](QMessageBox* box) {
        ok = Save(box, out.filePath(QStringLiteral("message-finished.png"))) && ok;
    };
    dlg.m_listFiles->selectRow(dlg.m_listFiles->rowCount() - 1);
    dlg.OnStartConversion();
    // Mid-batch: once some file shows its progress.
    WaitUntil([&] { return RowShowing(dlg.m_listFiles, QStringLiteral("%")) >= 0; }, 30000);
    ok = Save(&dlg, out.filePath(QStringLiteral("main-batch.png"))) && ok;
    WaitUntil([&] { return !watcher.shown.empty(); }, 120000);
    RunEventsFor(100);
    ok = Save(&dlg, out.filePath(QStringLiteral("main-finished.png"))) && ok;

    // The failed row's reason.
    ok = SaveWithToolTip(dlg, 2, out.filePath(QStringLiteral("tooltip.png"))) && ok;

    // Again, stopped at once: the first row says so.
    dlg.OnStartConversion();
    dlg.OnStopConversion();
    WaitUntil([&] { return !dlg.BatchRunning(); }, 30000);
    RunEventsFor(100);
    const int stopped = RowShowing(dlg.m_listFiles, QStringLiteral("已停止"));
    ok = stopped >= 0 &&
         SaveWithToolTip(dlg, stopped, out.filePath(QStringLiteral("tooltip-stopped.png"))) && ok;

    // A source of another folder with the base name of the first: both rows
    // would write one output pair, and say so.
    const QString otherDir = work.filePath(QStringLiteral("另一批"));
    QDir().mkpath(otherDir);
    dlg.AddSourceFile(MakeSource(otherDir, QStringLiteral("run1"), 1920, 1080, 5).toStdWString());
    WaitUntil([&] { return !dlg.ProbesPending(); }, 30000);
    RunEventsFor(100);
    ok = SaveWithToolTip(dlg, dlg.m_listFiles->rowCount() - 1,
                         out.filePath(QStringLiteral("tooltip-shared.png"))) &&
         ok;

    CAboutDlg about(&dlg);
    about.show();
    RunEventsFor(100);
    ok = Save(&about, out.filePath(QStringLiteral("about.png"))) && ok;
    about.close();

    // The frame viewer on a wide colour source that a batch has converted:
    // a frame with its values, then the converted (halved, gray) image of it.
    watcher.onShown = nullptr;
    SampleSource survey = DemoSources()[1];
    survey.lastFrame = 12;
    std::string error;
    if (WriteSampleSource(sourceDir.toStdString(), survey, error) < 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const QString surveyPath =
        QDir(sourceDir).filePath(QString::fromStdString(survey.name) + QStringLiteral(".zova"));
    CZOVAZiviConvertDlg second;
    auto secondPickers = std::make_unique<ScriptedPickers>();
    secondPickers->sourceFiles.push_back({surveyPath});
    secondPickers->folders.push_back(outputDir);
    second.SetPickers(std::move(secondPickers));
    second.OnSelectSourceFiles();
    second.OnChooseOutputFolder();
    WaitUntil([&] { return !second.ProbesPending(); }, 30000);
    const size_t boxes = watcher.shown.size();
    second.OnStartConversion();
    WaitUntil([&] { return watcher.shown.size() > boxes; }, 120000);
    auto* viewer = new CFrameViewer({surveyPath.toStdWString(), outputDir.toStdWString()}, &dlg);
    viewer->resize(1100, 620);
    viewer->show();
    WaitUntil([&] { return viewer->PictureShown(); }, 30000);
    for (int i = 0; i < 4; ++i) {
        viewer->ShowPosition(static_cast<int64_t>(i) + 1);
        WaitUntil([&] { return viewer->PictureShown(); }, 30000);
    }
    RunEventsFor(200);
    ok = Save(viewer, out.filePath(QStringLiteral("frame-viewer.png"))) && ok;
    viewer->ToggleOutput();
    WaitUntil([&] { return viewer->PictureShown(); }, 30000);
    RunEventsFor(200);
    ok = Save(viewer, out.filePath(QStringLiteral("frame-viewer-output.png"))) && ok;
    viewer->close();
    second.done(0);
    dlg.done(0);
    return ok ? 0 : 1;
}
