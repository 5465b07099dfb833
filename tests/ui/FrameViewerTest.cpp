// The frame viewer, opened from the dialog's list as a person does: what opens
// it and what does not, the keys that move through the frames, the output's
// image of the same frame, and a viewer open while a batch runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/DialogDriving.h"
#include "support/FrameGate.h"
#include "tools/samples/SampleSources.h"
#include "ui/FrameViewer.h"
#include "ui/ZOVAZiviConvertDlg.h"

namespace {

// Frames 0 to 59 without 5 and 6, each with intA = its number.
QString GapSource(const QString& folder, const QString& name, int width = 320, int height = 240) {
    SampleSource source;
    source.name = name.toStdString();
    source.width = width;
    source.height = height;
    source.firstFrame = 0;
    source.lastFrame = 59;
    source.pictureCycle = 4;
    source.missing = [](int32_t n) { return n == 5 || n == 6; };
    std::string error;
    EXPECT_GE(WriteSampleSource(folder.toStdString(), source, error), 0) << error;
    return QDir(folder).filePath(name + ".zova");
}

class FrameViewerTest : public ::testing::Test {
  protected:
    FrameViewerTest() {
        auto scripted = std::make_unique<ScriptedPickers>();
        pickers = scripted.get();
        dlg.SetPickers(std::move(scripted));
        sources = dir.filePath("源");
        output = dir.filePath("输出");
        QDir().mkpath(sources);
        QDir().mkpath(output);
    }
    ~FrameViewerTest() override {
        for (CFrameViewer* viewer : Viewers())
            delete viewer;
    }

    void AddSources(const QStringList& paths, bool withFolder) {
        pickers->sourceFiles = {paths};
        dlg.m_btnSelectSource->click();
        if (withFolder) {
            pickers->folders = {output};
            dlg.m_btnOutputDir->click();
        }
        ASSERT_TRUE(WaitUntil([&] { return !dlg.ProbesPending(); }));
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }

    // The list has the keyboard, as after a click on it.
    void FocusList() {
        QApplication::setActiveWindow(&dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        dlg.m_listFiles->setFocus();
        dlg.m_listFiles->setCurrentCell(0, 0);
    }

    std::vector<CFrameViewer*> Viewers() const {
        std::vector<CFrameViewer*> viewers;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* viewer = qobject_cast<CFrameViewer*>(widget))
                viewers.push_back(viewer);
        }
        return viewers;
    }

    // Waits until `viewer` shows the picture of the frame it is at.
    static bool Shown(const CFrameViewer* viewer) {
        return WaitUntil([viewer] { return viewer->PictureShown(); }, 30000);
    }

    static QString Value(const CFrameViewer* viewer, const QString& name) {
        for (int row = 0; row < viewer->m_values->rowCount(); ++row) {
            if (viewer->m_values->item(row, 0)->text() == name)
                return viewer->m_values->item(row, 1)->text();
        }
        return QStringLiteral("(no %1)").arg(name);
    }

    FreshSettings fresh;
    QTemporaryDir dir;
    QString sources;
    QString output;
    FrameGate gate;  // open unless a test arms it
    CZOVAZiviConvertDlg dlg{nullptr, gate.Factories()};
    const OpenAtExit letGo{gate};
    ScriptedPickers* pickers;
};

// Space and a double-click open the row's source; Return starts a batch as
// ever and opens nothing, and Ctrl+Space still selects.
TEST_F(FrameViewerTest, OpensOnDoubleClickAndSpaceNeverOnReturn) {
    AddSources({GapSource(sources, "a"), GapSource(sources, "b")}, false);
    QTableWidget* list = dlg.m_listFiles;
    list->setFocus();
    list->setCurrentCell(0, 0);

    MessageBoxWatcher watcher;  // Return: "请选择ZIVI文件输出路径！"
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
    RunEventsFor(100);
    EXPECT_TRUE(Viewers().empty());
    EXPECT_EQ(watcher.shown.size(), 2u);

    FocusList();
    list->clearSelection();
    QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(Viewers().empty());
    EXPECT_TRUE(list->item(0, 0)->isSelected()) << "Ctrl+Space selects the current row";

    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_EQ(Viewers().size(), 1u);
    CFrameViewer* first = Viewers()[0];
    ASSERT_TRUE(Shown(first));
    EXPECT_EQ(first->windowTitle(), "a.zova — 帧 0");

    const QRect row1 = list->visualItemRect(list->item(1, 0));
    // As a person's double-click arrives: a click, then the double-click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row1.center());
    EXPECT_EQ(Viewers().size(), 1u) << "a click only selects";
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row1.center());
    ASSERT_EQ(Viewers().size(), 2u);
    for (CFrameViewer* viewer : Viewers()) {
        ASSERT_TRUE(Shown(viewer));
        if (viewer != first) {
            EXPECT_EQ(viewer->windowTitle(), "b.zova — 帧 0");
        }
    }
    EXPECT_FALSE(dlg.BatchRunning());
}

