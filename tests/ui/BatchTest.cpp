// Batches run from the dialog: the real worker, reader and writer on real
// files, the worker's messages shown in the list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/ZiviFile.h"

#include "support/DialogDriving.h"
#include "ui/ZOVAZiviConvertDlg.h"

namespace {

class BatchTest : public ::testing::Test {
  protected:
    BatchTest() {
        auto scripted = std::make_unique<ScriptedPickers>();
        pickers = scripted.get();
        dlg.SetPickers(std::move(scripted));
        sources = dir.filePath("源 文件");
        output = dir.filePath("输出");
        QDir().mkpath(sources);
        QDir().mkpath(output);
        // Every text that the worker's messages put into the status column
        // (a tooltip set on the cell changes the item too, not its text).
        QObject::connect(dlg.m_listFiles, &QTableWidget::itemChanged,
                         [this](QTableWidgetItem* item) {
                             if (item->column() == 2 && item->text() != shownText[item->row()]) {
                                 shownText[item->row()] = item->text();
                                 statusTexts[item->row()] << item->text();
                             }
                         });
    }

    bool BatchButtonsEnabled(bool enabled) const {
        for (const QPushButton* button :
             {dlg.m_btnSelectSource, dlg.m_btnDelete, dlg.m_btnOutputDir, dlg.m_btnStart}) {
            if (button->isEnabled() != enabled) {
                return false;
            }
        }
        return true;
    }

    void ShowAndActivate() {
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }

    FreshSettings fresh;
    QTemporaryDir dir;
    QString sources;
    QString output;
    CZOVAZiviConvertDlg dlg;
    ScriptedPickers* pickers;
    std::map<int, QStringList> statusTexts;
    std::map<int, QString> shownText;
};

TEST_F(BatchTest, WholeBatchShowsProgressOutcomesAndCompletion) {
    const QString plain = MakeSource(sources, "一 plain", 64, 48, 25);
    const QString missing = QDir(sources).filePath("missing.zova");
    const QString wide = MakeSource(sources, "wide", 2050, 40, 25);
    pickers->sourceFiles = {{plain, missing, wide}};
    pickers->folders = {output};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();

    MessageBoxWatcher watcher;
    statusTexts.clear();
    shownText.clear();
    // At once, while the sizes may still be read: the batch waits for them,
    // so that the wide file is still halved.
    dlg.m_btnStart->click();
    EXPECT_TRUE(BatchButtonsEnabled(false));
    EXPECT_TRUE(dlg.m_btnCancel->isEnabled());
    EXPECT_TRUE(dlg.m_listFiles->isEnabled());
    EXPECT_TRUE(dlg.m_progress->isVisible() || !dlg.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !watcher.shown.empty(); }));

    EXPECT_EQ(dlg.m_listFiles->item(0, 1)->text(), "64 X 48");
    EXPECT_EQ(dlg.m_listFiles->item(1, 1)->text(), "");
    EXPECT_EQ(dlg.m_listFiles->item(2, 1)->text(), "2050 X 40 ->(1025 X 20 )");
    EXPECT_EQ(statusTexts[0], QStringList({"40.0%", "80.0%", "完成"}));
    EXPECT_EQ(statusTexts[1], QStringList({"读取ZOVA文件失败"}));
    EXPECT_EQ(statusTexts[2], QStringList({"40.0%", "80.0%", "完成"}));
    std::string error;
    int16_t declaredWidth = 0;
    ASSERT_TRUE(CheckZiviPair(
        QFile::encodeName(QDir(output).filePath("wide.zivi")).toStdString(),
        QFile::encodeName(QDir(output).filePath("wide.dex")).toStdString(),
        [&](const ZiviPairInfo& info) { declaredWidth = info.head.width1; },
        [](const ZiviImage&, uint32_t) {}, error))
        << error;
    EXPECT_EQ(declaredWidth, 1025);

    // One file failed: the first line, a summary and a warning.
    ASSERT_EQ(watcher.shown.size(), 1u);
    EXPECT_EQ(watcher.shown[0].text, "文件转换完成!\n\n成功 2 个文件，失败 1 个文件。");
    EXPECT_EQ(watcher.shown[0].caption, "ZOVAZiviConvert");
    EXPECT_EQ(watcher.shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(watcher.shown[0].buttons, QStringList({"确定", "打开输出文件夹"}));
    EXPECT_TRUE(BatchButtonsEnabled(true));
    EXPECT_TRUE(dlg.m_staticHint->isVisible() || !dlg.isVisible());
    for (const char* name : {"一 plain.zivi", "一 plain.dex", "wide.zivi", "wide.dex"}) {
        EXPECT_TRUE(QFileInfo::exists(QDir(output).filePath(name))) << name;
    }
    // The status cells explain themselves.
    const QString failed = dlg.m_listFiles->item(1, 2)->toolTip();
    EXPECT_TRUE(failed.startsWith("找不到数据文件\n")) << failed.toStdString();
    EXPECT_TRUE(failed.contains(missing)) << failed.toStdString();
    const QString counts = dlg.m_listFiles->item(2, 2)->toolTip();
    EXPECT_TRUE(counts.contains("已保存 25 帧")) << counts.toStdString();
    EXPECT_TRUE(counts.contains("无法读取的帧 0 个")) << counts.toStdString();

    // Again without the missing file: every row is converted again, the rows
    // numbered anew; nothing lost, so the plain box, and its second button
    // opens the output folder.
    dlg.m_listFiles->selectRow(1);
    dlg.m_btnDelete->click();
    statusTexts.clear();
    shownText.clear();
    watcher.onShown = [](QMessageBox* box) { box->buttons().value(1)->click(); };
    dlg.m_btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return watcher.shown.size() == 2; }));
    EXPECT_EQ(dlg.JobAt(1)->row, 1);
    EXPECT_EQ(statusTexts[0], QStringList({"40.0%", "80.0%", "完成"}));
    EXPECT_EQ(statusTexts[1], QStringList({"40.0%", "80.0%", "完成"}));
    EXPECT_EQ(watcher.shown[1].icon, QMessageBox::NoIcon);
    EXPECT_EQ(watcher.shown[1].text, "文件转换完成!");
    EXPECT_EQ(watcher.shown[1].buttons, QStringList({"确定", "打开输出文件夹"}));
    EXPECT_EQ(pickers->openedFolders,
              std::vector<std::string>({QFile::encodeName(output).toStdString()}));
    EXPECT_TRUE(BatchButtonsEnabled(true));
}

