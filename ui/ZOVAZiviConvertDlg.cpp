#include "ui/ZOVAZiviConvertDlg.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QTableWidget>
#include <QVariant>
#include <algorithm>
#include <iterator>

#include "engine/SourceProbe.h"
#include "ui/AboutDlg.h"
#include "ui/DialogUnits.h"
#include "ui/ZOVAZiviConvertApp.h"

#if defined(__SANITIZE_THREAD__)
#define ZOVAZIVI_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOVAZIVI_TSAN 1
#endif
#endif

#ifdef ZOVAZIVI_TSAN
#include <sanitizer/tsan_interface.h>
// Qt comes from the distribution without ThreadSanitizer instrumentation; its
// own memory accesses are not checked, ours are. Every program with the
// dialog links this file, so the option is set once, here.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
// Qt's event queue is not instrumented, so ThreadSanitizer cannot see that a
// posted event carries the worker's writes to the handler. Say so explicitly.
#define ZOVAZIVI_HANDOFF_RELEASE(address) __tsan_release(address)
#define ZOVAZIVI_HANDOFF_ACQUIRE(address) __tsan_acquire(address)
#else
#define ZOVAZIVI_HANDOFF_RELEASE(address) static_cast<void>(address)
#define ZOVAZIVI_HANDOFF_ACQUIRE(address) static_cast<void>(address)
#endif

namespace {

// One message of the worker, on its way to the dialog's thread.
class ConvertEvent : public QEvent {
  public:
    static QEvent::Type EventType() {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    ConvertEvent(uint32_t message, int64_t wParam, int64_t lParam)
        : QEvent(EventType()), message_(message), wParam_(wParam), lParam_(lParam) {}

    uint32_t message() const { return message_; }
    int64_t wParam() const { return wParam_; }
    int64_t lParam() const { return lParam_; }

  private:
    uint32_t message_;
    int64_t wParam_;
    int64_t lParam_;
};

// Columns of the file list: title and width in pixels.
struct Column {
    const char* title;
    int width;
};
constexpr Column kColumns[] = {
    {"序号", 90}, {"图像大小", 100}, {"转换进度", 90}, {"数据文件", 255}, {"索引文件", 255},
};

constexpr int kSequenceColumn = 0;
constexpr int kSizeColumn = 1;
constexpr int kStatusColumn = 2;
constexpr int kDataColumn = 3;
constexpr int kIndexColumn = 4;

constexpr int kSystemClose = 0xF060;  // the window menu's "关闭"

QTableWidgetItem* NewCell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

CZOVAZiviConvertDlg::CZOVAZiviConvertDlg(QWidget* parent)
    : QDialog(parent),
      m_hIcon(CZOVAZiviConvertApp::AppIcon()),
      m_nextSequence(0),
      m_pickers(std::make_unique<FilePickers>()) {
    ConvertEvent::EventType();  // registered on this thread, before any worker posts

    setWindowTitle(QStringLiteral("ZOVAZiviConvert(3.0)"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(CZOVAZiviConvertApp::DialogFont());
    const DialogUnits du(font());

    // The controls, in tab order.
    m_btnStart = new QPushButton(QStringLiteral("开始"), this);
    m_btnStart->setGeometry(du.Rect(7, 204, 50, 14));
    m_btnStart->setDefault(true);

    m_btnCancel = new QPushButton(QStringLiteral("取消"), this);
    m_btnCancel->setGeometry(du.Rect(263, 204, 50, 14));

    m_btnSelectSource = new QPushButton(QStringLiteral("选择ZOVA文件"), this);
    m_btnSelectSource->setGeometry(du.Rect(7, 7, 67, 14));

    m_listFiles = new QTableWidget(this);
    m_listFiles->setGeometry(du.Rect(7, 26, 306, 155));

    m_editOutputDir = new QLineEdit(this);
    m_editOutputDir->setGeometry(du.Rect(7, 185, 247, 14));
    m_editOutputDir->setReadOnly(true);
    QPalette readOnly = m_editOutputDir->palette();  // looks read-only, as it is
    readOnly.setColor(QPalette::Base, readOnly.color(QPalette::Window));
    m_editOutputDir->setPalette(readOnly);

    m_btnOutputDir = new QPushButton(QStringLiteral("ZIVI输出路径"), this);
    m_btnOutputDir->setGeometry(du.Rect(263, 185, 50, 14));

    m_btnDelete = new QPushButton(QStringLiteral("删除文件"), this);
    m_btnDelete->setGeometry(du.Rect(83, 7, 50, 14));

    m_staticHint = new QLabel(QStringLiteral("图像宽高大于2048将自动缩放到2K"), this);
    m_staticHint->setGeometry(du.Rect(62, 207, 199, 8));

    setFixedSize(du.Size(320, 225));

    connect(m_btnStart, &QPushButton::clicked, this, &CZOVAZiviConvertDlg::OnStartConversion);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnSelectSource, &QPushButton::clicked, this,
            &CZOVAZiviConvertDlg::OnSelectSourceFiles);
    connect(m_btnOutputDir, &QPushButton::clicked, this,
            &CZOVAZiviConvertDlg::OnChooseOutputFolder);
    connect(m_btnDelete, &QPushButton::clicked, this, &CZOVAZiviConvertDlg::OnDeleteFiles);

    OnInitDialog();
}

CZOVAZiviConvertDlg::~CZOVAZiviConvertDlg() {
    OnDestroy();
    // The worker has ended: nothing reads the records any more.
    for (int row = 0; row < m_listFiles->rowCount(); ++row) {
        delete JobAt(row);
    }
}

void CZOVAZiviConvertDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);

