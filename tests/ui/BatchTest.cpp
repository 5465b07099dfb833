// Batches run from the dialog: the real worker, reader and writer on real
// files, the worker's messages shown in the list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/OutputWriter.h"
#include "components/SourceReader.h"
#include "components/ZiviFile.h"

#include "support/DialogDriving.h"
#include "support/FrameGate.h"
#include "ui/ZOVAZiviConvertDlg.h"

namespace {

// The bytes of an output pair; empty when it is not there.
QByteArray PairBytes(const QString& folder, const QString& base) {
    QByteArray bytes;
    for (const char* extension : {".zivi", ".dex"}) {
        QFile file(QDir(folder).filePath(base + extension));
        if (file.open(QIODevice::ReadOnly)) {
            bytes += file.readAll();
        }
    }
    return bytes;
}

// The image width the pair's header declares; -1 for no readable pair.
int DeclaredWidth(const QString& folder, const QString& base) {
    std::string error;
    int width = -1;
    CheckZiviPair(
        QFile::encodeName(QDir(folder).filePath(base + ".zivi")).toStdString(),
        QFile::encodeName(QDir(folder).filePath(base + ".dex")).toStdString(),
        [&](const ZiviPairInfo& info) { width = info.head.width1; },
        [](const ZiviImage&, uint32_t) {}, error);
    return width;
}

// What the row at the bottom of a window on screen shows: "progress" (the
// files done and 停止, during a batch) or "hint" (the note on halving, at
// other times). A hidden window shows neither, and a test that asks it gets
// "neither": the window must be on screen for the answer to mean anything.
std::string BottomRow(const CZOVAZiviConvertDlg& dlg) {
    const bool progress = dlg.m_progress->isVisible() && dlg.m_btnStop->isVisible();
    const bool hint = dlg.m_staticHint->isVisible();
    if (progress && !hint) {
        return "progress";
    }
    if (hint && !dlg.m_progress->isVisible() && !dlg.m_btnStop->isVisible()) {
        return "hint";
    }
    return "neither";
}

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

    // From now on statusTexts holds only the changes still to come.
    void ForgetTexts() {
        statusTexts.clear();
        shownText.clear();
        for (int row = 0; row < dlg.m_listFiles->rowCount(); ++row) {
            shownText[row] = dlg.m_listFiles->item(row, 2)->text();
        }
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
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(BottomRow(dlg), "hint");

    MessageBoxWatcher watcher;
    ForgetTexts();
    // At once, while the sizes may still be read: the batch waits for them,
    // so that the wide file is still halved.
    dlg.m_btnStart->click();
    EXPECT_TRUE(BatchButtonsEnabled(false));
    EXPECT_TRUE(dlg.m_btnCancel->isEnabled());
    EXPECT_TRUE(dlg.m_listFiles->isEnabled());
    EXPECT_EQ(BottomRow(dlg), "progress");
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
    EXPECT_EQ(BottomRow(dlg), "hint");  // the bar goes with the batch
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
    // numbered anew, each going back to "-" first; nothing lost, so the plain
    // box, and its second button opens the output folder.
    dlg.m_listFiles->selectRow(1);
    dlg.m_btnDelete->click();
    ForgetTexts();
    watcher.onShown = [](QMessageBox* box) { box->buttons().value(1)->click(); };
    dlg.m_btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return watcher.shown.size() == 2; }));
    EXPECT_EQ(dlg.JobAt(1)->row, 1);
    EXPECT_EQ(statusTexts[0], QStringList({"-", "40.0%", "80.0%", "完成"}));
    EXPECT_EQ(statusTexts[1], QStringList({"-", "40.0%", "80.0%", "完成"}));
    EXPECT_EQ(watcher.shown[1].icon, QMessageBox::NoIcon);
    EXPECT_EQ(watcher.shown[1].text, "文件转换完成!");
    EXPECT_EQ(watcher.shown[1].buttons, QStringList({"确定", "打开输出文件夹"}));
    EXPECT_EQ(pickers->openedFolders,
              std::vector<std::string>({QFile::encodeName(output).toStdString()}));
    EXPECT_TRUE(BatchButtonsEnabled(true));
    EXPECT_EQ(BottomRow(dlg), "hint");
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
    ForgetTexts();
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
    EXPECT_EQ(BottomRow(dlg), "hint");

    ForgetTexts();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : &dlg, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return watcher.shown.size() == 2; }));
    EXPECT_EQ(statusTexts[0], QStringList({"-", "50.0%", "完成"}));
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
    ForgetTexts();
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
    ForgetTexts();
    dlg.m_btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !statusTexts[0].isEmpty(); }));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.m_progress->isVisible());
    EXPECT_TRUE(dlg.m_btnStop->isVisible());
    EXPECT_FALSE(dlg.m_staticHint->isVisible());
    EXPECT_EQ(dlg.m_progress->maximum(), 2);
    EXPECT_EQ(dlg.m_progress->value(), 0);
    // Tab passes the disabled buttons by, and 停止 comes before 取消.
    dlg.m_listFiles->setFocus();
    for (QWidget* control : std::vector<QWidget*>{dlg.m_editOutputDir, dlg.m_btnStop,
                                                  dlg.m_btnCancel, dlg.m_listFiles}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), control) << control->metaObject()->className();
    }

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
    EXPECT_EQ(BottomRow(dlg), "hint");  // no bar left over from the stopped batch
    EXPECT_EQ(dlg.m_listFiles->item(0, 2)->text(), "已停止");
    EXPECT_EQ(dlg.m_listFiles->item(1, 2)->text(), "-");
    EXPECT_FALSE(QFileInfo::exists(QDir(output).filePath("next.zivi")));

    // Enter converts every row again.
    ForgetTexts();
    QTest::keyClick(dlg.m_listFiles, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !watcher.shown.empty(); }));
    EXPECT_EQ(statusTexts[0].last(), "完成");
    EXPECT_EQ(statusTexts[1].last(), "完成");
    EXPECT_EQ(BottomRow(dlg), "hint");
}

