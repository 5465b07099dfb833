// The main dialog without a batch: the file list, the pickers, the start
// checks, the window menu and the About box, the start-up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/PathText.h"
#include "engine/SourceProbe.h"
#include "support/DialogDriving.h"
#include "ui/AboutDlg.h"
#include "ui/DialogUnits.h"
#include "ui/RowDetails.h"
#include "ui/StartArguments.h"
#include "ui/ZOVAZiviConvertApp.h"
#include "ui/ZOVAZiviConvertDlg.h"
#include "zovazivi/Version.h"

namespace {

// Reads one column top to bottom into a list, so a whole column can be compared with one EXPECT.
// item() is used without a null check, so every row must already have a cell in that column.
QStringList ColumnTexts(const QTableWidget* list, int column) {
    QStringList texts;
    for (int row = 0; row < list->rowCount(); ++row) {
        texts << list->item(row, column)->text();
    }
    return texts;
}

// The four buttons the start tests expect to stay enabled when no batch begins. Cancel is not
// among them.
std::vector<QPushButton*> BatchButtons(const CZOVAZiviConvertDlg& dlg) {
    return {dlg.m_btnSelectSource, dlg.m_btnDelete, dlg.m_btnOutputDir, dlg.m_btnStart};
}

// Each test gets settings reset by FreshSettings, a dialog, and pickers that answer from a script
// instead of opening real file dialogs.
class DialogTest : public ::testing::Test {
  protected:
    // SetPickers takes ownership, so the raw pointer is taken before the move. It stays valid as
    // long as dlg owns the object, and tests queue the pickers' answers through it.
    DialogTest() {
        auto scripted = std::make_unique<ScriptedPickers>();
        pickers = scripted.get();
        dlg.SetPickers(std::move(scripted));
    }

    // Declared before dlg, so it is constructed before the dialog and destroyed after it.
    FreshSettings fresh;
    CZOVAZiviConvertDlg dlg;
    // Non-owning pointer into the pickers object that dlg owns.
    ScriptedPickers* pickers;
};

// Probing runs asynchronously, so size cells and job sizes can only be read once nothing is
// pending. Returns whatever WaitUntil returns; callers wrap it in ASSERT_TRUE so a probe that
// never settles stops the test.
bool WaitForProbes(const CZOVAZiviConvertDlg& dlg) {
    return WaitUntil([&] { return !dlg.ProbesPending(); });
}

// Runs the program's start-up; `look` sees the main dialog once it shows,
// then the dialog is closed. Returns what InitInstance returned.
bool RunStartUp(CZOVAZiviConvertApp& app, const std::function<void(CZOVAZiviConvertDlg*)>& look) {
    // Polls every 5 ms from inside the event loop that InitInstance runs, so the timer has to
    // start before the call that blocks. Once the main dialog is the active modal widget and
    // visible, `look` inspects it and Cancel is clicked, which ends the dialog and lets
    // InitInstance return.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CZOVAZiviConvertDlg*>(QApplication::activeModalWidget());
        if (dlg != nullptr && dlg->isVisible()) {
            look(dlg);
            dlg->m_btnCancel->click();
        }
    });
    poll.start();
    return app.InitInstance();
}

// Files that the reader cannot open: listed all the same, with no size.
TEST_F(DialogTest, SequenceNumbersGapsAndDuplicates) {
    // Each click of the source button takes the next answer in order. The first click adds a, b
    // and c as 0, 1 and 2. The second adds only B as 3, because b is already listed and paths
    // differ by case. The third answer is used after the deletion.
    pickers->sourceFiles = {
        {"/nowhere/a.zova", "/nowhere/b.zova", "/nowhere/c.zova"},
        {"/nowhere/b.zova", "/nowhere/B.zova"},  // b again; B is another file here
        {"/nowhere/b.zova"},
    };
    dlg.m_btnSelectSource->click();
    dlg.m_btnSelectSource->click();
    EXPECT_EQ(ColumnTexts(dlg.m_listFiles, 0), QStringList({"0", "1", "2", "3"}));

    // Deleting row 1 removes b (sequence 1). Numbers are not reused, so b picked once more becomes
    // 4 and goes to the end, giving the order a, c, B, b.
    dlg.m_listFiles->selectRow(1);
    dlg.m_btnDelete->click();
    dlg.m_btnSelectSource->click();  // b once more: a new number

    EXPECT_EQ(ColumnTexts(dlg.m_listFiles, 0), QStringList({"0", "2", "3", "4"}));
    // Nothing under /nowhere can be read, so the size column stays empty and the status column
    // shows only "-".
    EXPECT_EQ(ColumnTexts(dlg.m_listFiles, 1), QStringList({"", "", "", ""}));
    EXPECT_EQ(ColumnTexts(dlg.m_listFiles, 2), QStringList({"-", "-", "-", "-"}));
    EXPECT_EQ(ColumnTexts(dlg.m_listFiles, 3), QStringList({"/nowhere/a.zova", "/nowhere/c.zova",
                                                            "/nowhere/B.zova", "/nowhere/b.zova"}));
    // Each row's job record must match its own cells, even after a delete has shifted the rows. A
    // job that was never probed keeps zero width and height.
    for (int row = 0; row < dlg.m_listFiles->rowCount(); ++row) {
        const ConvertJob* job = dlg.JobAt(row);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(QString::number(job->sequence), dlg.m_listFiles->item(row, 0)->text());
        EXPECT_EQ(QString::fromStdWString(job->dataPath), dlg.m_listFiles->item(row, 3)->text());
        EXPECT_EQ(QString::fromStdWString(job->indexPath), dlg.m_listFiles->item(row, 4)->text());
        EXPECT_EQ(job->width, 0);
        EXPECT_EQ(job->height, 0);
        EXPECT_EQ(job->row, 0);
    }
    // Numbers 0 to 4 have been handed out, so the next is 5. The deleted 1 is never given back.
    EXPECT_EQ(dlg.m_nextSequence, 5);
}

