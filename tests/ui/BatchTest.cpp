// Batches run from the dialog: the real worker, reader and writer on real
// files, the worker's messages shown in the list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>

#include "tests/ui/UiTestSupport.h"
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
        // Every text that the worker's messages put into the status column.
        QObject::connect(dlg.m_listFiles, &QTableWidget::itemChanged,
                         [this](QTableWidgetItem* item) {
                             if (item->column() == 2) {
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

    QTemporaryDir dir;
    QString sources;
    QString output;
    CZOVAZiviConvertDlg dlg;
    ScriptedPickers* pickers;
    std::map<int, QStringList> statusTexts;
};

TEST_F(BatchTest, WholeBatchShowsProgressOutcomesAndCompletion) {
    const QString plain = MakeSource(sources, "一 plain", 64, 48, 25);
    const QString missing = QDir(sources).filePath("missing.zova");
    const QString wide = MakeSource(sources, "wide", 2050, 40, 25);
    pickers->sourceFiles = {{plain, missing, wide}};
    pickers->folders = {output};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();
    ASSERT_EQ(dlg.m_listFiles->rowCount(), 3);
    EXPECT_EQ(dlg.m_listFiles->item(0, 1)->text(), "64 X 48");
    EXPECT_EQ(dlg.m_listFiles->item(1, 1)->text(), "");
    EXPECT_EQ(dlg.m_listFiles->item(2, 1)->text(), "2050 X 40 ->(1025 X 20 )");

    MessageBoxWatcher watcher;
    statusTexts.clear();
    dlg.m_btnStart->click();
    EXPECT_TRUE(BatchButtonsEnabled(false));
    EXPECT_TRUE(dlg.m_btnCancel->isEnabled());
    EXPECT_TRUE(dlg.m_listFiles->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !watcher.shown.empty(); }));

    EXPECT_EQ(statusTexts[0], QStringList({"40.0%", "80.0%", "完成"}));
    EXPECT_EQ(statusTexts[1], QStringList({"读取ZOVA文件失败"}));
    EXPECT_EQ(statusTexts[2], QStringList({"40.0%", "80.0%", "完成"}));
    ASSERT_EQ(watcher.shown.size(), 1u);
    EXPECT_EQ(watcher.shown[0].text, "文件转换完成!");
    EXPECT_EQ(watcher.shown[0].caption, "ZOVAZiviConvert");
    EXPECT_EQ(watcher.shown[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(watcher.shown[0].buttons, QStringList({"确定"}));
    EXPECT_TRUE(BatchButtonsEnabled(true));
    for (const char* name : {"一 plain.zivi", "一 plain.dex", "wide.zivi", "wide.dex"}) {
        EXPECT_TRUE(QFileInfo::exists(QDir(output).filePath(name))) << name;
    }

    // Again without the missing file: every row is converted again, the rows
    // numbered anew.
    dlg.m_listFiles->selectRow(1);
    dlg.m_btnDelete->click();
    statusTexts.clear();
    dlg.m_btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return watcher.shown.size() == 2; }));
    EXPECT_EQ(dlg.JobAt(1)->row, 1);
    EXPECT_EQ(statusTexts[0], QStringList({"40.0%", "80.0%", "完成"}));
    EXPECT_EQ(statusTexts[1], QStringList({"40.0%", "80.0%", "完成"}));
    EXPECT_TRUE(BatchButtonsEnabled(true));
}

TEST_F(BatchTest, EnterStartsAndNeverCloses) {
    pickers->sourceFiles = {{MakeSource(sources, "a", 32, 32, 20)}};
    pickers->folders = {output};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();
    ShowAndActivate();
    dlg.m_listFiles->setFocus();

    MessageBoxWatcher watcher;
    statusTexts.clear();
    QTest::keyClick(dlg.m_listFiles, Qt::Key_Return);
    EXPECT_TRUE(BatchButtonsEnabled(false));
    QTest::keyClick(dlg.m_listFiles, Qt::Key_Return);  // during the batch: nothing
    ASSERT_TRUE(WaitUntil([&] { return !watcher.shown.empty(); }));
    RunEventsFor(100);

    ASSERT_EQ(watcher.shown.size(), 1u);
    EXPECT_EQ(watcher.shown[0].text, "文件转换完成!");
    EXPECT_EQ(statusTexts[0], QStringList({"50.0%", "完成"}));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
}

TEST_F(BatchTest, ClosingDuringBatchWaitsForTheWorkerAndShowsNoCompletion) {
    const QString longSource = MakeSource(sources, "long", 2050, 300, 1000);
    const QString next = MakeSource(sources, "next", 64, 48, 30);
    pickers->sourceFiles = {{longSource, next}};
    pickers->folders = {output};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();
    ShowAndActivate();

    MessageBoxWatcher watcher;
    statusTexts.clear();
    dlg.m_btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !statusTexts[0].isEmpty(); }));
    QTest::keyClick(&dlg, Qt::Key_Escape);

    // The dialog's loop would end here: the worker has been joined.
    EXPECT_FALSE(dlg.Engine().m_worker.joinable());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    RunEventsFor(200);
    EXPECT_TRUE(watcher.shown.empty());
    EXPECT_FALSE(statusTexts[0].contains("完成"));
}

}  // namespace

int main(int argc, char** argv) {
    return RunUiTests(argc, argv);
}
