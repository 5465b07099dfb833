// Renders the main window during a batch, the completion message and the
// About box to PNG files, for a person to look at.
//
//   ui_screenshots OUTDIR OUTPUT_FOLDER SOURCE...
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QTableWidget>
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
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: ui_screenshots OUTDIR OUTPUT_FOLDER SOURCE...\n");
        return 2;
    }
    const QDir out(args[1]);
    bool ok = true;

    CZOVAZiviConvertDlg dlg;
    auto pickers = std::make_unique<ScriptedPickers>();
    pickers->sourceFiles.push_back(args.mid(3));
    pickers->folders.push_back(args[2]);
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