// Only the extension after the last separator is replaced by .zoi. "/d/run.bin" becomes
// "/d/run.zoi", a name with no extension just gets .zoi, and the dot in "d.dir" is left alone.
// Non-ASCII names and spaces pass through unchanged.
TEST_F(DialogTest, IndexPathDropsOnlyTheLastExtension) {
    const struct {
        const wchar_t* data;
        const char* index;
    } cases[] = {
        {L"/d/run.part.zova", "/d/run.part.zoi"},
        {L"/d/run", "/d/run.zoi"},
        {L"/d/run.bin", "/d/run.zoi"},
        {L"/d.dir/run", "/d.dir/run.zoi"},
        {L"/测试 数据/样本.zova", "/测试 数据/样本.zoi"},
    };
    // The paths need not exist. One row is added per case, so the newest row is always the last.
    for (const auto& c : cases) {
        dlg.AddSourceFile(c.data);
        const int row = dlg.m_listFiles->rowCount() - 1;
        EXPECT_EQ(dlg.m_listFiles->item(row, 3)->text(), QString::fromWCharArray(c.data));
        EXPECT_EQ(dlg.m_listFiles->item(row, 4)->text(), QString::fromUtf8(c.index));
    }
}

// The size text comes from the header that MakeSource writes. 2048 x 3000 is shown as is, while a
// width of 2049 already brings a halved size in brackets: 2049 x 1000 gives 1024 x 500, with
// 2049/2 rounded down. 4097 x 3001 halves both sides to 2048 x 1500.
TEST(DialogProbeTest, SizeTextFromTheHeaderOrEmpty) {
    ClearSettings();
    QTemporaryDir dir;
    const struct {
        int width, height;
        const char* text;
    } cases[] = {
        {1920, 1080, "1920 X 1080"},
        {2048, 3000, "2048 X 3000"},
        {2049, 1000, "2049 X 1000 ->(1024 X 500 )"},
        {4097, 3001, "4097 X 3001 ->(2048 X 1500 )"},
    };
    // One dialog serves every case, so the row just added is always the last one.
    CZOVAZiviConvertDlg dlg;
    for (const auto& c : cases) {
        // A name with non-ASCII characters and a space, so the probe has to cope with such paths.
        const QString name = QStringLiteral("源 %1x%2").arg(c.width).arg(c.height);
        dlg.AddSourceFile(MakeSource(dir.path(), name, c.width, c.height, 0).toStdWString());
        ASSERT_TRUE(WaitForProbes(dlg));
        const int row = dlg.m_listFiles->rowCount() - 1;
        EXPECT_EQ(dlg.m_listFiles->item(row, 1)->text(), c.text);
        EXPECT_EQ(dlg.JobAt(row)->width, c.width);
        EXPECT_EQ(dlg.JobAt(row)->height, c.height);
    }

    // Not a ZOVA file; a data file without its index: listed, with no size.
    QFile junk(QDir(dir.path()).filePath("junk.zova"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(300, 'x'));
    junk.close();
    QFile::copy(junk.fileName(), QDir(dir.path()).filePath("junk.zoi"));
    // A valid data file whose index is removed afterwards, so only the missing index can be
    // reported.
    const QString lonely = MakeSource(dir.path(), "lonely", 640, 480, 0);
    QFile::remove(QDir(dir.path()).filePath("lonely.zoi"));
    // Why, the row says at once: the size cell and the status cell.
    const struct {
        QString path;
        const char* reason;
    } unreadable[] = {
        {junk.fileName(), "数据文件头损坏\n"},
        {lonely, "找不到索引文件\n"},
    };
    // For each unreadable file the row is still listed with its path, an empty size cell, "-" as
    // status and a zero-sized job. Both cells carry a tooltip that begins with the reason and a
    // newline.
    for (const auto& u : unreadable) {
        dlg.AddSourceFile(u.path.toStdWString());
        ASSERT_TRUE(WaitForProbes(dlg));
        const int row = dlg.m_listFiles->rowCount() - 1;
        EXPECT_EQ(dlg.m_listFiles->item(row, 3)->text(), u.path);
        EXPECT_EQ(dlg.m_listFiles->item(row, 1)->text(), "");
        EXPECT_EQ(dlg.m_listFiles->item(row, 2)->text(), "-");
        EXPECT_EQ(dlg.JobAt(row)->width, 0);
        EXPECT_EQ(dlg.JobAt(row)->height, 0);
        for (const int column : {1, 2}) {
            const QString tip = dlg.m_listFiles->item(row, column)->toolTip();
            EXPECT_TRUE(tip.startsWith(QString::fromUtf8(u.reason))) << tip.toStdString();
        }
    }
    // Row 0 is the readable 1920 x 1080 source, so the status tooltip appears only for files that
    // fail.
    EXPECT_TRUE(dlg.m_listFiles->item(0, 2)->toolTip().isEmpty());
}

// One row per file: the same file added again under another name is dropped
// once the probe has looked it up. Rows whose output pairs are one pair are
// marked, each naming the other, until one of them goes.
TEST(DialogListTest, OneRowPerFileAndSharedOutputPairsMarked) {
    // a/x and b/x share a base name, so both would write the same output pair. a/link.zova links
    // to a/x.zova, and "linked" links to folder a, so four of the cases spell a/x.zova another
    // way.
    ClearSettings();
    QTemporaryDir dir;
    const QDir d(dir.path());
    ASSERT_TRUE(d.mkpath("a") && d.mkpath("b"));
    const QString x = MakeSource(d.filePath("a"), "x", 64, 48, 0);
    MakeSource(d.filePath("b"), "x", 64, 48, 0);
    MakeSource(d.filePath("a"), "y", 64, 48, 0);
    ASSERT_TRUE(QFile::link(x, d.filePath("a/link.zova")));
    ASSERT_TRUE(QFile::link(d.filePath("a"), d.filePath("linked")));
    // The local byte form of the folder, which is what AddDroppedPaths takes.
    const std::string root = QFile::encodeName(dir.path()).toStdString();
    // "./x.zova" is relative to a/; the test's folder comes back however the
    // test ends.
    const QString cwd = QDir::currentPath();
    // A unique_ptr with its own deleter serves as a scope guard. The working folder is restored
    // even when an ASSERT returns early from the test.
    const std::unique_ptr<const QString, void (*)(const QString*)> back(
        &cwd, [](const QString* folder) { QDir::setCurrent(*folder); });
    ASSERT_TRUE(QDir::setCurrent(d.filePath("a")));
    const struct {
        const char* what;
        std::string again;  // added after a/x.zova and a/y.zova
        bool kept;
    } cases[] = {
        {"one base name in two folders", root + "/b/x.zova", true},
        {"a doubled separator", root + "/a//x.zova", false},
        {"a dot folder", "./x.zova", false},
        {"a symbolic link to the file", root + "/a/link.zova", false},
        {"a symbolic link to the folder", root + "/linked/x.zova", false},
    };
    // A fresh dialog per case. a/x and a/y go in first, then the other spelling. Only b/x is a
    // different file; every other spelling must be recognised as a/x and its row dropped.
    for (const auto& c : cases) {
        CZOVAZiviConvertDlg dlg;
        dlg.AddDroppedPaths({root + "/a/x.zova", root + "/a/y.zova", c.again});
        ASSERT_TRUE(WaitForProbes(dlg));
        RunEventsFor(20);
        QTableWidget* list = dlg.m_listFiles;
        ASSERT_EQ(list->rowCount(), c.kept ? 3 : 2) << c.what;
        // The spelling added first is the one that stays.
        EXPECT_EQ(PathToBytes(dlg.JobAt(0)->dataPath), root + "/a/x.zova") << c.what;
        // a/y shares its outputs with no one, so it is never marked.
        EXPECT_TRUE(list->item(1, 2)->icon().isNull()) << c.what;
        EXPECT_TRUE(list->item(1, 2)->toolTip().isEmpty()) << c.what;
        if (!c.kept) {
            EXPECT_TRUE(list->item(0, 2)->icon().isNull()) << c.what;
            EXPECT_TRUE(list->item(0, 2)->toolTip().isEmpty()) << c.what;
            continue;
        }
        // In the kept case the first row's tooltip names the later row by sequence number 2, its
        // path and the two output names. The later row's tooltip names row 0 instead.
        const QString first = list->item(0, 2)->toolTip();
        const QString later = list->item(2, 2)->toolTip();
        EXPECT_FALSE(list->item(0, 2)->icon().isNull());
        EXPECT_FALSE(list->item(2, 2)->icon().isNull());
        EXPECT_TRUE(first.contains(QStringLiteral("序号 2（") + d.filePath("b/x.zova")))
            << first.toStdString();
        EXPECT_TRUE(first.contains("x.zivi 和 x.dex")) << first.toStdString();
        EXPECT_TRUE(later.contains(QStringLiteral("序号 0（") + x)) << later.toStdString();
        EXPECT_TRUE(later.contains("失败")) << later.toStdString();
        EXPECT_EQ(list->item(0, 2)->text(), "-");

        // Deleting the later row leaves a/x alone with its pair, so its mark and tooltip go.
        list->selectRow(2);
        dlg.m_btnDelete->click();
        EXPECT_TRUE(list->item(0, 2)->icon().isNull());
        EXPECT_TRUE(list->item(0, 2)->toolTip().isEmpty());
    }
}

// The probe answers a pick of many files in slices: a row whose pair a row
// of an earlier slice writes is marked when its own slice comes in, and a
// deleted row no longer counts.
TEST(DialogListTest, SharedOutputPairsAreMarkedAcrossProbeSlices) {
    ClearSettings();
    QTemporaryDir dir;
    const QDir d(dir.path());
    ASSERT_TRUE(d.mkpath("a") && d.mkpath("b") && d.mkpath("c"));
    std::vector<std::string> paths;
    // a/x goes in first. b/x is inserted before it in the list's tail, so all 150 files from c
    // land between the two.
    for (const auto& [folder, name] : {std::pair{"a", "x"}, std::pair{"b", "x"}}) {
        paths.push_back(
            QFile::encodeName(MakeSource(d.filePath(folder), name, 64, 48, 0)).toStdString());
    }
    for (int i = 0; i < 150; ++i) {  // more than two slices between them
        paths.insert(
            paths.end() - 1,
            QFile::encodeName(MakeSource(d.filePath("c"), QString("f%1").arg(i), 64, 48, 0))
                .toStdString());
    }
    // c/X is appended last. It differs from x only in case, so its output pair is not theirs.
    paths.push_back(QFile::encodeName(MakeSource(d.filePath("c"), "X", 64, 48, 0)).toStdString());
    CZOVAZiviConvertDlg dlg;
    dlg.AddDroppedPaths(paths);
    ASSERT_TRUE(WaitForProbes(dlg));
    RunEventsFor(20);
    QTableWidget* list = dlg.m_listFiles;
    const int last = list->rowCount() - 1;
    // 2 + 150 + 1 = 153 rows, so the last index is 152.
    ASSERT_EQ(last, 152);
    // a/x and b/x write x.zivi; c/X writes X.zivi, another pair here.
    EXPECT_FALSE(list->item(0, 2)->icon().isNull());
    EXPECT_FALSE(list->item(last - 1, 2)->icon().isNull());
    EXPECT_TRUE(list->item(last, 2)->icon().isNull());
    EXPECT_TRUE(list->item(1, 2)->icon().isNull());

    // Deleting a/x moves b/x up to index last-2, and its mark is cleared because it no longer
    // shares a pair.
    list->selectRow(0);
    dlg.m_btnDelete->click();
    EXPECT_TRUE(list->item(last - 2, 2)->icon().isNull());
}

// Each case selects whole rows and presses Delete. The remaining sequence numbers must be exactly
// the unselected ones, and an empty selection deletes nothing.
TEST(DialogDeleteTest, RemovesEverySelectedRowAndNothingElse) {
    ClearSettings();
    const struct {
        std::vector<int> selected;
        QStringList remaining;
    } cases[] = {
        {{}, {"0", "1", "2", "3", "4"}}, {{2}, {"0", "1", "3", "4"}}, {{1, 2, 3}, {"0", "4"}},
        {{0, 2, 4}, {"1", "3"}},         {{0, 1, 2, 3, 4}, {}},
    };
    for (const auto& c : cases) {
        CZOVAZiviConvertDlg dlg;
        for (const wchar_t* path :
             {L"/n/0.zova", L"/n/1.zova", L"/n/2.zova", L"/n/3.zova", L"/n/4.zova"}) {
            dlg.AddSourceFile(path);
        }
        dlg.m_listFiles->clearSelection();
        // Select together with Rows adds whole rows to the selection without dropping the rows
        // already chosen.
        for (const int row : c.selected) {
            dlg.m_listFiles->selectionModel()->select(
                dlg.m_listFiles->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        dlg.m_btnDelete->click();
        EXPECT_EQ(ColumnTexts(dlg.m_listFiles, 0), c.remaining);
        // The file name of each path is its sequence number, so this checks that each job record
        // moved with its row.
        for (int row = 0; row < dlg.m_listFiles->rowCount(); ++row) {
            // Each remaining row keeps its own record.
            EXPECT_EQ(QStringLiteral("/n/%1.zova").arg(dlg.JobAt(row)->sequence),
                      dlg.m_listFiles->item(row, 3)->text());
        }
    }
}

// Sets out the column titles and minimum widths. It then checks that Backspace, F2, a double click
// on a path cell and a click on a header change nothing: no edit opens, the rows are not resorted
// and the dialog stays open.
TEST_F(DialogTest, ListColumnsAndNoActionsOfItsOwn) {
    const QStringList titles = {"序号", "图像大小", "转换进度", "数据文件", "索引文件"};
    const int widths[] = {90, 100, 90, 255, 255};
    ASSERT_EQ(dlg.m_listFiles->columnCount(), 5);
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(dlg.m_listFiles->horizontalHeaderItem(column)->text(), titles[column]);
        EXPECT_GE(dlg.m_listFiles->columnWidth(column), widths[column]);
    }
    // The longest texts of the size and status columns fit.
    const QFontMetrics metrics(dlg.m_listFiles->font());
    // The widest size text (two 4-digit sizes) and the longest status text must both fit inside
    // their columns.
    EXPECT_GT(dlg.m_listFiles->columnWidth(1),
              metrics.horizontalAdvance("4096 X 3000 ->(2048 X 1500 )"));
    EXPECT_GT(dlg.m_listFiles->columnWidth(2),
              metrics.horizontalAdvance("创建目标输出ZIVI文件失败"));

    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Added out of order (b, a, c), so a sort caused by the header click would change the path
    // column.
    for (const wchar_t* path : {L"/n/b.zova", L"/n/a.zova", L"/n/c.zova"}) {
        dlg.AddSourceFile(path);
    }
    QTableWidget* list = dlg.m_listFiles;
    const QStringList before = ColumnTexts(list, 3);
    list->selectRow(0);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Backspace);
    QTest::keyClick(list, Qt::Key_F2);
    const QRect cell = list->visualRect(list->model()->index(0, 3));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    const QHeaderView* header = list->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(3) + 10, header->height() / 2));
    RunEventsFor(50);

    EXPECT_EQ(ColumnTexts(list, 3), before);
    // Any cell editor would be a QLineEdit child of the list. Finding none means F2 and the double
    // click opened no editor.
    EXPECT_TRUE(list->findChildren<QLineEdit*>().isEmpty());
    EXPECT_TRUE(dlg.isVisible());
}

