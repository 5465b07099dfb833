#include "ui/ZOVAZiviConvertDlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QByteArray>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include "engine/PathRules.h"
#include "engine/PathText.h"
#include "engine/SourceProbe.h"
#include "ui/AboutDlg.h"
#include "ui/AppLook.h"
#include "ui/DialogSettings.h"
#include "ui/DialogUnits.h"
#include "ui/FrameViewer.h"
#include "ui/RowDetails.h"
#include "ui/SourceListView.h"
#include "ui/ThreadHandoff.h"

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

// What the status cell knows besides its text (its item data), shown
// together in its tooltip: why the probe could not read the source, another
// row that writes the same output pair (with the warning icon), and the word
// of the current batch on the row (an outcome, or that it was stopped).
constexpr int kProbeNoteRole = Qt::UserRole + 1;
constexpr int kSharedNoteRole = Qt::UserRole + 2;
constexpr int kOutcomeNoteRole = Qt::UserRole + 3;

constexpr int kSystemClose = 0xF060;  // the window menu's "关闭"

QTableWidgetItem* NewCell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

std::string ToBytes(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The base name of a row's output pair in lower case: rows whose pairs may be
// one (in a folder that folds letter case, or not) share it.
std::string OutputBaseKey(const ConvertJob& job) {
    return AsciiLowerCase(PathToBytes(BaseNameOf(job.dataPath)));
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// `path` made absolute against the current folder.
std::string Absolute(const std::string& path) {
    if (path.starts_with('/')) {
        return path;
    }
    std::string cwd(4096, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        return path;
    }
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    return cwd + (cwd.ends_with('/') ? "" : "/") + path;
}

}  // namespace

CZOVAZiviConvertDlg::CZOVAZiviConvertDlg(QWidget* parent, ComponentFactories components)
    : QDialog(parent),
      m_hIcon(AppIcon()),
      m_nextSequence(0),
      m_engine(std::move(components)),
      m_pickers(std::make_unique<FilePickers>()),
      m_prober([this](const std::vector<ProbeResult>& results) { OnSourcesProbed(results); }) {
    ConvertEvent::EventType();  // registered on this thread, before any worker posts

    setWindowTitle(QStringLiteral("ZOVAZiviConvert(3.0)"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    setAcceptDrops(true);
    const DialogUnits du(font());

    // The controls, in tab order. No button is ever the default: Enter is
    // handled by the dialog itself (keyPressEvent), wherever the focus is.
    auto button = [&](const char* text, int width) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setMinimumSize(du.Size(width, 14));
        return b;
    };
    m_btnSelectSource = button("选择ZOVA文件", 67);
    m_btnDelete = button("删除文件", 50);
    m_listFiles = new SourceListView(this);
    m_editOutputDir = new QLineEdit(this);
    m_editOutputDir->setReadOnly(true);
    QPalette readOnly = m_editOutputDir->palette();  // looks read-only, as it is
    readOnly.setColor(QPalette::Base, readOnly.color(QPalette::Window));
    m_editOutputDir->setPalette(readOnly);
    m_btnOutputDir = button("ZIVI输出路径", 50);
    m_btnStart = button("开始", 50);

    // During a batch the hint gives way to the files done and the stop button.
    auto* status = new QStackedWidget(this);
    m_staticHint = new QLabel(QStringLiteral("图像宽高大于2048将自动缩放到2K"), status);
    auto* batchPage = new QWidget(status);
    m_progress = new QProgressBar(batchPage);
    m_progress->setFormat(QStringLiteral("%v / %m"));
    m_progress->setTextVisible(true);
    m_btnStop = new QPushButton(QStringLiteral("停止"), batchPage);
    m_btnStop->setAutoDefault(false);
    m_btnStop->setDefault(false);
    m_btnStop->setMinimumSize(du.Size(40, 14));
    auto* batchRow = new QHBoxLayout(batchPage);
    batchRow->setContentsMargins(0, 0, 0, 0);
    batchRow->addWidget(m_progress, 1);
    batchRow->addWidget(m_btnStop);
    status->addWidget(m_staticHint);
    status->addWidget(batchPage);
    m_btnCancel = button("取消", 50);
    // Tab goes as the eye reads: the list's buttons, the list, the output
    // folder and its button, then 开始, 停止 (during a batch) and 取消.
    QWidget* const order[] = {m_btnSelectSource, m_btnDelete, m_listFiles, m_editOutputDir,
                              m_btnOutputDir,    m_btnStart,  m_btnStop,   m_btnCancel};
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        setTabOrder(order[i], order[i + 1]);
    }

    // Part of the window the list takes: all the room there is beyond the
    // smallest size.
    const QSize margin = du.Size(7, 7);
    const QSize gap = du.Size(4, 4);
    auto* top = new QHBoxLayout;
    top->setSpacing(gap.width());
    top->addWidget(m_btnSelectSource);
    top->addSpacing(du.Size(9, 0).width() - gap.width());
    top->addWidget(m_btnDelete);
    top->addStretch(1);
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(du.Size(9, 0).width());
    folderRow->addWidget(m_editOutputDir, 1);
    folderRow->addWidget(m_btnOutputDir);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(gap.width());
    bottom->addWidget(m_btnStart);
    bottom->addWidget(status, 1);
    bottom->addWidget(m_btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin.width(), margin.height(), margin.width(), margin.height());
    layout->setSpacing(gap.height());
    layout->addLayout(top);
    layout->addWidget(m_listFiles, 1);
    layout->addLayout(folderRow);
    layout->addLayout(bottom);

    setMinimumSize(du.Size(320, 225).expandedTo(layout->minimumSize()));
    resize(minimumSize());

    connect(m_btnStart, &QPushButton::clicked, this, &CZOVAZiviConvertDlg::OnStartConversion);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnSelectSource, &QPushButton::clicked, this,
            &CZOVAZiviConvertDlg::OnSelectSourceFiles);
    connect(m_btnOutputDir, &QPushButton::clicked, this,
            &CZOVAZiviConvertDlg::OnChooseOutputFolder);
    connect(m_btnDelete, &QPushButton::clicked, this, &CZOVAZiviConvertDlg::OnDeleteFiles);
    connect(m_btnStop, &QPushButton::clicked, this, &CZOVAZiviConvertDlg::OnStopConversion);

    // Delete in the list removes the selected rows, like 删除文件.
    auto* deleteKey = new QShortcut(QKeySequence::Delete, m_listFiles);
    deleteKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(deleteKey, &QShortcut::activated, this, [this] {
        if (m_btnDelete->isEnabled()) {
            OnDeleteFiles();
        }
    });
    // A double-click or Space on a row shows the frames of its source.
    OpenViewersFrom(m_listFiles, [this](int row) {
        const ConvertJob* job = JobAt(row);
        return job != nullptr ? ViewerFiles{job->dataPath, m_outputPath} : ViewerFiles{};
    });
    auto* helpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(helpKey, &QShortcut::activated, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    m_listFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_listFiles, &QWidget::customContextMenuRequested, this,
            &CZOVAZiviConvertDlg::OnListContextMenu);

    OnInitDialog();
    LoadSettings();
}