// A person tabs to 开始 and presses Enter: disabling it moves the focus on,
// yet no other button turns into one that Enter presses. Enter during the
// batch does nothing; the box at the end is dismissed with Enter, and the
// next Enter converts every row again.
TEST_F(BatchTest, EnterStartsAndNeverCloses) {
    pickers->sourceFiles = {{MakeSource(sources, "a", 32, 32, 20)}};
    pickers->folders = {output};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();
    ASSERT_TRUE(WaitUntil([&] { return !dlg.ProbesPending(); }));
    ShowAndActivate();
    dlg.m_btnStart->setFocus();

    MessageBoxWatcher watcher;
    watcher.onShown = [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); };
    statusTexts.clear();
    shownText.clear();
    QTest::keyClick(dlg.m_btnStart, Qt::Key_Return);
    EXPECT_TRUE(BatchButtonsEnabled(false));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Return);  // during the batch: nothing
    for (const QPushButton* button : dlg.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
    }
    ASSERT_TRUE(WaitUntil([&] { return !watcher.shown.empty(); }));
    RunEventsFor(100);
    ASSERT_EQ(watcher.shown.size(), 1u);
    EXPECT_EQ(watcher.shown[0].text, "文件转换完成!");
    EXPECT_EQ(statusTexts[0], QStringList({"50.0%", "完成"}));
    EXPECT_TRUE(dlg.isVisible());

    statusTexts.clear();
    shownText.clear();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : &dlg, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return watcher.shown.size() == 2; }));
    EXPECT_EQ(statusTexts[0], QStringList({"50.0%", "完成"}));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
}