// Tab goes as the eye reads the window, from the top left, and round; Shift+Tab back.
TEST_F(DialogTest, TabOrderFollowsTheControls) {
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // The cycle starts at the source button. Seven Tabs visit every control and come back to it,
    // and Shift+Tab from there goes back to Cancel.
    dlg.m_btnSelectSource->setFocus();
    const std::vector<QWidget*> expected = {
        dlg.m_btnDelete, dlg.m_listFiles, dlg.m_editOutputDir,  dlg.m_btnOutputDir,
        dlg.m_btnStart,  dlg.m_btnCancel, dlg.m_btnSelectSource};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->metaObject()->className();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), dlg.m_btnCancel);
}

// Trailing separators are stripped, a doubled one as well, but "/" alone stays "/".
TEST(FolderTextTest, NoTrailingSeparatorExceptTheRoot) {
    EXPECT_EQ(FolderText("/tmp/out"), "/tmp/out");
    EXPECT_EQ(FolderText("/tmp/out/"), "/tmp/out");
    EXPECT_EQ(FolderText("/tmp/out//"), "/tmp/out");
    EXPECT_EQ(FolderText("/"), "/");
}

TEST_F(DialogTest, CancelledFolderPickerKeepsTheFolder) {
    // The folder picker answers in order. An empty QString is a cancelled pick.
    pickers->folders = {"/tmp/第一 输出", QString(), "/"};
    dlg.m_btnOutputDir->click();
    EXPECT_EQ(dlg.m_outputDir, "/tmp/第一 输出");
    EXPECT_EQ(dlg.m_editOutputDir->text(), "/tmp/第一 输出");
    // A cancelled pick leaves both the stored folder and the field as they were.
    dlg.m_btnOutputDir->click();  // cancelled
    EXPECT_EQ(dlg.m_outputDir, "/tmp/第一 输出");
    EXPECT_EQ(dlg.m_editOutputDir->text(), "/tmp/第一 输出");
    // The root is taken as is, since FolderText keeps "/".
    dlg.m_btnOutputDir->click();
    EXPECT_EQ(dlg.m_editOutputDir->text(), "/");
    // The field is read-only, so the folder changes only through the picker.
    EXPECT_TRUE(dlg.m_editOutputDir->isReadOnly());
}