CZOVAZiviConvertDlg::~CZOVAZiviConvertDlg() {
    OnDestroy();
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
    for (const ConvertStatus code : kStatusCodes) {
        statusWidth = std::max(statusWidth,
                               metrics.horizontalAdvance(QString::fromStdString(StatusText(code))));
    }
    m_listFiles->setColumnWidth(
        kSizeColumn, std::max(m_listFiles->columnWidth(kSizeColumn), sizeWidth + padding));
    m_listFiles->setColumnWidth(
        kStatusColumn, std::max(m_listFiles->columnWidth(kStatusColumn), statusWidth + padding));
    // A plain report list: grid lines, whole rows selected, several at once;
    // no editing, no sorting. Long paths lose their middle, so that the file
    // name always shows; the cell's tooltip has the whole path.
    m_listFiles->setShowGrid(true);
    m_listFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listFiles->setSortingEnabled(false);
    m_listFiles->setTabKeyNavigation(false);
    m_listFiles->setWordWrap(false);
    m_listFiles->setTextElideMode(Qt::ElideMiddle);
    m_listFiles->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listFiles->verticalHeader()->hide();
    m_listFiles->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_listFiles->horizontalHeader()->setHighlightSections(false);
    m_listFiles->horizontalHeader()->setSectionsClickable(false);
    SharePathColumns();
}

