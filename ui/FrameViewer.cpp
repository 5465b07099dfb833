/*
 * Shows the frames of one source in a window of its own: the picture, the frame's field values, a
 * slider, and a button that switches to the images of the matching output pair. All file work runs
 * on a Loader thread, which posts OpenedEvent, OutputEvent and FrameEvent to the window. The
 * window keeps shared copies of the pairs and asks for one frame at a time through Request. A
 * FrameEvent whose position or mode no longer matches what was asked for is dropped, so quick
 * moves end on the frame asked for last. OpenViewersFrom makes a list open a viewer for a row on
 * double-click or Space.
 */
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
#include <cmath>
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

// The path bytes are turned into a wide path first. The part after the last '/' is taken, and a
// path with no slash is returned whole.
QString FileNameOf(const std::string& pathBytes) {
    const std::wstring path = PathFromBytes(pathBytes);
    const size_t slash = path.rfind(L'/');
    return QString::fromStdWString(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// The source opened, or why not: posted once by the reading thread.
class OpenedEvent : public QEvent {
  public:
    // registerEventType hands out a new number on each call, so the static keeps one number per
    // event class for the whole run.
    static Type EventType() {
        static const Type type = static_cast<Type>(registerEventType());
        return type;
    }
    OpenedEvent() : QEvent(EventType()) {}

    // Null when the open failed, with `error` set instead.
    std::shared_ptr<const PairFrames> source;
    QString error;  // why the source did not open
};

// What the output folder holds for the source: posted after the source has
// opened, and again each time the viewer asks.
class OutputEvent : public QEvent {
  public:
    static Type EventType() {
        static const Type type = static_cast<Type>(registerEventType());
        return type;
    }
    OutputEvent() : QEvent(EventType()) {}

    std::shared_ptr<const PairFrames> output;  // null when there is none to show
    QString note;                              // why a pair there cannot be shown
};

// One frame read and drawn, or why not.
class FrameEvent : public QEvent {
  public:
    static Type EventType() {
        static const Type type = static_cast<Type>(registerEventType());
        return type;
    }
    FrameEvent() : QEvent(EventType()) {}

    // The viewer compares these two with what it wants to show, and drops a frame that no longer
    // matches.
    size_t position = 0;
    bool output = false;
    // Null when either the read or the drawing failed. The values are filled even when only the
    // drawing failed.
    QImage image;
    std::vector<std::pair<QString, QString>> values;
    QString error;
};

}  // namespace

// Opens the source, looks for its output pair, then reads and draws the frame
// asked for last, one at a time, on a thread of its own; a request that comes
// while one is being read replaces any that waits.
class CFrameViewer::Loader {
  public:
    // A position in the source or in the output pair, and the box in device pixels that the
    // picture is decoded to fit.
    struct Request {
        size_t position;
        bool output;
        int boxWidth, boxHeight;
    };

    // Run may start at once on the new thread. It relies on thread_ being declared last, so that
    // the target, the files, the lock and the flags are built before it.
    Loader(QObject* target, const ViewerFiles& files)
        : target_(target), files_(files), thread_([this] { Run(); }) {}

    ~Loader() {
        {
            // stop_ is set under the lock so that Run's wait cannot miss it. join then blocks
            // until any open or draw in progress has posted its event.
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void Ask(const Request& request) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // A request still waiting is overwritten, so skipping through many frames reads only
            // the latest one rather than queueing a read for each.
            pending_ = request;
        }
        wake_.notify_one();
    }

    // Looks at the output folder again (a batch may have made the pair since).
    void CheckOutput() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            checkOutput_ = true;
        }
        wake_.notify_one();
    }

  private:
    void Post(QEvent* event) {
        // postEvent takes ownership of the event; this thread does not touch it again.
        ZOVAZIVI_HANDOFF_RELEASE(event);
        QCoreApplication::postEvent(target_, event);
    }

    // An OpenedEvent is posted whether or not the open succeeded. On failure Run returns, and the
    // thread posts nothing more.
    bool OpenSource() {
        auto* opened = new OpenedEvent;
        std::string error;
        source_ = PairFrames::Open(PathToBytes(files_.source), error);
        if (!source_)
            opened->error = QString::fromStdString(PlainText(error));
        opened->source = source_;
        Post(opened);
        return source_ != nullptr;
    }

    void OpenOutput() {
        auto* found = new OutputEvent;
        // output_ is cleared first, so a pair that has gone or no longer matches is dropped. An
        // event is posted in every case, also when there is no output folder.
        output_.reset();
        if (!files_.outputFolder.empty()) {
            const std::string data =
                PathToBytes(OutputPathsOf(files_.outputFolder, files_.source).data);
            std::string error;
            // A missing data file gives no note, so the button stays hidden. Only a file that
            // exists but cannot be used gets a note.
            if (::access(data.c_str(), F_OK) == 0) {
                std::shared_ptr<const PairFrames> output = PairFrames::Open(data, error);
                if (!output) {
                    found->note = QStringLiteral("无法读取输出文件：") +
                                  QString::fromStdString(PlainText(error));
                } else if (output->Count() != source_->Count()) {
                    // The n-th image belongs to the n-th frame only when
                    // every frame was converted: with frames left out (or a
                    // pair from another source) the images would be shown
                    // against the wrong frames.
                    found->note = QStringLiteral(
                                      "输出文件的图像数（%1）与源文件的帧数（%2）不同，"
                                      "无法对应到帧")
                                      .arg(output->Count())
                                      .arg(source_->Count());
                } else {
                    output_ = output;
                }
            }
        }
        found->output = output_;
        Post(found);
    }

    void Run() {
        if (!OpenSource())
            return;
        OpenOutput();
        PictureDecoder decoder;
        PairFrame frame;
        for (;;) {
            std::optional<Request> request;
            bool checkOutput = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The thread wakes for a stop, a new request or a recheck. Both flags are taken
                // under the lock, so a request that comes during a draw waits for the next round.
                wake_.wait(lock, [this] { return stop_ || pending_.has_value() || checkOutput_; });
                if (stop_)
                    return;
                checkOutput = std::exchange(checkOutput_, false);
                request = std::exchange(pending_, std::nullopt);
            }
            // The output is looked at before drawing, so a draw in the same round uses the pair
            // found now. If the pair has gone, Draw sees a null output_ and posts nothing.
            if (checkOutput)
                OpenOutput();
            if (request)
                Draw(*request, decoder, frame);
        }
    }

    void Draw(const Request& request, PictureDecoder& decoder, PairFrame& frame) {
        const PairFrames* pair = request.output ? output_.get() : source_.get();
        // Nothing is posted in this case, so the viewer keeps what it showed until the OutputEvent
        // switches it back to the source.
        if (pair == nullptr || request.position >= pair->Count())
            return;  // for an output that has gone meanwhile
        auto* event = new FrameEvent;
        event->position = request.position;
        event->output = request.output;
        std::string error;
        RgbPicture picture;
        if (!pair->Read(request.position, frame, error)) {
            event->error =
                QStringLiteral("无法读取此帧：") + QString::fromStdString(PlainText(error));
        } else {
            // The field values are filled before decoding, so they show even when the image cannot
            // be drawn.
            for (const FieldDesc& f : pair->Fields())
                event->values.emplace_back(QString::fromUtf8(f.name),
                                           QString::fromStdString(FieldCell(frame.values, f)));
            if (decoder.Draw(frame.jpeg.data(), frame.jpeg.size(), request.boxWidth,
                             request.boxHeight, picture, error)) {
                // In the form the window paints fastest, made here rather
                // than on the window's thread.
                event->image = QImage(picture.pixels.data(), picture.width, picture.height,
                                      picture.width * 3, QImage::Format_RGB888)
                                   .convertToFormat(QImage::Format_RGB32);
            } else {
                event->error = QStringLiteral("无法显示此帧的图像：") +
                               QString::fromStdString(PlainText(error));
            }
        }
        Post(event);
    }

    QObject* target_;
    ViewerFiles files_;
    // Only this thread assigns these members. The window gets the same pairs through the events,
    // and each shared pointer keeps its pair open while either side holds it.
    std::shared_ptr<const PairFrames> source_;  // this thread's; the viewer gets copies
    std::shared_ptr<const PairFrames> output_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> pending_;
    bool checkOutput_ = false;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is set up
};

