// The main dialog: the source file list, the output folder, the start button
// and the worker's status in the list.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/BatchPlan.h"
#include "engine/ConvertEngine.h"
#include "engine/ConvertJob.h"
#include "engine/PathRules.h"
#include "ui/FilePickers.h"
#include "ui/RowDetails.h"
#include "ui/SourceProber.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTableWidgetItem;

// Command id of the About entry of the window menu.
inline constexpr int IDM_ABOUTBOX = 0x0010;

class CZOVAZiviConvertDlg : public QDialog, public ConvertNotifyTarget {
    Q_OBJECT

  public:
    // `components` are the reader and writer the batches use (tests that must
    // hold the worker at a frame wrap the real ones).
    explicit CZOVAZiviConvertDlg(QWidget* parent = nullptr, ComponentFactories components = {});
    ~CZOVAZiviConvertDlg() override;  // joins the worker and the probe

    // Replaces the file and folder pickers (tests answer in place of a person).
    void SetPickers(std::unique_ptr<FilePickers> pickers);

    // Button handlers.
    void OnSelectSourceFiles();
    void OnDeleteFiles();
    void OnChooseOutputFolder();
    void OnStartConversion();
    // "停止": ends a running batch as closing would, but keeps the window.
    void OnStopConversion();

    // Appends a row for `path` unless a row has exactly this path already.
    // The image size is read in the background (see ProbesPending); a row
    // that turns out to be the same file as a listed one (device and inode)
    // is removed again then, without a word.
    // `finder`, when given, lists each folder once for the indexes of a whole
    // pick or drop (an index in another letter case).
    void AddSourceFile(std::wstring path, BesideFileFinder* finder = nullptr);

    // Paths given on the command line or dropped on the window (of a drop,
    // only folders and .zova files get here), as bytes: a file is added as if
    // picked, a folder adds the sources directly inside it (SourceFilesIn:
    // .zova in any letter case, in byte order of their names). Nothing is
    // added during a batch.
    void AddDroppedPaths(const std::vector<std::string>& paths);

    // Sets the output folder as if it had been picked.
    void SetOutputFolder(std::wstring folder);

    // Files whose image size is still being read; a start waits for them.
    bool ProbesPending() const;

    // A batch runs (from its start until the worker has finished).
    bool BatchRunning() const { return m_batchRunning; }

    // The worker's messages.
    int64_t OnConvertStatus(int64_t wParam, int64_t lParam);
    int64_t OnConvertFinished(int64_t wParam, int64_t lParam);

    // Commands of the window menu (the dialog's context menu).
    void OnSysCommand(int id);

    // Called by the worker: queues the message for this dialog's thread.
    void Post(uint32_t message, int64_t wParam, int64_t lParam) override;

    // The job of list row `row` (owned by the dialog for the row; null for
    // no such row). It stays where it is while the row is listed.
    ConvertJob* JobAt(int row) const;

    const ConvertEngine& Engine() const { return m_engine; }

    // Controls, in tab order: as they stand from the top left to the bottom right.
    QPushButton* m_btnSelectSource;  // IDC_BTN_SELECT_SOURCE "选择ZOVA文件"
    QPushButton* m_btnDelete;        // IDC_BTN_DELETE "删除文件"
    QTableWidget* m_listFiles;       // IDC_LIST_FILES
    QLineEdit* m_editOutputDir;      // IDC_EDIT_OUTPUT_DIR, shows m_outputDir
    QPushButton* m_btnOutputDir;     // IDC_BTN_OUTPUT_DIR "ZIVI输出路径"
    QPushButton* m_btnStart;         // IDOK "开始"
    QPushButton* m_btnStop;          // "停止", beside the progress during a batch
    QPushButton* m_btnCancel;        // IDCANCEL "取消"
    QLabel* m_staticHint;            // "图像宽高大于2048将自动缩放到2K"
    QProgressBar* m_progress;        // files done of the batch, in place of the hint

    QIcon m_hIcon;
    QString m_outputDir;     // the output folder, as shown
    int32_t m_nextSequence;  // sequence number of the next file added