void CZOVAZiviConvertDlg::SharePathColumns() {
    // The two paths take the width the other columns leave, half each, and
    // never less than their first width.
    static_cast<SourceListView*>(m_listFiles)
        ->SharePathColumns(kDataColumn, kColumns[kDataColumn].width);
}

void CZOVAZiviConvertDlg::LoadSettings() {
    RestoreWindow(*this);
    if (RestoreColumns(*m_listFiles->horizontalHeader())) {
        SharePathColumns();  // the state holds the modes of its columns too
    }
    m_sourceFolder = DisplayPath(PathFromBytes(SavedSourceFolder()));
    // An output folder that has gone since is not taken up again.
    const std::string output = SavedOutputFolder();
    if (!output.empty() && IsDirectory(output)) {
        SetOutputFolder(PathFromBytes(output));
    }
}

void CZOVAZiviConvertDlg::SetPickers(std::unique_ptr<FilePickers> pickers) {
    m_pickers = std::move(pickers);
}

CZOVAZiviConvertDlg::Listed::const_iterator CZOVAZiviConvertDlg::FindListed(int row) const {
    const QTableWidgetItem* item = m_listFiles->item(row, kSequenceColumn);
    return item == nullptr ? m_listed.end() : m_listed.find(item->data(Qt::UserRole).toInt());
}

ConvertJob* CZOVAZiviConvertDlg::JobAt(int row) const {
    const auto listed = FindListed(row);
    return listed == m_listed.end() ? nullptr : listed->second.job.get();
}

void CZOVAZiviConvertDlg::OnSelectSourceFiles() {
    const QStringList paths = m_pickers->PickSourceFiles(this, m_sourceFolder);
    if (paths.isEmpty()) {
        return;
    }
    BesideFileFinder finder;
    for (const QString& path : paths) {
        AddSourceFile(PathFromBytes(ToBytes(QFile::encodeName(path))), &finder);
    }
    const std::wstring folder = FolderOf(PathFromBytes(ToBytes(QFile::encodeName(paths.front()))));
    m_sourceFolder = DisplayPath(folder);
    SaveSourceFolder(PathToBytes(folder));
}

void CZOVAZiviConvertDlg::AddSourceFile(std::wstring path, BesideFileFinder* finder) {
    // File names are case-sensitive here: only the very same text is a duplicate.
    if (m_listedPaths.count(path) != 0) {
        return;
    }

    auto job = std::make_unique<ConvertJob>();
    job->dataPath = std::move(path);
    job->indexPath =
        finder != nullptr ? finder->IndexOf(job->dataPath).path : IndexPathFor(job->dataPath);
    job->sequence = m_nextSequence;
    ++m_nextSequence;
    m_listedPaths.insert(job->dataPath);

    const int row = m_listFiles->rowCount();
    m_listFiles->insertRow(row);
    auto* sequence = NewCell(QString::number(job->sequence));
    sequence->setData(Qt::UserRole, job->sequence);  // finds the row's entry in m_listed
    m_listFiles->setItem(row, kSequenceColumn, sequence);
    auto* size = NewCell(QString());
    m_listFiles->setItem(row, kSizeColumn, size);
    m_listFiles->setItem(row, kStatusColumn, NewCell(QStringLiteral("-")));
    for (const auto& [column, text] : {std::pair{kDataColumn, DisplayPath(job->dataPath)},
                                       std::pair{kIndexColumn, DisplayPath(job->indexPath)}}) {
        QTableWidgetItem* cell = NewCell(text);
        cell->setToolTip(text);
        m_listFiles->setItem(row, column, cell);
    }

    // The size is read in the background; the answer finds the row by its
    // sequence number (the row may have moved or gone by then). The row takes
    // part in the marks of shared output pairs once its file is known.
    m_prober.Add({job->sequence, job->dataPath, job->indexPath});
    const int32_t number = job->sequence;
    m_listed.emplace(number, ListedSource{std::move(job), size, std::nullopt});
}