// The file check comes before the folder check. With neither, only the file message appears, and a
// row without a folder gives the folder message. In every case exactly one information box with a
// single button is shown, and no worker thread is started.
TEST(DialogStartTest, ChecksBeforeAnyThreadStarts) {
    const struct {
        bool rows;
        bool folder;
        const char* text;
    } cases[] = {
        {false, false, "请先添加要处理的ZOVA文件！"},
        {false, true, "请先添加要处理的ZOVA文件！"},
        {true, false, "请选择ZIVI文件输出路径！"},
    };
    for (const auto& c : cases) {
        // Settings are reset for each case, since a chosen output folder is remembered and would
        // make a later case pass its folder check.
        ClearSettings();
        CZOVAZiviConvertDlg dlg;
        auto pickers = std::make_unique<ScriptedPickers>();
        pickers->folders = {"/tmp"};
        dlg.SetPickers(std::move(pickers));
        if (c.rows) {
            // A listed row is enough for the file check; the file itself need not exist.
            dlg.AddSourceFile(L"/n/a.zova");
        }
        if (c.folder) {
            dlg.m_btnOutputDir->click();
        }
        MessageBoxWatcher watcher;
        dlg.m_btnStart->click();
        ASSERT_EQ(watcher.shown.size(), 1u) << c.text;
        EXPECT_EQ(watcher.shown[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(watcher.shown[0].caption, "提示");
        EXPECT_EQ(watcher.shown[0].icon, QMessageBox::Information);
        EXPECT_EQ(watcher.shown[0].buttons, QStringList({"确定"}));
        EXPECT_FALSE(dlg.Engine().m_worker.joinable());
        for (const QPushButton* button : BatchButtons(dlg)) {
            EXPECT_TRUE(button->isEnabled());
        }
    }
}

// A dialog whose worker thread can never be started.
class NoThreadDlg : public CZOVAZiviConvertDlg {
  protected:
    bool StartBatch() override { return false; }
};

// Both start checks pass here, so StartBatch is reached. A warning box must appear, the buttons
// stay enabled, and the row's status stays "-".
TEST(DialogStartTest, ThreadThatCannotStartIsReportedAndButtonsStay) {
    ClearSettings();
    NoThreadDlg dlg;
    auto pickers = std::make_unique<ScriptedPickers>();
    pickers->folders = {"/tmp"};
    dlg.SetPickers(std::move(pickers));
    dlg.AddSourceFile(L"/n/a.zova");
    dlg.m_btnOutputDir->click();
    // So that no probe is still pending when Start is pressed.
    ASSERT_TRUE(WaitForProbes(dlg));
    MessageBoxWatcher watcher;
    dlg.m_btnStart->click();
    ASSERT_EQ(watcher.shown.size(), 1u);
    EXPECT_EQ(watcher.shown[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(watcher.shown[0].text.isEmpty());
    for (const QPushButton* button : BatchButtons(dlg)) {
        EXPECT_TRUE(button->isEnabled());
    }
    EXPECT_EQ(dlg.m_listFiles->item(0, 2)->text(), "-");
}

// Return inside the list runs the start checks. The dialog must stay visible, and result() of 0
// shows it was not accepted.
TEST_F(DialogTest, EnterWithNothingListedShowsTheCheckAndKeepsTheDialog) {
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.m_listFiles->setFocus();
    MessageBoxWatcher watcher;
    QTest::keyClick(dlg.m_listFiles, Qt::Key_Return);
    ASSERT_EQ(watcher.shown.size(), 1u);
    EXPECT_EQ(watcher.shown[0].text, "请先添加要处理的ZOVA文件！");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
}

// The window's context menu ends with a separator and then the About entry, and that entry opens a
// modal About box with a title, version text, OK button and icon.
TEST_F(DialogTest, WindowMenuAboutEntryOpensTheAboutBox) {
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

    QStringList menuTexts;
    bool separatorBeforeAbout = false;
    QString aboutTitle;
    QStringList aboutTexts;
    bool aboutHasIcon = false;
    bool aboutModal = false;
    QTimer poll;
    poll.setInterval(5);
    // sendEvent does not return while the menu and then the About box run their own loops, so this
    // timer drives them. On the first tick it finds the menu, records its entries and triggers the
    // last one with Return. Later ticks find the About box, read it and close it with OK.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            const QList<QAction*> actions = menu->actions();
            for (const QAction* action : actions) {
                menuTexts << (action->isSeparator() ? QStringLiteral("---") : action->text());
            }
            // The separator has to sit directly before the last entry.
            separatorBeforeAbout =
                actions.size() >= 2 && actions[actions.size() - 2]->isSeparator();
            menu->setActiveAction(actions.last());
            QTest::keyClick(menu, Qt::Key_Return);
        } else if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            aboutTitle = about->windowTitle();
            aboutTexts << about->m_title->text() << about->m_version->text()
                       << about->m_btnOk->text();
            aboutHasIcon = !about->m_picture->pixmap().isNull() && !about->windowIcon().isNull();
            aboutModal = about->isModal();
            about->m_btnOk->click();
        }
    });
    poll.start();
    // Horizontally centred, five pixels above the dialog's bottom edge.
    const QPoint inside(dlg.width() / 2, dlg.height() - 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, dlg.mapToGlobal(inside));
    QApplication::sendEvent(&dlg, &event);
    poll.stop();

    ASSERT_FALSE(menuTexts.isEmpty());
    EXPECT_EQ(menuTexts.last(), "关于 ZOVAZiviConvert(&A)...");
    EXPECT_TRUE(separatorBeforeAbout);
    EXPECT_EQ(aboutTitle, "关于 ZOVA转ZIVI");
    ASSERT_EQ(aboutTexts.size(), 3);
    EXPECT_EQ(aboutTexts[0], "ZOVA到ZIVI格式转化，3.0 版");
    EXPECT_FALSE(aboutTexts[1].isEmpty());
    EXPECT_EQ(aboutTexts[2], "确定");
    EXPECT_TRUE(aboutHasIcon);
    EXPECT_TRUE(aboutModal);
    EXPECT_TRUE(dlg.isVisible());
}