  public slots:
    // Closing ("取消", Esc, the close box): during a batch asks first (a
    // question that closes by itself, the window staying, when the batch ends
    // meanwhile); then cancels the batch and waits for its worker before the
    // dialog's loop ends.
    void done(int result) override;

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // Starts the worker on m_engine's jobs; false when no thread could start.
    virtual bool StartBatch();

  private:
    // What the dialog keeps of a listed row, by the row's sequence number
    // (which its first cell holds): the row's job, which the engine borrows
    // during a batch, and what the probe found.
    struct ListedSource {
        std::unique_ptr<ConvertJob> job;
        QTableWidgetItem* sizeCell = nullptr;  // the probe's answer goes here
        std::optional<FileIdentity> identity;  // of the data file, once looked up
    };
    using Listed = std::unordered_map<int32_t, ListedSource>;

    void OnInitDialog();
    void OnDestroy();
    void ShowMessage(QMessageBox::Icon icon, const QString& caption, const QString& text);
    void ShowFinished();
    void OnListContextMenu(const QPoint& position);
    void BeginBatch();
    void SetBatchControls(bool running);
    void ShowProgress(bool show);  // the bar and 停止, or the hint
    void OnSourcesProbed(const std::vector<ProbeResult>& results);
    void TakeProbeResults(const std::vector<ProbeResult>& results);
    Listed::const_iterator FindListed(int row) const;  // end() for no such row
    void RemoveRow(int row);  // the row, its job and what the dialog knows of it
    // The status cell's notes: the probe's reason, a shared output pair, the
    // batch's word; the tooltip and the warning icon show them.
    void SetRowNote(int row, int role, const QString& text);
    void ShowRowNotes(int row);
    QString OutcomeNote(int row) const;
    void ClearBatchNotes();  // every row back to "-" at a start
    void MarkStoppedRow();   // after a stopped batch, the row it stopped in
    int FirstUnfinishedRow() const;
    void MarkSharedOutputsSoon();  // once the current event is handled
    void MarkSharedOutputs();
    void SharePathColumns();
    void LoadSettings();  // the window, the columns and the folders of the last run

    // The rows' jobs. Declared before the engine, whose destructor joins its
    // worker: the jobs go only after that, whatever ends the dialog.
    Listed m_listed;
    ConvertEngine m_engine;  // m_jobs, m_outputDir, m_hWndNotify, m_worker, m_cancel
    std::unique_ptr<FilePickers> m_pickers;
    bool m_destroyed = false;  // the window has closed; later messages are dropped

    std::wstring m_outputPath;               // m_outputDir as the engine gets it (bytes kept)
    bool m_outputFoldsCase = false;          // it takes R.zivi and r.zivi for one file
    QString m_sourceFolder;                  // where the file picker opens
    bool m_batchRunning = false;             // from the worker's start to WM_CONVERT_FINISHED
    bool m_startWhenProbed = false;          // 开始 was pressed while sizes were being read
    bool m_stopping = false;                 // 停止 was pressed; the worker is ending
    QMessageBox* m_closeQuestion = nullptr;  // the question before closing, while open
    bool m_endedWhileAsking = false;         // the batch ended while it was open
    bool m_endBoxOwed = false;               // ... and its end box is still to come
    int m_rowReported = -1;  // the row the worker reported last (scrolled into view)
    int m_rowAtStop = -1;    // the first unfinished row when 停止 was pressed
    int m_filesDone = 0;     // rows of the batch with their outcome
    std::vector<bool> m_rowDone;
    std::vector<bool> m_rowReached;   // rows the worker has reported on
    bool m_sharedOutputsDue = false;  // MarkSharedOutputs is queued

    // Rows by path, for the duplicate check.
    std::unordered_set<std::wstring> m_listedPaths;
    // The listed files by identity (the sequence number of their row), once
    // the probe has looked them up.
    std::unordered_map<FileIdentity, int32_t, FileIdentityHash> m_rowOfFile;
    // How many of those rows write a pair of each base name (in lower case):
    // a newly known row changes the marks of shared pairs only when it is not
    // alone, so that listing many files costs the same per file.
    std::unordered_map<std::string, int> m_knownRowsOfBase;
    SourceProber m_prober;  // sizes, identities and reasons of added files
};
