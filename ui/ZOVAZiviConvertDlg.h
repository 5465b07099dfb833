// The main dialog: the source file list, the output folder, the start button
// and the worker's status in the list.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ConvertEngine.h"
#include "engine/ConvertJob.h"
#include "ui/FilePickers.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// Command id of the About entry of the window menu.
inline constexpr int IDM_ABOUTBOX = 0x0010;

class CZOVAZiviConvertDlg : public QDialog, public ConvertNotifyTarget {
    Q_OBJECT

  public:
    explicit CZOVAZiviConvertDlg(QWidget* parent = nullptr);
    ~CZOVAZiviConvertDlg() override;  // joins the worker, then frees the rows' jobs

    // Replaces the file and folder pickers (tests answer in place of a person).
    void SetPickers(std::unique_ptr<FilePickers> pickers);

    // Button handlers.
    void OnSelectSourceFiles();
    void OnDeleteFiles();
    void OnChooseOutputFolder();
    void OnStartConversion();

    // Appends a row for `path` unless a row has exactly this path already.
    void AddSourceFile(std::wstring path);

    // The worker's messages.
    int64_t OnConvertStatus(int64_t wParam, int64_t lParam);
    int64_t OnConvertFinished(int64_t wParam, int64_t lParam);

    // Commands of the window menu (the dialog's context menu).
    void OnSysCommand(int id);

    // Called by the worker: queues the message for this dialog's thread.
    void Post(uint32_t message, int64_t wParam, int64_t lParam) override;

    // The job record of list row `row` (owned by the row).
    ConvertJob* JobAt(int row) const;

    const ConvertEngine& Engine() const { return m_engine; }

    // Controls, in tab order.
    QPushButton* m_btnStart;         // IDOK "开始"
    QPushButton* m_btnCancel;        // IDCANCEL "取消"
    QPushButton* m_btnSelectSource;  // IDC_BTN_SELECT_SOURCE "选择ZOVA文件"
    QTableWidget* m_listFiles;       // IDC_LIST_FILES
    QLineEdit* m_editOutputDir;      // IDC_EDIT_OUTPUT_DIR, shows m_outputDir
    QPushButton* m_btnOutputDir;     // IDC_BTN_OUTPUT_DIR "ZIVI输出路径"
    QPushButton* m_btnDelete;        // IDC_BTN_DELETE "删除文件"
    QLabel* m_staticHint;            // "图像宽高大于2048将自动缩放到2K"

    QIcon m_hIcon;
    QString m_outputDir;     // the output folder, as picked
    int32_t m_nextSequence;  // sequence number of the next file added

  public slots:
    // Closing ("取消", Esc, the close box): cancels a running batch and waits
    // for its worker before the dialog's loop ends.
    void done(int result) override;

  protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    // Starts the worker on m_engine's jobs; false when no thread could start.
    virtual bool StartBatch();

  private:
    void OnInitDialog();
    void OnDestroy();
    void ShowMessage(QMessageBox::Icon icon, const QString& caption, const QString& text);

    ConvertEngine m_engine;  // m_jobs, m_outputDir, m_hWndNotify, m_worker, m_cancel
    std::unique_ptr<FilePickers> m_pickers;
    bool m_destroyed = false;  // the window has closed; later messages are dropped
};