    m_listFiles->setColumnCount(static_cast<int>(std::size(kColumns)));
    for (int column = 0; column < m_listFiles->columnCount(); ++column) {
        const Column& c = kColumns[column];
        auto* header = new QTableWidgetItem(QString::fromUtf8(c.title));
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_listFiles->setHorizontalHeaderItem(column, header);
        m_listFiles->setColumnWidth(column, c.width);
    }
    // The size and status columns are at least as wide as the longest texts
    // they show in this font, so that no outcome is cut off.
    const QFontMetrics metrics(m_listFiles->font());
    const int padding = 10;  // the cell's text margins
    int sizeWidth = metrics.horizontalAdvance(QString::fromStdString(SizeText(8888, 8888)));
    int statusWidth = metrics.horizontalAdvance(QString::fromStdString(StatusText(999)));
    for (int code = STATUS_SOURCE_READ_FAILED; code <= STATUS_WRITE_FAILED; ++code) {
        statusWidth = std::max(statusWidth,
                               metrics.horizontalAdvance(QString::fromStdString(StatusText(code))));
    }
    m_listFiles->setColumnWidth(
        kSizeColumn, std::max(m_listFiles->columnWidth(kSizeColumn), sizeWidth + padding));
    m_listFiles->setColumnWidth(
        kStatusColumn, std::max(m_listFiles->columnWidth(kStatusColumn), statusWidth + padding));
    // A plain report list: grid lines, whole rows selected, several at once;
    // no editing, no sorting, keys and double-clicks only select.
    m_listFiles->setShowGrid(true);
    m_listFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listFiles->setSortingEnabled(false);
    m_listFiles->setTabKeyNavigation(false);
    m_listFiles->setWordWrap(false);
    m_listFiles->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listFiles->verticalHeader()->hide();
    m_listFiles->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_listFiles->horizontalHeader()->setHighlightSections(false);
    m_listFiles->horizontalHeader()->setSectionsClickable(false);
    m_listFiles->horizontalHeader()->setStretchLastSection(false);
}

void CZOVAZiviConvertDlg::SetPickers(std::unique_ptr<FilePickers> pickers) {
    m_pickers = std::move(pickers);
}

ConvertJob* CZOVAZiviConvertDlg::JobAt(int row) const {
    const QTableWidgetItem* item = m_listFiles->item(row, kSequenceColumn);
    if (item == nullptr) {
        return nullptr;
    }
    return static_cast<ConvertJob*>(item->data(Qt::UserRole).value<void*>());
}

void CZOVAZiviConvertDlg::OnSelectSourceFiles() {
    const QStringList paths = m_pickers->PickSourceFiles(this);
    for (const QString& path : paths) {
        AddSourceFile(path.toStdWString());
    }
}

void CZOVAZiviConvertDlg::AddSourceFile(std::wstring path) {
    // File names are case-sensitive here: only the very same text is a duplicate.
    for (int row = 0; row < m_listFiles->rowCount(); ++row) {
        const ConvertJob* listed = JobAt(row);
        if (listed != nullptr && listed->dataPath == path) {
            return;
        }
    }

    auto* job = new ConvertJob{};
    job->dataPath = std::move(path);
    job->indexPath = IndexPathFor(job->dataPath);
    job->sequence = m_nextSequence;
    ++m_nextSequence;

    const int row = m_listFiles->rowCount();
    m_listFiles->insertRow(row);
    auto* sequence = NewCell(QString::number(job->sequence));
    sequence->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(job)));
    m_listFiles->setItem(row, kSequenceColumn, sequence);
    m_listFiles->setItem(row, kSizeColumn, NewCell(QString()));
    m_listFiles->setItem(row, kStatusColumn, NewCell(QStringLiteral("-")));
    m_listFiles->setItem(row, kDataColumn, NewCell(QString::fromStdWString(job->dataPath)));
    m_listFiles->setItem(row, kIndexColumn, NewCell(QString::fromStdWString(job->indexPath)));

    if (ProbeSourceFile(*job)) {
        m_listFiles->item(row, kSizeColumn)
            ->setText(QString::fromStdString(SizeText(job->width, job->height)));
    }
}