void CZOVAZiviConvertDlg::AddDroppedPaths(const std::vector<std::string>& paths) {
    if (m_batchRunning || m_startWhenProbed) {
        return;
    }
    BesideFileFinder finder;
    for (const std::string& given : paths) {
        const std::string path = Absolute(given);
        if (IsDirectory(path)) {
            for (const std::string& file : SourceFilesIn(path)) {
                AddSourceFile(PathFromBytes(file), &finder);
            }
        } else {
            AddSourceFile(PathFromBytes(path), &finder);
        }
    }
}

void CZOVAZiviConvertDlg::SetOutputFolder(std::wstring folder) {
    std::string bytes = Absolute(PathToBytes(folder));
    while (bytes.size() > 1 && bytes.ends_with('/')) {
        bytes.pop_back();
    }
    m_outputPath = PathFromBytes(bytes);
    m_outputDir = DisplayPath(m_outputPath);
    m_editOutputDir->setText(m_outputDir);
    m_editOutputDir->setToolTip(m_outputDir);
    SaveOutputFolder(PathToBytes(m_outputPath));
    m_outputFoldsCase = FolderFoldsCase(bytes);
    MarkSharedOutputs();
}

bool CZOVAZiviConvertDlg::ProbesPending() const {
    return m_prober.Pending();
}

void CZOVAZiviConvertDlg::OnSourcesProbed(const std::vector<ProbeResult>& results) {
    TakeProbeResults(results);
    // A start waiting for the sizes goes ahead, unless the window has closed
    // meanwhile.
    if (!ProbesPending() && m_startWhenProbed && !m_destroyed) {
        m_startWhenProbed = false;
        BeginBatch();
    }
}

void CZOVAZiviConvertDlg::TakeProbeResults(const std::vector<ProbeResult>& results) {
    bool sharesOutput = false;
    for (const ProbeResult& result : results) {
        const auto found = m_listed.find(result.sequence);
        if (found == m_listed.end()) {
            continue;  // deleted meanwhile
        }
        ListedSource& source = found->second;
        QTableWidgetItem* size = source.sizeCell;
        const int row = size->row();
        ConvertJob* job = source.job.get();
        if (result.identity) {
            // The same file under another name (a symbolic link, "//", "./")
            // would be converted twice into one pair: the row added later goes.
            // It had no part in any mark yet, so its going changes none.
            const auto [listed, added] = m_rowOfFile.emplace(*result.identity, result.sequence);
            if (!added) {
                RemoveRow(row);
                continue;
            }
            source.identity = *result.identity;
            // The marks change only when another known row may write its pair.
            sharesOutput = ++m_knownRowsOfBase[OutputBaseKey(*job)] > 1 || sharesOutput;
        }
        if (!result.read) {
            // The size stays empty; the row says why.
            const QString reason = ReasonTooltip(result.reason);
            size->setToolTip(reason);
            SetRowNote(row, kProbeNoteRole, reason);
            continue;
        }
        job->width = result.width;
        job->height = result.height;
        size->setText(QString::fromStdString(SizeText(job->width, job->height)));
    }
    if (sharesOutput) {
        MarkSharedOutputsSoon();
    }
}