// The picture, scaled to fit and centred, or a line of text in its place.
class CFrameViewer::PictureView : public QWidget {
  public:
    explicit PictureView(QWidget* parent) : QWidget(parent) {
        // The minimum size keeps the picture from being squeezed away, and the splitter cannot
        // collapse it.
        setMinimumSize(160, 120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        QPalette dark = palette();
        dark.setColor(QPalette::Window, QColor(32, 32, 32));
        dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
        setPalette(dark);
        setAutoFillBackground(true);
    }

    // `image` was drawn for Box(): it is painted pixel for pixel when it
    // still fits, and scaled once the window has changed size.
    void SetImage(QImage image) {
        // With the device ratio set, deviceIndependentSize matches the widget size that the image
        // was decoded for. For example, an 800x600 image at ratio 2 measures 400x300.
        image.setDevicePixelRatio(devicePixelRatioF());
        image_ = std::move(image);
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
        const QSizeF own = image_.deviceIndependentSize();
        // For example, a 400x300 image in a 600x300 widget fits as 400x300 with its corner at
        // (100,0). In a 300x300 widget it is scaled to 300x225 with its corner at (0,37.5).
        const QSizeF fitted = own.scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QPointF corner((width() - fitted.width()) / 2, (height() - fitted.height()) / 2);
        // Within a pixel of its own size, the image is painted unscaled, which avoids a blurry
        // rescale right after decoding. Otherwise it is scaled smoothly until the resize timer
        // brings a new image.
        if (std::abs(fitted.width() - own.width()) < 1 &&
            std::abs(fitted.height() - own.height()) < 1) {
            painter.drawImage(corner.toPoint(), image_);
            return;
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(corner, fitted), image_);
    }

  private:
    QImage image_;
    QString text_;
};

void OpenViewersFrom(QAbstractItemView* list, std::function<ViewerFiles(int row)> filesOf) {
    auto open = [list, filesOf](int row) {
        // No current row gives -1, and a row with an empty source path opens nothing. Each open
        // makes a separate viewer window over the list's window.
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
    // The shortcut works only while the list itself has focus, so Space keeps its usual meaning in
    // the dialog's other widgets.
    space->setContext(Qt::WidgetShortcut);
    QObject::connect(space, &QShortcut::activated, list,
                     [list, open] { open(list->currentIndex().row()); });
}

CFrameViewer::CFrameViewer(const ViewerFiles& files, QWidget* parent)
    : QWidget(parent, Qt::Window), files_(files) {
    // The event numbers are fixed here on the window's thread before the Loader starts, so the
    // thread never registers them first.
    OpenedEvent::EventType();  // registered here, before the thread posts
    OutputEvent::EventType();
    FrameEvent::EventType();
    // Each viewer deletes itself when it is closed, which also stops and joins its Loader through
    // the destructor.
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
    // The table, the slider and the button take no focus, so arrow, page and T keys always reach
    // keyPressEvent instead of being used by them.
    m_values->setFocusPolicy(Qt::NoFocus);
    m_values->setWordWrap(false);
    m_values->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setRange(0, 0);
    // The slider stays disabled with an empty range until the source opens and its frame count is
    // known.
    m_slider->setEnabled(false);
    m_frameLabel = new QLabel(this);
    m_btnOutput = new QPushButton(QStringLiteral("输出图像 (T)"), this);
    m_btnOutput->setCheckable(true);
    m_btnOutput->setFocusPolicy(Qt::NoFocus);
    m_btnOutput->setAutoDefault(false);
    // The button stays hidden until an OutputEvent reports a usable pair or a note.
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
        // A click has already flipped the check state. ToggleOutput runs only when that state
        // differs from the mode shown, and it sets the check itself, so the mode is never switched
        // twice.
        if (showOutput_ != m_btnOutput->isChecked())
            ToggleOutput();
    });
    UpdateTitle();
    // The Loader is made last, since its thread may post at once and the events touch the widgets
    // made above.
    loader_ = std::make_unique<Loader>(this, files_);
}