// The application object has to be the program's own class, since start-up is driven through it.
// The organisation name and version are checked before the dialog runs.
TEST(StartUpTest, ShowsTheDialogCentredWithTitleAndIcon) {
    auto* app = qobject_cast<CZOVAZiviConvertApp*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(QCoreApplication::organizationName(), "应用程序向导生成的本地应用程序");
    EXPECT_EQ(QCoreApplication::applicationVersion(), ZOVAZIVI_VERSION);

    ClearSettings();
    QString title;
    bool hasIcon = false;
    bool resizable = false;
    QSize minimum;
    QSize smallest;
    // Starts far off, so the centring check fails if `look` never ran.
    QPoint offCentre(1000, 1000);
    // InitInstance is expected to return false after the dialog closes.
    EXPECT_FALSE(RunStartUp(*app, [&](CZOVAZiviConvertDlg* dlg) {
        title = dlg->windowTitle();
        hasIcon = !dlg->windowIcon().isNull();
        resizable = dlg->maximumSize().width() > dlg->minimumSize().width() &&
                    dlg->maximumSize().height() > dlg->minimumSize().height();
        minimum = dlg->minimumSize();
        // The minimum size is compared with 320 x 225 dialog units, converted to pixels with the
        // dialog's font.
        smallest = DialogUnits(dlg->font()).Size(320, 225);
        offCentre = dlg->geometry().center() - dlg->screen()->availableGeometry().center();
    }));

    EXPECT_EQ(title, "ZOVAZiviConvert(3.0)");
    EXPECT_TRUE(hasIcon);
    EXPECT_TRUE(resizable);
    EXPECT_GE(minimum.width(), smallest.width());
    EXPECT_GE(minimum.height(), smallest.height());
    // Allows two pixels of rounding between the window's centre and the centre of the available
    // screen area.
    EXPECT_LE(offCentre.manhattanLength(), 2);
}