// 停止, then closing before the worker has ended: the worker's end closes the
// question, the batch ended as stopped (no completion box), the window stays,
// and 停止 still works next time.
TEST_F(BatchTest, StopThenClosingEndsAsStoppedAndKeepsStopWorking) {
    pickers->sourceFiles = {{MakeSource(sources, "long", 2050, 300, 600)}};
    pickers->folders = {output};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();
    ShowAndActivate();

    MessageBoxWatcher watcher;
    watcher.onShown = [&](QMessageBox* box) {
        if (box->icon() == QMessageBox::Question) {
            // The worker reports its end while the question is open.
            EXPECT_TRUE(WaitUntil([&] { return !box->isVisible(); }));
            EXPECT_FALSE(dlg.BatchRunning());
        }
    };
    for (int batch = 0; batch < 2; ++batch) {
        ForgetTexts();
        dlg.m_btnStart->click();
        ASSERT_TRUE(WaitUntil([&] { return !statusTexts[0].isEmpty(); })) << batch;
        dlg.m_btnStop->click();
        if (batch == 0) {
            // Before the worker's end has arrived: the question, which that
            // end closes (maybe before the watcher has seen it).
            dlg.close();
        }
        ASSERT_TRUE(WaitUntil([&] { return !dlg.BatchRunning(); }, 20000)) << batch;
        RunEventsFor(100);
        for (const ShownMessage& shown : watcher.shown) {
            EXPECT_EQ(shown.icon, QMessageBox::Question) << batch;  // no completion box
        }
        EXPECT_EQ(dlg.m_listFiles->item(0, 2)->text(), "已停止") << batch;
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_TRUE(BatchButtonsEnabled(true));
        EXPECT_EQ(BottomRow(dlg), "hint") << batch;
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

    // The smallest window: the paths do not fit, and the list was scrolled
    // sideways to read them; the batch leaves it there.
    QScrollBar* sideways = dlg.m_listFiles->horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0);
    sideways->setValue(sideways->maximum());

    MessageBoxWatcher watcher;
    bool lastRowShown = false;
    int filesDone = -1;
    int sidewaysAtEnd = -1;
    watcher.onShown = [&](QMessageBox*) {
        const QRect last = dlg.m_listFiles->visualItemRect(dlg.m_listFiles->item(39, 0));
        lastRowShown = dlg.m_listFiles->viewport()->rect().contains(QPoint(1, last.center().y()));
        filesDone = dlg.m_progress->value();
        sidewaysAtEnd = sideways->value();
    };
    const QRect lastBefore = dlg.m_listFiles->visualItemRect(dlg.m_listFiles->item(39, 0));
    EXPECT_FALSE(dlg.m_listFiles->viewport()->rect().contains(QPoint(1, lastBefore.center().y())));
    dlg.m_btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !watcher.shown.empty(); }));
    EXPECT_TRUE(lastRowShown);
    EXPECT_EQ(filesDone, 40);
    EXPECT_EQ(sidewaysAtEnd, sideways->maximum());
}