CFrameViewer::~CFrameViewer() {
    loader_.reset();  // joined before the members it posts to go
}

size_t CFrameViewer::FrameCount() const {
    return source_ ? source_->Count() : 0;
}

int64_t CFrameViewer::FrameNumber() const {
    // The number is 0 until the source has opened, and also when the source has no frames.
    return source_ && position_ < source_->Count() ? source_->Number(position_) : 0;
}

void CFrameViewer::ShowPosition(int64_t position) {
    if (!source_ || source_->Count() == 0)
        return;
    const auto last = static_cast<int64_t>(source_->Count() - 1);
    // For example, with 50 frames, PageDown from 45 asks for 55 and is clamped to 49. Left at 0
    // asks for -1 and stays at 0.
    const auto clamped = static_cast<size_t>(std::clamp<int64_t>(position, 0, last));
    // Nothing is asked when this frame is already shown in the same mode. A frame asked for but
    // not yet shown is asked for again.
    if (clamped == position_ && shown_.position == clamped && shown_.output == showOutput_)
        return;
    position_ = clamped;
    if (m_slider->value() != static_cast<int>(position_)) {
        // The slider is set without its signal; otherwise valueChanged would call ShowPosition a
        // second time.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(static_cast<int>(position_));
    }
    UpdateTitle();
    Request();
}