// ←/→ step over the frames that are not there, Home/End, PageUp/PageDown by
// ten, the slider follows; the values are the frame's; Escape closes.
TEST_F(FrameViewerTest, KeysMoveThroughThePresentFrames) {
    const QString source = GapSource(sources, "gaps");
    QPointer<CFrameViewer> viewer = new CFrameViewer({source.toStdWString(), {}}, &dlg);
    viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.data()));
    ASSERT_TRUE(Shown(viewer));
    EXPECT_EQ(viewer->FrameCount(), 58u);
    EXPECT_FALSE(viewer->m_btnOutput->isVisible());

    const struct {
        Qt::Key key;
        int64_t number;
    } steps[] = {
        {Qt::Key_Right, 1},  {Qt::Key_Right, 2},   {Qt::Key_Right, 3},     {Qt::Key_Right, 4},
        {Qt::Key_Right, 7},  {Qt::Key_Left, 4},    {Qt::Key_PageDown, 16}, {Qt::Key_End, 59},
        {Qt::Key_Right, 59}, {Qt::Key_PageUp, 49}, {Qt::Key_Home, 0},      {Qt::Key_Left, 0},
        {Qt::Key_PageUp, 0}, {Qt::Key_T, 0},
    };
    for (const auto& step : steps) {
        QTest::keyClick(viewer.data(), step.key);
        EXPECT_EQ(viewer->FrameNumber(), step.number) << step.key;
        ASSERT_TRUE(Shown(viewer)) << step.key;
        EXPECT_EQ(viewer->windowTitle(), QStringLiteral("gaps.zova — 帧 %1").arg(step.number));
        EXPECT_EQ(Value(viewer, "intA"), QString::number(step.number));
    }
    EXPECT_FALSE(viewer->ShowingOutput()) << "T without an output pair";
    viewer->m_slider->setValue(5);
    EXPECT_EQ(viewer->FrameNumber(), 7);
    QTest::keyClick(viewer.data(), Qt::Key_Right);
    EXPECT_EQ(viewer->m_slider->value(), 6);
    EXPECT_EQ(Value(viewer, "textA").isEmpty(), false);

    QTest::keyClick(viewer.data(), Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return viewer.isNull(); }, 5000));
}

