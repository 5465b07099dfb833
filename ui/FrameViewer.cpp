#include "ui/FrameViewer.h"

#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/FramePicture.h"
#include "engine/PairFrames.h"
#include "engine/PathRules.h"
#include "engine/PathText.h"
#include "engine/RecordFields.h"
#include "ui/ThreadHandoff.h"

namespace {

// Frames that PageUp and PageDown move by.
constexpr int64_t kPageStep = 10;

QString FileNameOf(const std::string& pathBytes) {
    const std::wstring path = PathFromBytes(pathBytes);
    const size_t slash = path.rfind(L'/');
    return QString::fromStdWString(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// The pair opened, or why not: posted once by the reading thread.
class OpenedEvent : public QEvent {
  public:
    static Type EventType() {
        static const Type type = static_cast<Type>(registerEventType());
        return type;
    }
    OpenedEvent() : QEvent(EventType()) {}

    std::shared_ptr<const PairFrames> source;
    std::shared_ptr<const PairFrames> output;  // null when there is none to show
    QString error;                             // why the source did not open
    QString outputNote;                        // why an output there cannot be shown
};

// One frame read and drawn, or why not.
class FrameEvent : public QEvent {
  public:
    static Type EventType() {
        static const Type type = static_cast<Type>(registerEventType());
        return type;
    }
    FrameEvent() : QEvent(EventType()) {}

    size_t position = 0;
    bool output = false;
    QImage image;
    std::vector<std::pair<QString, QString>> values;
    QString error;
};

}  // namespace

// Opens the pairs, then reads and draws the frame asked for last, one at a
// time, on a thread of its own; a request that comes while one is being read
// replaces any that waits.
class CFrameViewer::Loader {
  public:
    struct Request {
        size_t position;
        bool output;
        int boxWidth, boxHeight;
    };

    Loader(QObject* target, const ViewerFiles& files)
        : target_(target), files_(files), thread_([this] { Run(); }) {}

    ~Loader() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void Ask(const Request& request) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            pending_ = request;
        }
        wake_.notify_one();
    }

  private:
    void Post(QEvent* event) {
        ZOVAZIVI_HANDOFF_RELEASE(event);
        QCoreApplication::postEvent(target_, event);
    }

    void Open() {
        auto* opened = new OpenedEvent;
        std::string error;
        std::shared_ptr<PairFrames> source = PairFrames::Open(PathToBytes(files_.source), error);
        if (!source) {
            opened->error = QString::fromStdString(PlainText(error));
            Post(opened);
            return;
        }
        source_ = source;
        opened->source = source;
        if (!files_.outputFolder.empty()) {
            const std::string data =
                PathToBytes(OutputPathsOf(files_.outputFolder, files_.source).data);
            if (::access(data.c_str(), F_OK) == 0) {
                std::shared_ptr<PairFrames> output = PairFrames::Open(data, error);
                if (!output) {
                    opened->outputNote = QStringLiteral("无法读取输出文件：") +
                                         QString::fromStdString(PlainText(error));
                } else if (output->Count() != source->Count()) {
                    // The n-th image belongs to the n-th frame only when
                    // every frame was converted: with frames left out (or a
                    // pair from another source) the images would be shown
                    // against the wrong frames.
                    opened->outputNote = QStringLiteral(
                                             "输出文件的图像数（%1）与源文件的帧数（%2）不同，"
                                             "无法对应到帧")
                                             .arg(output->Count())
                                             .arg(source->Count());
                } else {
                    output_ = output;
                    opened->output = output;
                }
            }
        }
        Post(opened);
    }

    void Run() {
        Open();
        PictureDecoder decoder;
        PairFrame frame;
        for (;;) {
            Request request{};
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || pending_.has_value(); });
                if (stop_)
                    return;
                request = *pending_;
                pending_.reset();
            }
            const PairFrames* pair = request.output ? output_.get() : source_.get();
            if (pair == nullptr || request.position >= pair->Count())
                continue;
            auto* event = new FrameEvent;
            event->position = request.position;
            event->output = request.output;
            std::string error;
            RgbPicture picture;
            if (!pair->Read(request.position, frame, error)) {
                event->error =
                    QStringLiteral("无法读取此帧：") + QString::fromStdString(PlainText(error));
            } else {
                for (const FieldDesc& f : pair->Fields())
                    event->values.emplace_back(QString::fromUtf8(f.name),
                                               QString::fromStdString(FieldCell(frame.values, f)));
                if (decoder.Draw(frame.jpeg.data(), frame.jpeg.size(), request.boxWidth,
                                 request.boxHeight, picture, error)) {
                    event->image = QImage(picture.pixels.data(), picture.width, picture.height,
                                          picture.width * 3, QImage::Format_RGB888)
                                       .copy();
                } else {
                    event->error = QStringLiteral("无法显示此帧的图像：") +
                                   QString::fromStdString(PlainText(error));
                }
            }
            Post(event);
        }
    }

    QObject* target_;
    ViewerFiles files_;
    std::shared_ptr<const PairFrames> source_;  // this thread's, once opened
    std::shared_ptr<const PairFrames> output_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> pending_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is set up
};