void CZOVAZiviConvertDlg::OnDeleteFiles() {
    // Every selected row, taken at once and removed from the bottom up, so
    // that the rows still to go keep their numbers. (Searching from the top
    // again after each removal grows with rows times selected ranges: minutes
    // for a few thousand rows picked one by one.)
    std::vector<int> rows;
    for (const QItemSelectionRange& range : m_listFiles->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    m_listFiles->clearSelection();
    for (const int row : rows) {
        RemoveRow(row);
    }
    if (!rows.empty()) {
        MarkSharedOutputs();
    }
}

void CZOVAZiviConvertDlg::RemoveRow(int row) {
    const auto listed = FindListed(row);
    if (listed != m_listed.end()) {
        const ListedSource& source = listed->second;
        m_listedPaths.erase(source.job->dataPath);
        if (source.identity) {
            m_rowOfFile.erase(*source.identity);
            const auto known = m_knownRowsOfBase.find(OutputBaseKey(*source.job));
            if (known != m_knownRowsOfBase.end() && --known->second == 0) {
                m_knownRowsOfBase.erase(known);
            }
        }
        m_listed.erase(listed);  // and with it the row's job
    }
    m_listFiles->removeRow(row);
}

void CZOVAZiviConvertDlg::MarkSharedOutputsSoon() {
    if (m_sharedOutputsDue) {
        return;
    }
    m_sharedOutputsDue = true;
    QMetaObject::invokeMethod(this, &CZOVAZiviConvertDlg::MarkSharedOutputs, Qt::QueuedConnection);
}

void CZOVAZiviConvertDlg::MarkSharedOutputs() {
    m_sharedOutputsDue = false;
    const int rows = m_listFiles->rowCount();
    // The worker's own plan, on what the list knows: a row whose file the
    // probe has not looked up yet takes part once it has.
    std::vector<PlanEntry> entries;
    entries.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        const ListedSource& source = FindListed(row)->second;
        entries.push_back({source.job->dataPath, m_outputPath, source.identity, m_outputFoldsCase});
    }
    const std::vector<PlannedJob> plan = PlanBatch(entries);
    // The first row of a pair names the first later row that wants it too.
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> laterOf(plan.size(), kNone);
    for (size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].verdict == JobVerdict::Clash && laterOf[plan[i].earlier] == kNone) {
            laterOf[plan[i].earlier] = i;
        }
    }
    for (int row = 0; row < rows; ++row) {
        const PlannedJob& planned = plan[static_cast<size_t>(row)];
        const bool later = planned.verdict == JobVerdict::Clash;
        const size_t other = later ? planned.earlier : laterOf[static_cast<size_t>(row)];
        QString note;
        if (other != kNone) {
            const ConvertJob* job = JobAt(row);
            const ConvertJob* otherJob = JobAt(static_cast<int>(other));
            const QString pair =
                QStringLiteral("%1.zivi 和 %1.dex").arg(DisplayPath(BaseNameOf(job->dataPath)));
            const QString otherRow = QStringLiteral("序号 %1（%2）")
                                         .arg(otherJob->sequence)
                                         .arg(DisplayPath(otherJob->dataPath));
            note = later ? QStringLiteral("%1 也写输出文件 %2。\n那一行在前：这一行转换时会失败。")
                               .arg(otherRow, pair)
                         : QStringLiteral("%1 也写输出文件 %2。\n这一行在前，输出文件归这一行。")
                               .arg(otherRow, pair);
        }
        SetRowNote(row, kSharedNoteRole, note);
    }
}

void CZOVAZiviConvertDlg::SetRowNote(int row, int role, const QString& text) {
    QTableWidgetItem* cell = m_listFiles->item(row, kStatusColumn);
    if (cell == nullptr || cell->data(role).toString() == text) {
        return;
    }
    cell->setData(role, text);
    ShowRowNotes(row);
}

void CZOVAZiviConvertDlg::ShowRowNotes(int row) {
    QTableWidgetItem* cell = m_listFiles->item(row, kStatusColumn);
    // The batch's word stands for the file now; the probe's reason for how it
    // was when it was added, until a batch has spoken.
    QString outcome = cell->data(kOutcomeNoteRole).toString();
    if (outcome.isEmpty()) {
        outcome = cell->data(kProbeNoteRole).toString();
    }
    const QString shared = cell->data(kSharedNoteRole).toString();
    QStringList notes;
    for (const QString& note : {outcome, shared}) {
        if (!note.isEmpty()) {
            notes << note;
        }
    }
    cell->setToolTip(notes.join(QStringLiteral("\n\n")));
    cell->setIcon(shared.isEmpty() ? QIcon() : style()->standardIcon(QStyle::SP_MessageBoxWarning));
}