// 停止 marks the row it stopped in 已停止 and says that its new output was
// thrown away; rows the worker did not reach stay "-"; nothing of the last
// batch stays beside the new one. The worker is held at a frame of the first
// file (a, frames 100 to 129) while 停止 is pressed: before the first
// progress, after it, and at the last frame, which a then finishes. Every
// row has to agree with the output folder, on a first run and on a re-run
// over the pairs of a finished one.
TEST(StopTest, RowsSayWhatTheOutputFolderHolds) {
    const struct {
        const char* when;
        int frame;
        const char* shown;  // a's status by then
        bool finishes;
    } moments[] = {
        {"before the first progress", 103, "-", false},
        {"after the first progress", 115, "33.3%", false},
        {"at the last frame", 129, "66.6%", true},
    };
    for (const auto& moment : moments) {
        for (const bool rerun : {false, true}) {
            SCOPED_TRACE(std::string(moment.when) + (rerun ? ", a re-run" : ", a first run"));
            ClearSettings();
            QTemporaryDir dir;
            const QString output = dir.filePath("输出");
            QDir().mkpath(output);
            const QString a = MakeSource(dir.path(), "a", 32, 32, 30);
            const QString b = MakeSource(dir.path(), "b", 32, 32, 20);
            FrameGate gate;
            CZOVAZiviConvertDlg dlg(nullptr, gate.Factories());
            const OpenAtExit letGo{gate};
            dlg.AddSourceFile(a.toStdWString());
            dlg.AddSourceFile(b.toStdWString());
            dlg.SetOutputFolder(output.toStdWString());
            dlg.show();
            ASSERT_TRUE(WaitUntil([&] { return !dlg.ProbesPending(); }));
            QTableWidget* list = dlg.m_listFiles;
            MessageBoxWatcher watcher;
            QByteArray aBefore, bBefore;
            if (rerun) {
                QTest::mouseClick(dlg.m_btnStart, Qt::LeftButton);
                ASSERT_TRUE(WaitUntil([&] { return watcher.shown.size() == 1; }));
                aBefore = PairBytes(output, "a");
                bBefore = PairBytes(output, "b");
                ASSERT_EQ(list->item(0, 2)->text(), "完成");
                ASSERT_TRUE(list->item(1, 2)->toolTip().contains("已保存 20 帧"));
                MakeSource(dir.path(), "a", 48, 48, 30);  // a's next pair differs
            }

            gate.Arm(a, moment.frame);
            QTest::mouseClick(dlg.m_btnStart, Qt::LeftButton);
            ASSERT_TRUE(WaitUntil([&] { return gate.Reached(); }));
            ASSERT_TRUE(WaitUntil([&] { return list->item(0, 2)->text() == moment.shown; }));
            EXPECT_EQ(list->item(1, 2)->text(), "-");
            EXPECT_TRUE(list->item(0, 2)->toolTip().isEmpty());
            EXPECT_TRUE(list->item(1, 2)->toolTip().isEmpty());
            EXPECT_EQ(dlg.m_progress->value(), 0);
            EXPECT_EQ(BottomRow(dlg), "progress");
            QTest::mouseClick(dlg.m_btnStop, Qt::LeftButton);
            gate.Open();
            ASSERT_TRUE(WaitUntil([&] { return !dlg.BatchRunning(); }));
            RunEventsFor(50);
            EXPECT_EQ(BottomRow(dlg), "hint");

            EXPECT_EQ(watcher.shown.size(), rerun ? 1u : 0u);  // a stop ends without the box
            const QString tip = list->item(0, 2)->toolTip();
            if (moment.finishes) {
                EXPECT_EQ(list->item(0, 2)->text(), "完成");
                EXPECT_TRUE(tip.contains("已保存 30 帧")) << tip.toStdString();
                EXPECT_EQ(DeclaredWidth(output, "a"), rerun ? 48 : 32);
            } else {
                EXPECT_EQ(list->item(0, 2)->text(), "已停止");
                EXPECT_TRUE(tip.contains("丢弃") && tip.contains("之前已有的输出文件保持原样"))
                    << tip.toStdString();
                EXPECT_EQ(PairBytes(output, "a"), aBefore);  // the last pair, or none
            }
            EXPECT_EQ(list->item(1, 2)->text(), "-");
            EXPECT_TRUE(list->item(1, 2)->toolTip().isEmpty());
            EXPECT_EQ(PairBytes(output, "b"), bBefore);
        }
    }
}