// The picture, scaled to fit and centred, or a line of text in its place.
class CFrameViewer::PictureView : public QWidget {
  public:
    explicit PictureView(QWidget* parent) : QWidget(parent) {
        setMinimumSize(160, 120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        QPalette dark = palette();
        dark.setColor(QPalette::Window, QColor(32, 32, 32));
        dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
        setPalette(dark);
        setAutoFillBackground(true);
    }

    void SetImage(const QImage& image) {
        image_ = image;
        text_.clear();
        update();
    }
    void SetText(const QString& text) {
        image_ = QImage();
        text_ = text;
        update();
    }
    // The box to decode for: the widget in device pixels.
    QSize Box() const { return size() * devicePixelRatioF(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (image_.isNull()) {
            painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                             text_);
            return;
        }
        QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2,
                            fitted.width(), fitted.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image_);
    }

  private:
    QImage image_;
    QString text_;
};

void OpenViewersFrom(QAbstractItemView* list, std::function<ViewerFiles(int row)> filesOf) {
    auto open = [list, filesOf](int row) {
        if (row < 0)
            return;
        const ViewerFiles files = filesOf(row);
        if (files.source.empty())
            return;
        auto* viewer = new CFrameViewer(files, list->window());
        viewer->show();
        viewer->activateWindow();
    };
    QObject::connect(list, &QAbstractItemView::doubleClicked, list,
                     [open](const QModelIndex& index) { open(index.row()); });
    // Space alone: Ctrl+Space is the list's own (select without moving).
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), list);
    space->setContext(Qt::WidgetShortcut);
    QObject::connect(space, &QShortcut::activated, list,
                     [list, open] { open(list->currentIndex().row()); });
}

CFrameViewer::CFrameViewer(const ViewerFiles& files, QWidget* parent)
    : QWidget(parent, Qt::Window), files_(files) {
    OpenedEvent::EventType();  // registered here, before the thread posts
    FrameEvent::EventType();
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);

    picture_ = new PictureView(this);
    picture_->SetText(QStringLiteral("正在读取…"));
    m_values = new QTableWidget(0, 2, this);
    m_values->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("值")});
    m_values->verticalHeader()->hide();
    m_values->horizontalHeader()->setStretchLastSection(true);
    m_values->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_values->setSelectionMode(QAbstractItemView::NoSelection);
    m_values->setFocusPolicy(Qt::NoFocus);
    m_values->setWordWrap(false);
    m_values->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setRange(0, 0);
    m_slider->setEnabled(false);
    m_frameLabel = new QLabel(this);
    m_btnOutput = new QPushButton(QStringLiteral("输出图像 (T)"), this);
    m_btnOutput->setCheckable(true);
    m_btnOutput->setFocusPolicy(Qt::NoFocus);
    m_btnOutput->setAutoDefault(false);
    m_btnOutput->setVisible(false);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(picture_);
    splitter->addWidget(m_values);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setChildrenCollapsible(false);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_slider, 1);
    bottom->addWidget(m_frameLabel);
    bottom->addWidget(m_btnOutput);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(bottom);
    resize(1000, 620);
    splitter->setSizes({700, 300});
    m_values->setColumnWidth(0, 90);

    connect(m_slider, &QSlider::valueChanged, this, [this](int value) { ShowPosition(value); });
    connect(m_btnOutput, &QPushButton::clicked, this, [this] {
        if (showOutput_ != m_btnOutput->isChecked())
            ToggleOutput();
    });
    UpdateTitle();
    loader_ = std::make_unique<Loader>(this, files_);
}

CFrameViewer::~CFrameViewer() {
    loader_.reset();  // joined before the members it posts to go
}

size_t CFrameViewer::FrameCount() const {
    return source_ ? source_->Count() : 0;
}

int64_t CFrameViewer::FrameNumber() const {
    return source_ && position_ < source_->Count() ? source_->Number(position_) : 0;
}

void CFrameViewer::ShowPosition(int64_t position) {
    if (!source_ || source_->Count() == 0)
        return;
    const auto last = static_cast<int64_t>(source_->Count() - 1);
    const auto clamped = static_cast<size_t>(std::clamp<int64_t>(position, 0, last));
    if (clamped == position_ && shown_.position == clamped && shown_.output == showOutput_)
        return;
    position_ = clamped;
    if (m_slider->value() != static_cast<int>(position_)) {
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(static_cast<int>(position_));
    }
    UpdateTitle();
    Request();
}