void CZOVAZiviConvertDlg::OnChooseOutputFolder() {
    const QString folder = m_pickers->PickOutputFolder(this, m_outputDir);
    if (!folder.isNull()) {
        SetOutputFolder(PathFromBytes(ToBytes(QFile::encodeName(folder))));
    }
    m_editOutputDir->setText(m_outputDir);
}

void CZOVAZiviConvertDlg::OnStartConversion() {
    if (m_batchRunning || m_startWhenProbed) {
        return;
    }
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
    // Nothing the last batch said about a row stands for this one.
    ClearBatchNotes();
    if (ProbesPending()) {
        // The sizes decide which files are halved: start once they are known.
        m_startWhenProbed = true;
        SetBatchControls(true);
        return;
    }
    BeginBatch();
}

void CZOVAZiviConvertDlg::ClearBatchNotes() {
    m_filesDone = 0;
    for (int row = 0; row < m_listFiles->rowCount(); ++row) {
        QTableWidgetItem* cell = m_listFiles->item(row, kStatusColumn);
        cell->setText(QStringLiteral("-"));
        SetRowNote(row, kOutcomeNoteRole, QString());
    }
}

void CZOVAZiviConvertDlg::BeginBatch() {
    const int rows = m_listFiles->rowCount();
    m_engine.m_jobs.clear();
    for (int row = 0; row < rows; ++row) {
        ConvertJob* job = JobAt(row);
        job->row = row;
        m_engine.m_hWndNotify = this;
        m_engine.m_jobs.push_back(job);
    }
    m_engine.m_outputDir = m_outputPath;
    // A stopped batch left the flag set; its worker has reported its end and
    // reads the flag no more (StartBatch joins it).
    m_engine.m_cancel.store(false);
    m_rowReported = -1;
    m_rowAtStop = -1;
    m_filesDone = 0;
    m_rowDone.assign(static_cast<size_t>(rows), false);
    m_rowReached.assign(static_cast<size_t>(rows), false);

    if (!StartBatch()) {
        SetBatchControls(false);
        ShowProgress(false);
        ShowMessage(QMessageBox::Warning, QStringLiteral("提示"),
                    QStringLiteral("无法启动转换线程，请稍后再试！"));
        return;
    }
    m_batchRunning = true;
    SetBatchControls(true);
}

void CZOVAZiviConvertDlg::SetBatchControls(bool running) {
    m_btnSelectSource->setEnabled(!running);
    m_btnDelete->setEnabled(!running);
    m_btnOutputDir->setEnabled(!running);
    m_btnStart->setEnabled(!running);
    m_btnStop->setEnabled(running);
    if (running) {
        m_progress->setRange(0, std::max(1, m_listFiles->rowCount()));
        m_progress->setValue(m_filesDone);
        ShowProgress(true);
    }
}

void CZOVAZiviConvertDlg::ShowProgress(bool show) {
    auto* status = static_cast<QStackedWidget*>(m_staticHint->parentWidget());
    status->setCurrentIndex(show ? 1 : 0);
}

void CZOVAZiviConvertDlg::OnStopConversion() {
    if (m_startWhenProbed) {
        m_startWhenProbed = false;
        SetBatchControls(false);
        ShowProgress(false);
        return;
    }
    if (!m_batchRunning || m_stopping) {
        return;
    }
    m_stopping = true;
    m_rowAtStop = FirstUnfinishedRow();
    m_btnStop->setEnabled(false);
    m_engine.m_cancel.store(true);  // the worker ends at its next frame and reports
}

int CZOVAZiviConvertDlg::FirstUnfinishedRow() const {
    // The worker takes the rows in order: the row under way is the first
    // that has no outcome yet.
    const auto first = std::find(m_rowDone.begin(), m_rowDone.end(), false);
    return first == m_rowDone.end() ? -1 : static_cast<int>(first - m_rowDone.begin());
}