// Closing during a batch asks first: 取消 goes on, 确定 stops, waits for the
// worker, keeps what was finished and shows no completion.
TEST_F(BatchTest, ClosingDuringBatchAsksThenWaitsForTheWorker) {
    const QString first = MakeSource(sources, "first", 64, 48, 10);
    const QString longSource = MakeSource(sources, "long", 2050, 300, 1000);
    const QString next = MakeSource(sources, "next", 64, 48, 30);
    pickers->sourceFiles = {{first, longSource, next}};
    pickers->folders = {output};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();
    ShowAndActivate();

    MessageBoxWatcher watcher;
    bool goOn = true;
    watcher.onShown = [&](QMessageBox* box) {
        if (box->icon() == QMessageBox::Question && goOn) {
            box->button(QMessageBox::Cancel)->click();
        }
    };
    statusTexts.clear();
    shownText.clear();
    dlg.m_btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !statusTexts[1].isEmpty(); }));
    QTest::keyClick(&dlg, Qt::Key_Escape);
    ASSERT_EQ(watcher.shown.size(), 1u);
    EXPECT_EQ(watcher.shown[0].icon, QMessageBox::Question);
    EXPECT_EQ(watcher.shown[0].buttons, QStringList({"确定", "取消"}));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.BatchRunning());
    const qsizetype before = statusTexts[1].size();
    ASSERT_TRUE(WaitUntil([&] { return statusTexts[1].size() > before; }));

    goOn = false;
    dlg.close();  // the close box; this time 确定
    ASSERT_EQ(watcher.shown.size(), 2u);
    // The dialog's loop would end here: the worker has been joined.
    EXPECT_FALSE(dlg.Engine().m_worker.joinable());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    RunEventsFor(200);
    EXPECT_EQ(watcher.shown.size(), 2u);  // no completion message
    EXPECT_FALSE(statusTexts[1].contains("完成"));
    EXPECT_TRUE(statusTexts[2].isEmpty());
    EXPECT_TRUE(QFileInfo::exists(QDir(output).filePath("first.zivi")));
    EXPECT_FALSE(QFileInfo::exists(QDir(output).filePath("next.zivi")));
}

// 停止 ends the batch as closing would, but the window and the list stay;
// during the batch nothing can be deleted or dropped.
TEST_F(BatchTest, StopEndsTheBatchAndKeepsTheWindow) {
    const QString longSource = MakeSource(sources, "long", 2050, 300, 600);
    const QString next = MakeSource(sources, "next", 64, 48, 30);
    pickers->sourceFiles = {{longSource, next}};
    pickers->folders = {output};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();
    ShowAndActivate();

    MessageBoxWatcher watcher;
    statusTexts.clear();
    shownText.clear();
    dlg.m_btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !statusTexts[0].isEmpty(); }));
    EXPECT_TRUE(dlg.m_progress->isVisible());
    EXPECT_TRUE(dlg.m_btnStop->isVisible());
    EXPECT_FALSE(dlg.m_staticHint->isVisible());
    EXPECT_EQ(dlg.m_progress->maximum(), 2);
    EXPECT_EQ(dlg.m_progress->value(), 0);

    dlg.m_listFiles->selectRow(1);
    dlg.m_listFiles->setFocus();
    QTest::keyClick(dlg.m_listFiles, Qt::Key_Delete);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(sources)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_EQ(dlg.m_listFiles->rowCount(), 2);

    QTest::mouseClick(dlg.m_btnStop, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !dlg.BatchRunning(); }));
    RunEventsFor(100);
    EXPECT_TRUE(watcher.shown.empty());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(BatchButtonsEnabled(true));
    EXPECT_TRUE(dlg.m_staticHint->isVisible());
    EXPECT_EQ(dlg.m_listFiles->item(0, 2)->text(), "已停止");
    EXPECT_EQ(dlg.m_listFiles->item(1, 2)->text(), "-");
    EXPECT_FALSE(QFileInfo::exists(QDir(output).filePath("next.zivi")));

    // Enter converts every row again.
    statusTexts.clear();
    shownText.clear();
    QTest::keyClick(dlg.m_listFiles, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !watcher.shown.empty(); }));
    EXPECT_EQ(statusTexts[0].last(), "完成");
    EXPECT_EQ(statusTexts[1].last(), "完成");
}

