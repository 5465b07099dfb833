// The dialog with many sources: the time to list them (the window is busy
// only while the rows are added; the sizes are read in the background), and
// the cost of one progress message with that many rows, painting included,
// and removing every other row.
//
//   dialog_list_bench [--sources=N] [benchmark options]     (N defaults to 10000)
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise. The
// sources are tiny ZOVA pairs (a header and an index, no frames), made once
// in a temporary folder.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QItemSelection>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "components/Records.h"
#include "components/ZovaWriter.h"
#include "ui/ZOVAZiviConvertApp.h"
#include "ui/ZOVAZiviConvertDlg.h"

namespace {

int g_sources = 10000;
std::string g_folder;

void MakeSources() {
    SourceFileHead head{};
    head.imageWidth = 1920;
    head.imageHeight = 1080;
    for (int i = 0; i < g_sources; ++i) {
        const std::string base = g_folder + "/run" + std::to_string(100000 + i);
        ZovaWriter writer;
        if (!writer.Open(base + ".zova", base + ".zoi", head, 0, -1) || !writer.Close()) {
            std::fprintf(stderr, "cannot write %s: %s\n", base.c_str(), writer.Error().c_str());
            std::exit(1);
        }
    }
}

void WaitForProbes(const CZOVAZiviConvertDlg& dlg) {
    while (dlg.ProbesPending()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
}

// The folder dropped on the window: until the rows are there (the window is
// busy that long), and until every size has been read.
void BM_ListSources(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto dlg = std::make_unique<CZOVAZiviConvertDlg>();
        dlg->show();
        QApplication::processEvents();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        dlg->AddDroppedPaths({g_folder});
        QApplication::processEvents();  // the list paints its rows
        const auto listed = std::chrono::steady_clock::now();
        WaitForProbes(*dlg);
        const auto probed = std::chrono::steady_clock::now();
        state.PauseTiming();
        if (dlg->m_listFiles->rowCount() != g_sources) {
            state.SkipWithError("not every source was listed");
        }
        state.counters["busy_ms"] =
            std::chrono::duration<double, std::milli>(listed - start).count();
        state.counters["sizes_ms"] =
            std::chrono::duration<double, std::milli>(probed - start).count();
        dlg.reset();
        state.ResumeTiming();
    }
}

// One WM_CONVERT_STATUS progress message for a row near the end of the list,
// and the repaint it causes.
void BM_ProgressUpdate(benchmark::State& state) {
    CZOVAZiviConvertDlg dlg;
    dlg.show();
    dlg.AddDroppedPaths({g_folder});
    WaitForProbes(dlg);
    const int row = g_sources - 1;
    dlg.m_listFiles->scrollToBottom();
    int64_t permille = 0;
    for (auto _ : state) {
        dlg.OnConvertStatus(row, permille);
        QApplication::processEvents();
        permille = (permille + 10) % 1000;
    }
}

// 删除文件 with every other row selected (as many ranges as rows removed).
void BM_DeleteScatteredRows(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto dlg = std::make_unique<CZOVAZiviConvertDlg>();
        dlg->AddDroppedPaths({g_folder});
        WaitForProbes(*dlg);
        QItemSelection every;
        for (int row = 0; row < dlg->m_listFiles->rowCount(); row += 2) {
            const QModelIndex first = dlg->m_listFiles->model()->index(row, 0);
            every.select(first, first);
        }
        dlg->m_listFiles->selectionModel()->select(
            every, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        state.ResumeTiming();
        dlg->OnDeleteFiles();
        state.PauseTiming();
        if (dlg->m_listFiles->rowCount() != g_sources / 2) {
            state.SkipWithError("not every selected row was removed");
        }
        dlg.reset();
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sources=", 10) == 0) {
            g_sources = std::atoi(argv[i] + 10);
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir config;  // the dialog's remembered settings stay out of the way
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    CZOVAZiviConvertApp app(count, args.data());
    QTemporaryDir folder;
    g_folder = folder.path().toStdString();
    MakeSources();

    benchmark::RegisterBenchmark("ListSources", BM_ListSources)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("ProgressUpdate", BM_ProgressUpdate)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("DeleteScatteredRows", BM_DeleteScatteredRows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