void CFrameViewer::ToggleOutput() {
    if (!outputUsable_) {
        // The pair may have come since the last look (a batch converts it).
        if (source_) {
            // The switch is put off: the next OutputEvent turns to the output if the recheck finds
            // a usable pair.
            toggleWhenFound_ = true;
            loader_->CheckOutput();
        }
        return;
    }
    showOutput_ = !showOutput_;
    m_btnOutput->setChecked(showOutput_);
    UpdateTitle();
    Request();
}

void CFrameViewer::Request() {
    if (!source_)
        return;
    const QSize box = picture_->Box();
    // The box is at least 1x1, since the widget may report a zero size before it is laid out.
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
    // Any activation rechecks while no usable output is known, such as coming back from the main
    // dialog after a batch.
    if (event->type() == QEvent::WindowActivate && source_ && !outputUsable_)
        loader_->CheckOutput();  // back from the dialog: a batch may have made the pair
    if (event->type() == OpenedEvent::EventType()) {
        ZOVAZIVI_HANDOFF_ACQUIRE(event);
        auto* opened = static_cast<OpenedEvent*>(event);
        if (!opened->source) {
            // A failed open ends the Loader's thread. The window keeps this message and reports
            // frame 0.
            picture_->SetText(QStringLiteral("无法打开文件：") + opened->error);
            emit frameShown(0);
            return true;
        }
        // The window holds its own copy of the shared pointer, so the pair stays open for as long
        // as either side uses it.
        source_ = opened->source;
        const size_t count = source_->Count();
        if (count == 0) {
            picture_->SetText(QStringLiteral("此文件没有帧"));
            UpdateTitle();
            emit frameShown(0);
            return true;
        }
        // QSlider takes an int, so its range is capped at INT32_MAX.
        m_slider->setRange(0, static_cast<int>(std::min<size_t>(count - 1, INT32_MAX)));
        m_slider->setPageStep(static_cast<int>(kPageStep));
        // With a single frame the slider stays disabled, since there is nowhere to move.
        m_slider->setEnabled(count > 1);
        position_ = 0;
        UpdateTitle();
        Request();
        return true;
    }
    if (event->type() == OutputEvent::EventType()) {
        ZOVAZIVI_HANDOFF_ACQUIRE(event);
        auto* found = static_cast<OutputEvent*>(event);
        output_ = found->output;
        outputUsable_ = output_ != nullptr;
        // The button shows for a usable pair. For a pair that exists but cannot be matched to the
        // frames, it shows disabled, with the reason as its tooltip.
        m_btnOutput->setVisible(outputUsable_ || !found->note.isEmpty());
        m_btnOutput->setEnabled(outputUsable_);
        m_btnOutput->setToolTip(
            outputUsable_ ? QString::fromStdString(PlainText(output_->DataPath())) : found->note);
        if (!outputUsable_ && showOutput_) {
            showOutput_ = false;  // the pair has gone or changed: back to the source
            m_btnOutput->setChecked(false);
            UpdateTitle();
            Request();
        } else if (outputUsable_ && toggleWhenFound_ && !showOutput_) {
            ToggleOutput();
        }
        toggleWhenFound_ = false;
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
        // Rows are reused: items are made only for rows that have none, and the row count follows
        // the pair's fields.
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
        // ShowPosition compares against shown_, and `valid` lets the resize timer redraw only once
        // some frame has been shown.
        shown_ = {frame->position, frame->output, true};
        emit frameShown(FrameNumber());
        return true;
    }
    return QWidget::event(event);
}

void CFrameViewer::keyPressEvent(QKeyEvent* event) {
    // Any modifier other than the keypad's passes the key on, so keypad arrows and Home/End count
    // as plain keys.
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
            // With no frames this asks for -1, which ShowPosition ignores because the source has
            // no frames.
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
    // Each resize starts its own timer, so a drag fires several. Each Ask replaces any request
    // still waiting, so only a few reads actually run.
    QTimer::singleShot(kSettleMs, this, [this] {
        if (shown_.valid)
            Request();
    });
}