bool CZOVAZiviConvertDlg::StartBatch() {
    return m_engine.StartBatch();
}

int64_t CZOVAZiviConvertDlg::OnConvertStatus(int64_t wParam, int64_t lParam) {
    if (wParam < 0 || wParam >= m_listFiles->rowCount()) {
        return 1;
    }
    const int row = static_cast<int>(wParam);
    QTableWidgetItem* cell = m_listFiles->item(row, kStatusColumn);
    if (cell != nullptr) {
        cell->setText(QString::fromStdString(StatusText(lParam)));
    }
    if (row != m_rowReported) {
        m_rowReported = row;
        // Up or down only (SourceListView::scrollTo; scrollToItem would go around it).
        m_listFiles->scrollTo(m_listFiles->model()->index(row, kSequenceColumn));
    }
    const auto slot = static_cast<size_t>(row);
    if (slot < m_rowReached.size()) {
        m_rowReached[slot] = true;
    }
    if (IsStatusCode(lParam) && slot < m_rowDone.size() && !m_rowDone[slot]) {
        m_rowDone[slot] = true;
        ++m_filesDone;
        m_progress->setValue(m_filesDone);
        SetRowNote(row, kOutcomeNoteRole, OutcomeNote(row));
    }
    return 1;
}

QString CZOVAZiviConvertDlg::OutcomeNote(int row) const {
    const FileStats& stats = m_engine.Stats(row);
    if (stats.status == STATUS_DONE) {
        const QString refused = FailureNote(stats);
        return refused.isEmpty() ? FrameCounts(stats)
                                 : FrameCounts(stats) + QLatin1Char('\n') + refused;
    }
    return FailureNote(stats);
}

int64_t CZOVAZiviConvertDlg::OnConvertFinished(int64_t /*wParam*/, int64_t /*lParam*/) {
    m_batchRunning = false;
    SetBatchControls(false);
    // A stopped batch ends without the completion box.
    const bool stopped = m_stopping;
    m_stopping = false;
    if (stopped) {
        ShowProgress(false);
        MarkStoppedRow();
    }
    if (m_closeQuestion != nullptr) {
        // Nothing is left to stop: the question goes, the window stays, and
        // the end box follows once the question has closed (in done()).
        m_endedWhileAsking = true;
        m_endBoxOwed = !stopped;
        ShowProgress(false);
        m_closeQuestion->reject();
        return 1;
    }
    if (!stopped) {
        ShowFinished();  // over the full bar
        ShowProgress(false);
    }
    return 1;
}

void CZOVAZiviConvertDlg::MarkStoppedRow() {
    // The row the batch stopped in: the first without an outcome, if the
    // worker got to it: it was under way when 停止 was pressed, or it has
    // reported since. Its new pair was thrown away. The rows after it were
    // not reached and stay "-".
    const int row = FirstUnfinishedRow();
    if (row < 0 || (row != m_rowAtStop && !m_rowReached[static_cast<size_t>(row)])) {
        return;
    }
    m_listFiles->item(row, kStatusColumn)->setText(QStringLiteral("已停止"));
    SetRowNote(row, kOutcomeNoteRole,
               QStringLiteral("转换在这个文件上停止：它新写的输出已经丢弃。\n"
                              "之前已有的输出文件保持原样。"));
}