void CZOVAZiviConvertDlg::OnDeleteFiles() {
    const QItemSelectionModel* selection = m_listFiles->selectionModel();
    for (;;) {
        // The first selected row from the top; rows below move up after a removal.
        int selected = -1;
        for (int row = 0; row < m_listFiles->rowCount(); ++row) {
            if (selection->isSelected(m_listFiles->model()->index(row, kSequenceColumn))) {
                selected = row;
                break;
            }
        }
        if (selected < 0) {
            return;
        }
        delete JobAt(selected);
        m_listFiles->removeRow(selected);
    }
}

void CZOVAZiviConvertDlg::OnChooseOutputFolder() {
    const QString folder = m_pickers->PickOutputFolder(this);
    if (!folder.isNull()) {
        m_outputDir = folder;
    }
    m_editOutputDir->setText(m_outputDir);
}

void CZOVAZiviConvertDlg::OnStartConversion() {
    const int rows = m_listFiles->rowCount();
    if (rows <= 0) {
        ShowMessage(QMessageBox::Information, QStringLiteral("提示"),
                    QStringLiteral("请先添加要处理的ZOVA文件！"));
        return;
    }
    if (m_outputDir.isEmpty()) {
        ShowMessage(QMessageBox::Information, QStringLiteral("提示"),
                    QStringLiteral("请选择ZIVI文件输出路径！"));
        return;
    }

    m_engine.m_jobs.clear();
    for (int row = 0; row < rows; ++row) {
        ConvertJob* job = JobAt(row);
        job->row = row;
        m_engine.m_hWndNotify = this;
        m_engine.m_jobs.push_back(job);
    }
    m_engine.m_outputDir = m_outputDir.toStdWString();

    if (!StartBatch()) {
        ShowMessage(QMessageBox::Warning, QStringLiteral("提示"),
                    QStringLiteral("无法启动转换线程，请稍后再试！"));
        return;
    }

    m_btnSelectSource->setEnabled(false);
    m_btnDelete->setEnabled(false);
    m_btnOutputDir->setEnabled(false);
    m_btnStart->setEnabled(false);
}

bool CZOVAZiviConvertDlg::StartBatch() {
    return m_engine.StartBatch();
}

int64_t CZOVAZiviConvertDlg::OnConvertStatus(int64_t wParam, int64_t lParam) {
    if (wParam < 0 || wParam >= m_listFiles->rowCount()) {
        return 1;
    }
    QTableWidgetItem* cell = m_listFiles->item(static_cast<int>(wParam), kStatusColumn);
    if (cell != nullptr) {
        cell->setText(QString::fromStdString(StatusText(lParam)));
    }
    return 1;
}

int64_t CZOVAZiviConvertDlg::OnConvertFinished(int64_t /*wParam*/, int64_t /*lParam*/) {
    m_btnSelectSource->setEnabled(true);
    m_btnDelete->setEnabled(true);
    m_btnOutputDir->setEnabled(true);
    m_btnStart->setEnabled(true);
    ShowMessage(QMessageBox::NoIcon, QApplication::applicationName(),
                QStringLiteral("文件转换完成!"));
    return 1;
}

void CZOVAZiviConvertDlg::Post(uint32_t message, int64_t wParam, int64_t lParam) {
    auto* event = new ConvertEvent(message, wParam, lParam);
    ZOVAZIVI_HANDOFF_RELEASE(this);
    QCoreApplication::postEvent(this, event);
}

bool CZOVAZiviConvertDlg::event(QEvent* event) {
    if (event->type() != ConvertEvent::EventType()) {
        return QDialog::event(event);
    }
    ZOVAZIVI_HANDOFF_ACQUIRE(this);
    if (m_destroyed) {
        return true;  // the window has gone: the message is lost
    }
    const auto* message = static_cast<const ConvertEvent*>(event);
    if (message->message() == WM_CONVERT_STATUS) {
        OnConvertStatus(message->wParam(), message->lParam());
    } else if (message->message() == WM_CONVERT_FINISHED) {
        OnConvertFinished(message->wParam(), message->lParam());
    }
    return true;
}

void CZOVAZiviConvertDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The window menu: Qt cannot extend the title bar's own menu here.
    QMenu menu(this);
    QAction* close = menu.addAction(QStringLiteral("关闭(&C)"));
    menu.addSeparator();
    QAction* about = menu.addAction(QStringLiteral("关于 ZOVAZiviConvert(&A)..."));
    const QAction* chosen = menu.exec(event->globalPos());
    if (chosen == about) {
        OnSysCommand(IDM_ABOUTBOX);
    } else if (chosen == close) {
        OnSysCommand(kSystemClose);
    }
}

void CZOVAZiviConvertDlg::OnSysCommand(int id) {
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.exec();
    } else if (id == kSystemClose) {
        close();
    }
}

void CZOVAZiviConvertDlg::done(int result) {
    QDialog::done(result);
    OnDestroy();
}

void CZOVAZiviConvertDlg::OnDestroy() {
    m_destroyed = true;
    m_engine.CancelAndJoin();
}

void CZOVAZiviConvertDlg::ShowMessage(QMessageBox::Icon icon, const QString& caption,
                                      const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, this);
    box.exec();
}