// The end box closes with Esc and with its title bar's close button, both as
// 确定: no folder is opened, and the window stays.
TEST_F(BatchTest, EndBoxClosesWithEscapeAndItsCloseButton) {
    pickers->sourceFiles = {{MakeSource(sources, "a", 32, 32, 5)}};
    pickers->folders = {output};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();
    ShowAndActivate();
    const struct {
        const char* how;
        std::function<void(QMessageBox*)> close;
    } ways[] = {
        {"Esc", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }},
        {"the close button", [](QMessageBox* box) { box->close(); }},
    };
    for (const auto& way : ways) {
        MessageBoxWatcher watcher;
        bool closed = false;
        watcher.onShown = [&](QMessageBox* box) {
            way.close(box);
            closed = !box->isVisible();
        };
        dlg.m_btnStart->click();
        ASSERT_TRUE(WaitUntil([&] { return !watcher.shown.empty(); })) << way.how;
        RunEventsFor(50);
        EXPECT_TRUE(closed) << way.how;
        EXPECT_EQ(watcher.shown.size(), 1u) << way.how;
        EXPECT_TRUE(pickers->openedFolders.empty()) << way.how;
        EXPECT_TRUE(dlg.isVisible()) << way.how;
    }
}

// What the batch's sweep of the output folder did not trust is left as it was
// and named by the end box.
TEST_F(BatchTest, EndBoxNamesWhatTheSweepLeftAlone) {
    pickers->sourceFiles = {{MakeSource(sources, "a", 32, 32, 5)}};
    pickers->folders = {output};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();
    ShowAndActivate();
    // A link where a temporary of ours would be: someone else's doing.
    const QString planted = QDir(output).filePath(".x.zivi.0123456789abcdefabcdefgh.zivi-part");
    ASSERT_TRUE(QFile::link(QDir(sources).filePath("a.zova"), planted));
    MessageBoxWatcher watcher;
    QString details;
    watcher.onShown = [&](QMessageBox* box) { details = box->detailedText(); };
    dlg.m_btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !watcher.shown.empty(); }));
    EXPECT_EQ(watcher.shown[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(watcher.shown[0].text.contains(QStringLiteral("没有动它们")))
        << watcher.shown[0].text.toStdString();
    EXPECT_TRUE(details.contains(planted)) << details.toStdString();
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    EXPECT_EQ(dlg.m_listFiles->item(0, 2)->text(), QStringLiteral("完成"));
}

// The batch ends while the question before closing is open: the question
// closes by itself, the end box follows, and the window stays.
TEST(CloseQuestionTest, ClosesItselfWhenTheBatchEnds) {
    ClearSettings();
    QTemporaryDir dir;
    const QString a = MakeSource(dir.path(), "a", 32, 32, 30);
    FrameGate gate;
    CZOVAZiviConvertDlg dlg(nullptr, gate.Factories());
    const OpenAtExit letGo{gate};
    dlg.AddSourceFile(a.toStdWString());
    dlg.SetOutputFolder(dir.path().toStdWString());
    dlg.show();
    ASSERT_TRUE(WaitUntil([&] { return !dlg.ProbesPending(); }));
    gate.Arm(a, 105);
    dlg.m_btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return gate.Reached(); }));

    MessageBoxWatcher watcher;
    bool closedByItself = false;
    watcher.onShown = [&](QMessageBox* box) {
        if (box->icon() == QMessageBox::Question) {
            gate.Open();  // the batch goes on to its end
            closedByItself = WaitUntil([&] { return !box->isVisible(); }, 10000);
        }
    };
    dlg.close();
    RunEventsFor(50);
    EXPECT_TRUE(closedByItself);
    ASSERT_EQ(watcher.shown.size(), 2u);
    EXPECT_EQ(watcher.shown[1].text, "文件转换完成!");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(BottomRow(dlg), "hint");
    EXPECT_EQ(dlg.m_listFiles->item(0, 2)->text(), "完成");
}