void CZOVAZiviConvertDlg::ShowFinished() {
    BatchSummary summary;
    for (const ConvertJob* job : m_engine.m_jobs) {
        summary.Add(m_engine.Stats(job->row));
    }
    summary.leftAlone.insert(summary.leftAlone.begin(), m_engine.Refused().begin(),
                             m_engine.Refused().end());
    // Nothing lost: just the first line. Otherwise the summary below it (in
    // the same label, so that it is as wide as it needs to be).
    QString text = QStringLiteral("文件转换完成!");
    if (!summary.Clean()) {
        text += QStringLiteral("\n\n") + summary.Text();
    }
    QMessageBox box(summary.Clean() ? QMessageBox::NoIcon : QMessageBox::Warning,
                    QApplication::applicationName(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    if (!summary.leftAlone.empty()) {
        QStringList names;
        for (const std::string& name : summary.leftAlone) {
            names << QString::fromStdString(name);
        }
        box.setDetailedText(names.join(QLatin1Char('\n')));
    }
    QPushButton* open = box.addButton(QStringLiteral("打开输出文件夹"), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    // Esc and the title bar's close button answer as 确定 does.
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    if (box.clickedButton() == open) {
        m_pickers->OpenFolder(this, PathToBytes(m_engine.m_outputDir));
    }
}

void CZOVAZiviConvertDlg::Post(uint32_t message, int64_t wParam, int64_t lParam) {
    // Qt owns a posted event and deletes it once it has been delivered.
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

void CZOVAZiviConvertDlg::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Enter starts a batch; it never closes the dialog, and during a
        // batch it does nothing.
        if (!m_batchRunning && !m_startWhenProbed) {
            OnStartConversion();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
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

void CZOVAZiviConvertDlg::OnListContextMenu(const QPoint& position) {
    QMenu menu(this);
    QAction* remove = menu.addAction(QStringLiteral("删除文件"));
    remove->setShortcut(QKeySequence::Delete);
    remove->setEnabled(m_btnDelete->isEnabled() && m_listFiles->selectionModel()->hasSelection());
    menu.addSeparator();
    QAction* about = menu.addAction(QStringLiteral("关于 ZOVAZiviConvert(&A)..."));
    about->setShortcut(QKeySequence(Qt::Key_F1));
    const QAction* chosen = menu.exec(m_listFiles->viewport()->mapToGlobal(position));
    if (chosen == remove) {
        OnDeleteFiles();
    } else if (chosen == about) {
        OnSysCommand(IDM_ABOUTBOX);
    }
}

void CZOVAZiviConvertDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (m_batchRunning || m_startWhenProbed || !event->mimeData()->hasUrls()) {
        return;
    }
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void CZOVAZiviConvertDlg::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) {
            continue;
        }
        // The path's bytes as the file manager sent them, undecoded.
        std::string path =
            ToBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
        // A selection dragged from a folder often holds the index files and
        // others besides the sources: only the sources are listed.
        if (IsDirectory(path) || IsSourceFileName(std::string_view(path))) {
            paths.push_back(std::move(path));
        }
    }
    if (paths.empty() || m_batchRunning || m_startWhenProbed) {
        return;
    }
    event->acceptProposedAction();
    AddDroppedPaths(paths);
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
    if (m_batchRunning && !m_destroyed) {
        QMessageBox ask(QMessageBox::Question, QApplication::applicationName(),
                        QStringLiteral("正在转换文件。要停止转换并关闭窗口吗？\n\n"
                                       "正在转换的文件将被丢弃，已经转换完成的文件会保留。"),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        ask.setDefaultButton(QMessageBox::Cancel);
        m_closeQuestion = &ask;
        m_endedWhileAsking = false;
        const int answer = ask.exec();
        m_closeQuestion = nullptr;
        if (m_endedWhileAsking) {
            // The batch ended while the question was open and closed it: the
            // window stays, and says how the batch ended.
            m_endedWhileAsking = false;
            if (std::exchange(m_endBoxOwed, false)) {
                ShowFinished();
            }
            return;
        }
        if (answer != QMessageBox::Ok) {
            return;  // the batch goes on
        }
    }
    SaveWindow(*this, *m_listFiles->horizontalHeader());
    QDialog::done(result);
    OnDestroy();
}

void CZOVAZiviConvertDlg::OnDestroy() {
    m_destroyed = true;
    m_startWhenProbed = false;
    m_prober.Stop();
    m_engine.CancelAndJoin();
}

void CZOVAZiviConvertDlg::ShowMessage(QMessageBox::Icon icon, const QString& caption,
                                      const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, this);
    box.exec();
}