// With the row's output pair in the output folder, T (or the button) shows
// the output's image of the same frame: the n-th image for the n-th frame.
TEST_F(FrameViewerTest, TShowsTheOutputImageOfTheSameFrame) {
    const QString source = GapSource(sources, "conv", 2100, 200);  // halved
    AddSources({source}, true);
    MessageBoxWatcher watcher;
    dlg.OnStartConversion();
    ASSERT_TRUE(WaitUntil([&] { return !watcher.shown.empty(); }));
    ASSERT_TRUE(QFileInfo::exists(QDir(output).filePath("conv.dex")));

    QTableWidget* list = dlg.m_listFiles;
    FocusList();
    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_EQ(Viewers().size(), 1u);
    CFrameViewer* viewer = Viewers()[0];
    ASSERT_TRUE(Shown(viewer));
    EXPECT_TRUE(viewer->OutputAvailable());
    EXPECT_TRUE(viewer->m_btnOutput->isEnabled());
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(viewer, Qt::Key_Right);  // frame 10
    ASSERT_TRUE(Shown(viewer));
    EXPECT_EQ(Value(viewer, "intA"), "10");
    EXPECT_EQ(Value(viewer, "jpegSize"), "(no jpegSize)");

    QTest::keyClick(viewer, Qt::Key_T);
    EXPECT_TRUE(viewer->ShowingOutput());
    ASSERT_TRUE(Shown(viewer));
    EXPECT_EQ(viewer->windowTitle(), "conv.zivi — 帧 10");
    EXPECT_EQ(Value(viewer, "intA"), "10") << "image 8's record comes from frame 10";
    EXPECT_NE(Value(viewer, "jpegSize"), "(no jpegSize)");
    QTest::keyClick(viewer, Qt::Key_Right);  // stays on the output
    ASSERT_TRUE(Shown(viewer));
    EXPECT_EQ(Value(viewer, "intA"), "11");

    viewer->m_btnOutput->click();
    EXPECT_FALSE(viewer->ShowingOutput());
    ASSERT_TRUE(Shown(viewer));
    EXPECT_EQ(viewer->windowTitle(), "conv.zova — 帧 11");
    delete viewer;

    // A source that no longer matches its output (frames since added): the
    // images cannot be told apart by position, so the toggle stays off.
    SampleSource longer;
    longer.name = "conv";
    longer.width = 320;
    longer.height = 240;
    longer.firstFrame = 0;
    longer.lastFrame = 80;
    longer.pictureCycle = 4;
    std::string error;
    ASSERT_GE(WriteSampleSource(sources.toStdString(), longer, error), 0) << error;
    FocusList();
    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_EQ(Viewers().size(), 1u);
    viewer = Viewers()[0];
    ASSERT_TRUE(Shown(viewer));
    EXPECT_FALSE(viewer->OutputAvailable());
    EXPECT_TRUE(viewer->m_btnOutput->isVisible());
    EXPECT_FALSE(viewer->m_btnOutput->isEnabled());
    QTest::keyClick(viewer, Qt::Key_T);
    EXPECT_FALSE(viewer->ShowingOutput());
}

// Open while the batch converts its source: it reads, steps and never writes;
// the batch ends as it would have, and then T shows the pair it wrote.
TEST_F(FrameViewerTest, WorksDuringABatch) {
    const QString slow = GapSource(sources, "slow", 2600, 1200);
    const QString next = GapSource(sources, "next");
    AddSources({slow, next}, true);
    MessageBoxWatcher watcher;
    // The worker waits in the middle of the first file while the viewer reads
    // the same file.
    gate.Arm(slow, 30);
    dlg.OnStartConversion();
    ASSERT_TRUE(dlg.BatchRunning());
    ASSERT_TRUE(WaitUntil([&] { return gate.Reached(); }));
    FocusList();
    QTest::keyClick(dlg.m_listFiles, Qt::Key_Space);
    ASSERT_EQ(Viewers().size(), 1u);
    CFrameViewer* viewer = Viewers()[0];
    ASSERT_TRUE(Shown(viewer));
    EXPECT_TRUE(dlg.BatchRunning());
    QTest::keyClick(viewer, Qt::Key_End);
    ASSERT_TRUE(Shown(viewer));
    EXPECT_EQ(viewer->FrameNumber(), 59);
    gate.Open();
    QTest::keyClick(viewer, Qt::Key_Return);  // taken by the viewer: no second batch
    ASSERT_TRUE(WaitUntil([&] { return !watcher.shown.empty(); }));
    EXPECT_EQ(watcher.shown.size(), 1u);
    EXPECT_EQ(watcher.shown[0].text, "文件转换完成!");
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
              QStringList({"next.dex", "next.zivi", "slow.dex", "slow.zivi"}));
    EXPECT_EQ(QDir(sources).entryList(QDir::Files | QDir::Hidden),
              QStringList({"next.zoi", "next.zova", "slow.zoi", "slow.zova"}));
    QTest::keyClick(viewer, Qt::Key_Home);
    EXPECT_TRUE(Shown(viewer));
    // The pair the batch wrote after the viewer opened: T finds it.
    QTest::keyClick(viewer, Qt::Key_T);
    ASSERT_TRUE(WaitUntil([&] { return viewer->ShowingOutput(); }, 10000));
    ASSERT_TRUE(Shown(viewer));
    EXPECT_EQ(viewer->windowTitle(), "slow.zivi — 帧 0");
}

}  // namespace

int main(int argc, char** argv) {
    return RunUiTests(argc, argv);
}