// 打开输出文件夹 runs xdg-open (a stand-in on PATH here). When that exits with
// an error (3: no program for folders) or is not there at all, a box says
// that no program could open the folder and shows its path to copy.
TEST(OpenFolderTest, SaysSoWhenNoProgramOpensTheFolder) {
    const struct {
        const char* what;
        const char* exit;  // the stand-in's last line; null: no xdg-open at all
    } cases[] = {
        {"a program opened it", "exit 0"},
        {"no program for folders", "exit 3"},
        {"no xdg-open", nullptr},
    };
    const QByteArray path = qgetenv("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSettings();
        QTemporaryDir dir;
        const QString bin = dir.filePath("bin");
        const QString heard = dir.filePath("heard");
        QDir().mkpath(bin);
        if (c.exit != nullptr) {
            QFile script(QDir(bin).filePath("xdg-open"));
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(heard) + "'\n" +
                         c.exit + "\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH",
                c.exit != nullptr ? QFile::encodeName(bin) + ":" + path : QFile::encodeName(bin));
        const QString output = dir.filePath("输出 文件夹");
        QDir().mkpath(output);
        CZOVAZiviConvertDlg dlg;  // with the real pickers
        dlg.AddSourceFile(MakeSource(dir.path(), "a", 32, 32, 5).toStdWString());
        dlg.SetOutputFolder(output.toStdWString());
        dlg.show();
        MessageBoxWatcher watcher;
        Qt::TextInteractionFlags selectable;
        watcher.onShown = [&](QMessageBox* box) {
            if (box->text() == "文件转换完成!") {
                box->buttons().value(1)->click();  // 打开输出文件夹
            } else {
                selectable = box->textInteractionFlags();
            }
        };
        dlg.m_btnStart->click();
        // Until the stand-in has run or a box has come, then as long again as
        // a box would take to follow.
        WaitUntil([&] { return watcher.shown.size() == 2 || QFile::exists(heard); }, 10000);
        RunEventsFor(300);
        qputenv("PATH", path);
        const bool twoBoxes = watcher.shown.size() == 2;
        if (c.exit == nullptr || QByteArray(c.exit) != "exit 0") {
            ASSERT_TRUE(twoBoxes);
            EXPECT_EQ(watcher.shown[1].icon, QMessageBox::Warning);
            EXPECT_TRUE(watcher.shown[1].text.startsWith("没有程序能打开输出文件夹"));
            EXPECT_TRUE(watcher.shown[1].text.contains(output));
            EXPECT_TRUE(selectable & Qt::TextSelectableByMouse);
        } else {
            EXPECT_FALSE(twoBoxes);
            QFile said(heard);
            ASSERT_TRUE(said.open(QIODevice::ReadOnly));
            EXPECT_EQ(QUrl(QString::fromLatin1(said.readAll())).toLocalFile(), output);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    return RunUiTests(argc, argv);
}