// Enter, wherever the focus is, only ever starts (here: runs the start
// checks); no button turns into the default that Enter would press.
TEST_F(DialogTest, EnterNeverClosesWhereverTheFocusIs) {
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // Every control takes the focus in turn. For each one, no button may be the default, and both
    // Return and the keypad's Enter run the start checks exactly once without closing the dialog.
    for (QWidget* focus : std::vector<QWidget*>{
             dlg.m_btnStart, dlg.m_btnCancel, dlg.m_btnSelectSource, dlg.m_listFiles,
             dlg.m_editOutputDir, dlg.m_btnOutputDir, dlg.m_btnDelete}) {
        focus->setFocus();
        for (const QPushButton* button : dlg.findChildren<QPushButton*>()) {
            EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
        }
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            MessageBoxWatcher watcher;
            // Keypad Enter is sent with KeypadModifier, as the keyboard reports it.
            QTest::keyClick(focus, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            ASSERT_EQ(watcher.shown.size(), 1u) << focus->metaObject()->className();
            EXPECT_EQ(watcher.shown[0].text, "请先添加要处理的ZOVA文件！");
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_EQ(dlg.result(), 0);
        }
    }
}

TEST_F(DialogTest, DeleteKeyAndListMenuRemoveTheSelectedRows) {
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    for (const wchar_t* path : {L"/n/0.zova", L"/n/1.zova", L"/n/2.zova", L"/n/3.zova"}) {
        dlg.AddSourceFile(path);
    }
    QTableWidget* list = dlg.m_listFiles;
    list->setFocus();
    // Delete removes row 1 (sequence 1), leaving 0, 2, 3.
    list->selectRow(1);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(ColumnTexts(list, 0), QStringList({"0", "2", "3"}));

    // The list's own menu: 删除文件, then the About entry.
    QStringList menuTexts;
    QTimer poll;
    poll.setInterval(5);
    // The list's menu runs its own loop inside sendEvent. The timer records the entries and
    // triggers the first one, the delete entry, with Return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (const QAction* action : menu->actions()) {
                menuTexts << (action->isSeparator() ? QStringLiteral("---") : action->text());
            }
            menu->setActiveAction(menu->actions().first());
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    poll.start();
    // Row 2 now holds sequence 3, so only 0 and 2 remain after the menu's delete.
    list->selectRow(2);
    const QPoint cell = list->visualRect(list->model()->index(2, 3)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell, list->viewport()->mapToGlobal(cell));
    QApplication::sendEvent(list->viewport(), &event);
    poll.stop();
    EXPECT_EQ(menuTexts, QStringList({"删除文件", "---", "关于 ZOVAZiviConvert(&A)..."}));
    EXPECT_EQ(ColumnTexts(list, 0), QStringList({"0", "2"}));
}

TEST_F(DialogTest, F1OpensTheAboutBox) {
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.m_listFiles->setFocus();
    bool opened = false;
    QTimer poll;
    poll.setInterval(5);
    // F1 opens the About box modally; the timer closes it through OK so keyClick can return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            opened = true;
            about->m_btnOk->click();
        }
    });
    poll.start();
    QTest::keyClick(dlg.m_listFiles, Qt::Key_F1);
    poll.stop();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(DialogTest, PathCellsLoseTheirMiddleAndShowTheWholePathAsTooltip) {
    // A path far too long for the smallest window (120 'd's in one folder name), so the cells have
    // to be shortened in the middle.
    const std::wstring path = L"/很长的 文件夹/" + std::wstring(120, L'd') + L"/最后的文件名.zova";
    dlg.AddSourceFile(path);
    dlg.resize(dlg.minimumSize());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.m_listFiles->textElideMode(), Qt::ElideMiddle);
    EXPECT_EQ(dlg.m_listFiles->item(0, 3)->toolTip(), QString::fromStdWString(path));
    // The index cell's tooltip is the full path that IndexPathFor derives from the data path.
    EXPECT_EQ(dlg.m_listFiles->item(0, 4)->toolTip(), QString::fromStdWString(IndexPathFor(path)));
}

