// Renders the main window during a batch, the completion message and the
// About box to PNG files, for a person to look at.
//
//   ui_screenshots OUTDIR
//
// The sources are made on the spot in a temporary folder: an ordinary one, a
// wide one that is halved, one under a Chinese name and one that is missing.
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "tests/ui/UiTestSupport.h"
#include "ui/AboutDlg.h"
#include "ui/ZOVAZiviConvertApp.h"
#include "ui/ZOVAZiviConvertDlg.h"

namespace {

bool Save(QWidget* widget, const QString& path) {
    const bool saved = widget->grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

bool AnyCellShows(const QTableWidget* list, const QString& suffix) {
    for (int row = 0; row < list->rowCount(); ++row) {
        if (list->item(row, 2)->text().endsWith(suffix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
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
    const QString sourceDir = work.filePath(QStringLiteral("采集 数据"));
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
    ok = Save(&dlg, out.filePath(QStringLiteral("main-idle.png"))) && ok;

    MessageBoxWatcher watcher;
    watcher.onShown = [&](QMessageBox* box) {
        ok = Save(box, out.filePath(QStringLiteral("message-finished.png"))) && ok;
    };
    dlg.m_listFiles->selectRow(dlg.m_listFiles->rowCount() - 1);
    dlg.OnStartConversion();
    // Mid-batch: once some file shows its progress.
    WaitUntil([&] { return AnyCellShows(dlg.m_listFiles, QStringLiteral("%")); }, 30000);
    ok = Save(&dlg, out.filePath(QStringLiteral("main-batch.png"))) && ok;
    WaitUntil([&] { return !watcher.shown.empty(); }, 120000);
    ok = Save(&dlg, out.filePath(QStringLiteral("main-finished.png"))) && ok;

    CAboutDlg about(&dlg);
    about.show();
    ok = Save(&about, out.filePath(QStringLiteral("about.png"))) && ok;
    about.close();
    dlg.close();
    return ok ? 0 : 1;
}