// 停止, then closing before the worker has ended, and staying after all: the
// batch ended as stopped (no completion box), and 停止 still works next time.
TEST_F(BatchTest, StopThenStayingAtTheCloseQuestionKeepsStopWorking) {
    pickers->sourceFiles = {{MakeSource(sources, "long", 2050, 300, 600)}};
    pickers->folders = {output};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();
    ShowAndActivate();

    MessageBoxWatcher watcher;
    watcher.onShown = [&](QMessageBox* box) {
        if (box->icon() == QMessageBox::Question) {
            // The worker reports its end while the question is open.
            EXPECT_TRUE(WaitUntil([&] { return !dlg.BatchRunning(); }));
            box->button(QMessageBox::Cancel)->click();
        }
    };
    for (int batch = 0; batch < 2; ++batch) {
        statusTexts.clear();
        shownText.clear();
        dlg.m_btnStart->click();
        ASSERT_TRUE(WaitUntil([&] { return !statusTexts[0].isEmpty(); })) << batch;
        dlg.m_btnStop->click();
        if (batch == 0) {
            dlg.close();  // before the worker's end has arrived
            ASSERT_EQ(watcher.shown.size(), 1u);
        }
        ASSERT_TRUE(WaitUntil([&] { return !dlg.BatchRunning(); }, 20000)) << batch;
        RunEventsFor(100);
        EXPECT_EQ(watcher.shown.size(), 1u) << batch;  // the question only
        EXPECT_EQ(dlg.m_listFiles->item(0, 2)->text(), "已停止") << batch;
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_TRUE(BatchButtonsEnabled(true));
    }
}

// 开始 while the sizes are still being read, then closing: the start that
// was waiting must not go ahead once the last size comes in.
TEST_F(BatchTest, StartWaitingForSizesIsDroppedWhenTheWindowCloses) {
    pickers->sourceFiles = {{MakeSource(sources, "a", 32, 32, 5)}};
    pickers->folders = {output};
    dlg.m_btnOutputDir->click();
    dlg.m_btnSelectSource->click();
    ASSERT_TRUE(dlg.ProbesPending());  // the answer is only taken in the event loop
    dlg.m_btnStart->click();
    dlg.m_btnCancel->click();
    RunEventsFor(200);
    EXPECT_FALSE(dlg.Engine().m_worker.joinable());
    EXPECT_FALSE(QFileInfo::exists(QDir(output).filePath("a.zivi")));
}

// With more rows than the list shows, the row under way is scrolled into
// view, and the bar counts the files done.
TEST_F(BatchTest, RowUnderWayIsScrolledIntoViewAndFilesAreCounted) {
    QStringList many;
    for (int i = 0; i < 40; ++i) {
        many << MakeSource(sources, QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), 16, 16,
                           1);
    }
    pickers->sourceFiles = {many};
    pickers->folders = {output};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();
    ShowAndActivate();

    MessageBoxWatcher watcher;
    bool lastRowShown = false;
    int filesDone = -1;
    watcher.onShown = [&](QMessageBox*) {
        const QRect last = dlg.m_listFiles->visualItemRect(dlg.m_listFiles->item(39, 0));
        lastRowShown = dlg.m_listFiles->viewport()->rect().contains(last.center());
        filesDone = dlg.m_progress->value();
    };
    const QRect lastBefore = dlg.m_listFiles->visualItemRect(dlg.m_listFiles->item(39, 0));
    EXPECT_FALSE(dlg.m_listFiles->viewport()->rect().contains(lastBefore.center()));
    dlg.m_btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !watcher.shown.empty(); }));
    EXPECT_TRUE(lastRowShown);
    EXPECT_EQ(filesDone, 40);
}

}  // namespace

int main(int argc, char** argv) {
    return RunUiTests(argc, argv);
}