// The path columns share the width the other columns leave; keys that go to
// the far end of the list never scroll the sequence, size and status away,
// whether the columns fit (a wide window) or not (the smallest).
TEST_F(DialogTest, PathColumnsShareTheWidthAndKeysKeepTheStatusInView) {
    for (int i = 0; i < 40; ++i) {
        dlg.AddSourceFile(L"/数据/第" + std::to_wstring(i) + L"批/run.zova");
    }
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QTableWidget* list = dlg.m_listFiles;
    // Width taken by the sequence, size and status columns. The two path columns share whatever
    // the viewport leaves beyond it.
    const int fixed = list->columnWidth(0) + list->columnWidth(1) + list->columnWidth(2);
    const struct {
        const char* what;
        int width;
        bool fits;
    } cases[] = {
        {"wide", fixed + 2 * 255 + 400, true},
        {"smallest", dlg.minimumWidth(), false},
    };
    for (const auto& c : cases) {
        dlg.resize(c.width, dlg.minimumHeight());
        RunEventsFor(20);
        const int paths = list->columnWidth(3) + list->columnWidth(4);
        // The two path widths may differ by at most one pixel, for an odd amount of space.
        EXPECT_LE(std::abs(list->columnWidth(3) - list->columnWidth(4)), 1) << c.what;
        EXPECT_GE(list->columnWidth(3), 255) << c.what;
        EXPECT_EQ(fixed + paths == list->viewport()->width(), c.fits) << c.what;
        EXPECT_EQ(list->horizontalScrollBar()->maximum() == 0, c.fits) << c.what;

        list->setFocus();
        // Ctrl+End goes to the last of the 40 rows, and Right moves on from there. Even so the
        // view must stay scrolled fully left, so the sequence and status cells of row 39 remain
        // wholly visible.
        list->setCurrentCell(0, 0);
        QTest::keyClick(list, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(list, Qt::Key_Right);
        EXPECT_EQ(list->currentRow(), 39) << c.what;
        EXPECT_EQ(list->horizontalScrollBar()->value(), 0) << c.what;
        for (const int column : {0, 2}) {
            const QRect cell = list->visualRect(list->model()->index(39, column));
            EXPECT_TRUE(list->viewport()->rect().contains(cell)) << c.what << " " << column;
        }
    }
}

// The window grows with the list; its size, the column widths and both
// folders come back in the next window, and the pickers open there.
TEST_F(DialogTest, WindowGrowsAndRemembersItsSizeColumnsAndFolders) {
    QTemporaryDir dir;
    const QString sourceFolder = dir.filePath("来源");
    const QString outputFolder = dir.filePath("输出");
    QDir().mkpath(sourceFolder);
    QDir().mkpath(outputFolder);

    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QSize listBefore = dlg.m_listFiles->size();
    dlg.resize(dlg.minimumSize() + QSize(200, 150));  // within the offscreen screen
    RunEventsFor(20);
    // The list takes up the whole growth of the window, 200 by 150 pixels.
    EXPECT_EQ(dlg.m_listFiles->size(), listBefore + QSize(200, 150));
    dlg.m_listFiles->setColumnWidth(1, 222);
    // The picks set the folder that the source picker will start in and the output folder. Cancel
    // then closes the window, after which a new dialog must bring back the size, the column width
    // and both folders.
    pickers->sourceFiles = {{QDir(sourceFolder).filePath("a.zova")}};
    pickers->folders = {outputFolder};
    dlg.m_btnSelectSource->click();
    dlg.m_btnOutputDir->click();
    const QSize grown = dlg.size();
    dlg.m_btnCancel->click();

    CZOVAZiviConvertDlg again;
    auto scripted = std::make_unique<ScriptedPickers>();
    ScriptedPickers* second = scripted.get();
    again.SetPickers(std::move(scripted));
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    // The list's rows are not restored, but the size and column width are.
    EXPECT_EQ(again.size(), grown);
    EXPECT_EQ(again.m_listFiles->columnWidth(1), 222);
    EXPECT_EQ(again.m_outputDir, outputFolder);
    EXPECT_EQ(again.m_editOutputDir->text(), outputFolder);
    EXPECT_EQ(again.m_listFiles->rowCount(), 0);  // the list itself is not kept
    again.m_btnSelectSource->click();
    again.m_btnOutputDir->click();
    // Each picker opens in the folder remembered from the previous window: the source picker where
    // a.zova was picked, the output picker in the output folder.
    EXPECT_EQ(second->sourceStartFolders, QStringList({sourceFolder}));
    EXPECT_EQ(second->outputStartFolders, QStringList({outputFolder}));
    again.m_btnCancel->click();

    // An output folder that is gone by the next start is not taken up.
    ASSERT_TRUE(QDir(outputFolder).removeRecursively());
    CZOVAZiviConvertDlg third;
    EXPECT_TRUE(third.m_outputDir.isEmpty());
}

// A window last seen larger than this screen and beyond its edge (another
// monitor, since unplugged) opens whole on the screen, not out of reach.
TEST(DialogSettingsTest, RestoredWindowComesBackOntoTheScreen) {
    ClearSettings();
    {
        CZOVAZiviConvertDlg dlg;
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        const QRect screen = dlg.screen()->availableGeometry();
        // Moved 500 pixels beyond the bottom-right corner of the available area and made three
        // times its size, then closed so that geometry is stored.
        dlg.setGeometry(QRect(screen.bottomRight() + QPoint(500, 500), screen.size() * 3));
        RunEventsFor(20);
        dlg.m_btnCancel->click();
    }
    CZOVAZiviConvertDlg again;
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    // The restored window must lie wholly inside the available area and still be at least its
    // minimum size.
    EXPECT_TRUE(again.screen()->availableGeometry().contains(again.geometry()))
        << again.geometry().x() << "," << again.geometry().y() << " " << again.geometry().width()
        << "x" << again.geometry().height();
    EXPECT_GE(again.width(), again.minimumWidth());
    EXPECT_GE(again.height(), again.minimumHeight());
}

// One run of the program's window for WindowKeepsItsSizeAcrossScales, in a
// process of its own: prints the size it opened at, takes the size
// ZOVAZIVI_RESIZE gives (WIDTHxHEIGHT), if any, and closes.
TEST(DialogScaleStep, DISABLED_OpenResizeAndClose) {
    CZOVAZiviConvertDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    std::printf("opened %dx%d\n", dlg.width(), dlg.height());
    // Flushed at once so the line is in the parent's captured output whatever happens next.
    std::fflush(stdout);
    // An empty or missing variable splits into one element, so the window is not resized.
    const QStringList size = QString::fromLocal8Bit(qgetenv("ZOVAZIVI_RESIZE")).split('x');
    if (size.size() == 2) {
        dlg.resize(size[0].toInt(), size[1].toInt());
        RunEventsFor(20);
    }
    dlg.m_btnCancel->click();
}

// The window's size is kept in device-independent pixels: a size left at 1x
// comes back at 2x, and opening there does not lose it; and the other way
// round. A first start opens two thirds of the screen wide. Each run is a
// process of its own, on a screen of 3000 x 1600 pixels (1500 x 800 at 2x).
TEST(DialogSettingsTest, WindowKeepsItsSizeAcrossScales) {
    QTemporaryDir dir;
    const QString screen = dir.filePath("screen.json");
    {
        QFile file(screen);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A single offscreen screen of 3000 x 1600 pixels at 96 dpi, described in the file that
        // the offscreen platform reads.
        file.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 3000,
                                     "height": 1600, "logicalDpi": 96}]})");
    }
    // Each run is a child process of this same test binary, with its own scale factor. All runs
    // share one config folder, so the size one run leaves is what the next one opens with. Returns
    // the size the child printed.
    auto run = [&](const char* scale, const char* resize) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + screen);
        environment.insert("QT_SCALE_FACTOR", scale);
        environment.insert("ZOVAZIVI_UI_TEST_CONFIG", dir.filePath("config"));
        environment.insert("ZOVAZIVI_RESIZE", resize);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=DialogScaleStep.*"});
        // Each child is given up to 60 seconds.
        EXPECT_TRUE(child.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(child.readAllStandardOutput());
        EXPECT_EQ(child.exitCode(), 0) << said.toStdString();
        const QRegularExpressionMatch opened =
            QRegularExpression("opened (\\d+)x(\\d+)").match(said);
        // An empty QSize when no "opened" line was printed, so a failed child shows up as a size
        // mismatch.
        return opened.hasMatch() ? QSize(opened.captured(1).toInt(), opened.captured(2).toInt())
                                 : QSize();
    };
    // First start at 1x: 2000 is two thirds of 3000. The window is then left at 900 x 500.
    const QSize first = run("1", "900x500");
    EXPECT_EQ(first.width(), 2000);
    // At 2x the logical screen is 1500 x 800. The window opens at 900 x 500 logical and is left at
    // 700 x 450.
    EXPECT_EQ(run("2", "700x450"), QSize(900, 500));
    // Back at 1x with no resize, the window opens at the 700 x 450 left at 2x.
    EXPECT_EQ(run("1", ""), QSize(700, 450));
}