void CFrameViewer::ToggleOutput() {
    if (!outputUsable_)
        return;
    showOutput_ = !showOutput_;
    m_btnOutput->setChecked(showOutput_);
    UpdateTitle();
    Request();
}

void CFrameViewer::Request() {
    if (!source_)
        return;
    const QSize box = picture_->Box();
    loader_->Ask({position_, showOutput_, std::max(1, box.width()), std::max(1, box.height())});
}

void CFrameViewer::UpdateTitle() {
    const std::string& shownFile =
        showOutput_ && output_ ? output_->DataPath() : PathToBytes(files_.source);
    QString title = FileNameOf(shownFile);
    if (source_ && source_->Count() > 0)
        title += QStringLiteral(" — 帧 %1").arg(FrameNumber());
    setWindowTitle(title);
    if (source_) {
        m_frameLabel->setText(source_->Count() == 0 ? QStringLiteral("没有帧")
                                                    : QStringLiteral("帧 %1    %2 / %3")
                                                          .arg(FrameNumber())
                                                          .arg(position_ + 1)
                                                          .arg(source_->Count()));
    }
}

bool CFrameViewer::event(QEvent* event) {
    if (event->type() == OpenedEvent::EventType()) {
        ZOVAZIVI_HANDOFF_ACQUIRE(event);
        auto* opened = static_cast<OpenedEvent*>(event);
        if (!opened->source) {
            picture_->SetText(QStringLiteral("无法打开文件：") + opened->error);
            emit frameShown(0);
            return true;
        }
        source_ = opened->source;
        output_ = opened->output;
        outputUsable_ = output_ != nullptr;
        const std::wstring outputData =
            files_.outputFolder.empty() ? std::wstring()
                                        : OutputPathsOf(files_.outputFolder, files_.source).data;
        m_btnOutput->setVisible(outputUsable_ || !opened->outputNote.isEmpty());
        m_btnOutput->setEnabled(outputUsable_);
        m_btnOutput->setToolTip(outputUsable_ ? QString::fromStdWString(outputData)
                                              : opened->outputNote);
        const size_t count = source_->Count();
        if (count == 0) {
            picture_->SetText(QStringLiteral("此文件没有帧"));
            UpdateTitle();
            emit frameShown(0);
            return true;
        }
        m_slider->setRange(0, static_cast<int>(std::min<size_t>(count - 1, INT32_MAX)));
        m_slider->setPageStep(static_cast<int>(kPageStep));
        m_slider->setEnabled(count > 1);
        position_ = 0;
        UpdateTitle();
        Request();
        return true;
    }
    if (event->type() == FrameEvent::EventType()) {
        ZOVAZIVI_HANDOFF_ACQUIRE(event);
        auto* frame = static_cast<FrameEvent*>(event);
        if (frame->position != position_ || frame->output != showOutput_)
            return true;  // a frame left behind; the one asked for comes next
        if (frame->image.isNull())
            picture_->SetText(frame->error);
        else
            picture_->SetImage(frame->image);
        picture_->setToolTip(frame->image.isNull() ? QString() : frame->error);
        m_values->setRowCount(static_cast<int>(frame->values.size()));
        for (size_t i = 0; i < frame->values.size(); ++i) {
            const int row = static_cast<int>(i);
            for (int column = 0; column < 2; ++column) {
                const QString& text =
                    column == 0 ? frame->values[i].first : frame->values[i].second;
                QTableWidgetItem* item = m_values->item(row, column);
                if (item == nullptr) {
                    item = new QTableWidgetItem;
                    m_values->setItem(row, column, item);
                }
                item->setText(text);
                item->setToolTip(column == 1 ? text : QString());
            }
        }
        shown_ = {frame->position, frame->output, true};
        emit frameShown(FrameNumber());
        return true;
    }
    return QWidget::event(event);
}

void CFrameViewer::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const auto at = static_cast<int64_t>(position_);
    switch (event->key()) {
        case Qt::Key_Left:
            ShowPosition(at - 1);
            break;
        case Qt::Key_Right:
            ShowPosition(at + 1);
            break;
        case Qt::Key_Home:
            ShowPosition(0);
            break;
        case Qt::Key_End:
            ShowPosition(static_cast<int64_t>(FrameCount()) - 1);
            break;
        case Qt::Key_PageUp:
            ShowPosition(at - kPageStep);
            break;
        case Qt::Key_PageDown:
            ShowPosition(at + kPageStep);
            break;
        case Qt::Key_T:
            ToggleOutput();
            break;
        case Qt::Key_Escape:
            close();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            break;  // taken here: it must never reach the dialog, where it starts a batch
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void CFrameViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The picture is drawn again for the new size once the resizing rests.
    static constexpr int kSettleMs = 120;
    QTimer::singleShot(kSettleMs, this, [this] {
        if (shown_.valid)
            Request();
    });
}