// Drops as a file manager sends them: file URLs with the path's bytes
// percent-encoded, a name that is not UTF-8 among them.
TEST_F(DialogTest, DroppedFilesAndFoldersAreAddedAsIfPicked) {
    QTemporaryDir dir;
    const std::string root = QFile::encodeName(dir.path()).toStdString();
    QDir(dir.path()).mkpath("子/深");
    // Empty files. Only those ending in .zova in any letter case count, not b.zoi, note.txt, the
    // bare name "zova", or anything in the subfolder.
    for (const char* name :
         {"b.zova", "b.zoi", "A.ZOVA", "c.Zova", "note.txt", "zova", "子/深.zova"}) {
        QFile file(QFile::decodeName((root + "/" + name).c_str()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name;
    }
    // A name whose bytes are not UTF-8. It is created with fopen on the raw bytes rather than
    // through QFile.
    const std::string strange = root + "/\xff\xfe run.zova";
    std::FILE* made = std::fopen(strange.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    QDir(dir.path()).mkpath("folder.zova");  // a folder, even named so, is no file

    // Percent-encodes every byte except '/', so raw, non-UTF-8 bytes survive in the URL the way a
    // file manager sends them.
    auto urlOf = [](const std::string& bytes) {
        return QUrl::fromEncoded("file://" +
                                 QByteArray::fromStdString(bytes).toPercentEncoding("/"));
    };
    QMimeData data;
    // A folder, and a selection from it: its index file and another file
    // beside a source are not listed.
    data.setUrls(
        {urlOf(root), urlOf(root + "/note.txt"), urlOf(root + "/b.zoi"), urlOf(root + "/b.zova")});
    // The drag has to be accepted on entry, or a real drop would never be delivered.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &drop);

    std::vector<std::string> added;
    for (int row = 0; row < dlg.m_listFiles->rowCount(); ++row) {
        added.push_back(PathToBytes(dlg.JobAt(row)->dataPath));
    }
    // b.zova, dropped both through its folder and on its own, is listed once. The subfolder's file
    // and the folder named folder.zova are absent.
    const std::vector<std::string> expected = {root + "/A.ZOVA", root + "/b.zova", root + "/c.Zova",
                                               root + "/\xff\xfe run.zova"};
    EXPECT_EQ(added, expected);
    // The undecodable bytes show as U+FFFD; the job keeps them.
    EXPECT_EQ(dlg.m_listFiles->item(3, 3)->text(),
              QFile::decodeName(root.c_str()) + QStringLiteral("/\uFFFD\uFFFD run.zova"));
    // The index path keeps the original bytes, with only the extension changed.
    EXPECT_EQ(PathToBytes(dlg.JobAt(3)->indexPath), root + "/\xff\xfe run.zoi");
    // Removed through the raw bytes, since QTemporaryDir cannot remove this name.
    std::remove(strange.c_str());  // a name QTemporaryDir cannot remove
}

// The command line reaches the dialog: the output folder is set, files and
// the .zova files of a folder are listed before the window shows.
TEST(StartUpTest, CommandLineFilesAndOutputFolderAreTakenUp) {
    ClearSettings();
    auto* app = qobject_cast<CZOVAZiviConvertApp*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    QTemporaryDir dir;
    const QString folder = dir.filePath("批次");
    QDir().mkpath(folder);
    MakeSource(folder, "b", 64, 48, 0);
    MakeSource(folder, "a", 64, 48, 0);
    const QString single = MakeSource(dir.path(), "单个", 64, 48, 0);
    const std::string singleBytes = QFile::encodeName(single).toStdString();
    const std::string folderBytes = QFile::encodeName(folder).toStdString();
    // Arguments go in as local bytes, as a shell would pass them. The trailing '/' of "/tmp/" is
    // dropped, as FolderText does.
    const char* argv[] = {"ZOVAZiviConvert", "--output", "/tmp/", singleBytes.c_str(),
                          folderBytes.c_str()};
    app->SetStartArguments(ParseStartArguments(5, argv));

    QStringList listed;
    QString output;
    RunStartUp(*app, [&](CZOVAZiviConvertDlg* dlg) {
        listed = ColumnTexts(dlg->m_listFiles, 3);
        output = dlg->m_outputDir;
    });
    // Cleared, so later start-ups in this process do not take up these arguments again.
    app->SetStartArguments({});

    // The single file comes first, then the folder's files as a, b, even though b was created
    // first.
    EXPECT_EQ(listed, QStringList({single, QDir(folder).filePath("a.zova"),
                                   QDir(folder).filePath("b.zova")}));
    EXPECT_EQ(output, "/tmp");
}

// "--" ends option parsing, so everything after it is a path. "--output=" with nothing after it, a
// missing value and an unknown option are all invalid and carry an error text. Bytes that are not
// UTF-8 are kept in the path as they are.
TEST(StartArgumentsTest, OutputFolderFilesAndMistakes) {
    const struct {
        std::vector<const char*> argv;
        bool valid;
        const char* output;  // null: not given
        std::vector<std::string> paths;
    } cases[] = {
        {{}, true, nullptr, {}},
        {{"a.zova", "/d/b.zova"}, true, nullptr, {"a.zova", "/d/b.zova"}},
        {{"--output", "/out", "a.zova"}, true, "/out", {"a.zova"}},
        {{"a.zova", "--output=/o u t"}, true, "/o u t", {"a.zova"}},
        {{"--", "--output", "-x.zova"}, true, nullptr, {"--output", "-x.zova"}},
        {{"\xff.zova"}, true, nullptr, {"\xff.zova"}},
        {{"--output"}, false, nullptr, {}},
        {{"--output="}, false, nullptr, {}},
        {{"--verbose", "a.zova"}, false, nullptr, {}},
    };
    for (const auto& c : cases) {
        // argv[0] is the program name, as on a real command line, and is not counted as a path.
        std::vector<const char*> argv = {"ZOVAZiviConvert"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const StartArguments args = ParseStartArguments(static_cast<int>(argv.size()), argv.data());
        // The first argument labels failure messages, so a failing case can be told apart.
        const std::string line = c.argv.empty() ? "" : c.argv[0];
        EXPECT_EQ(args.valid, c.valid) << line;
        if (!c.valid) {
            EXPECT_FALSE(args.error.empty());
            continue;
        }
        EXPECT_EQ(args.hasOutput, c.output != nullptr) << line;
        EXPECT_EQ(args.outputDir, c.output != nullptr ? c.output : "") << line;
        EXPECT_EQ(args.paths, c.paths) << line;
    }
}

}  // namespace

// Forwards the real command line, so the child processes started by the scale test get their gtest
// filter and flags.
int main(int argc, char** argv) {
    return RunUiTests(argc, argv);
}
