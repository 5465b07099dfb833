// The frame viewer: a window of its own for one source of the file list, its
// frames one at a time with their values beside them, and, when the row's
// output pair is in the output folder, the converted image of the same frame
// at the press of a key. It only reads: it works during a batch as well.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAbstractItemView;
class QLabel;
class QPushButton;
class QSlider;
class QTableWidget;
class PairFrames;

// The files of one row: its source, and the folder its output pair goes to
// (empty when none is chosen).
struct ViewerFiles {
    std::wstring source;
    std::wstring outputFolder;
};

// A double-click or Space on a row of `list` opens a viewer for the files
// `filesOf(row)` names (nothing when its source is empty). Return is left
// alone: it starts a batch in the dialog, so `activated`, which Qt also sends
// for Return, opens nothing. Ctrl+Space still selects rows.
void OpenViewersFrom(QAbstractItemView* list, std::function<ViewerFiles(int row)> filesOf);

class CFrameViewer : public QWidget {
    Q_OBJECT

  public:
    // A top-level window over `parent`; it deletes itself when closed.
    CFrameViewer(const ViewerFiles& files, QWidget* parent);
    ~CFrameViewer() override;  // stops and joins the reading thread

    // What is shown, for tests and the benchmark.
    bool Opened() const { return source_ != nullptr; }
    size_t FrameCount() const;
    // The frame number of the frame shown (or being read), and whether its
    // picture is on screen.
    int64_t FrameNumber() const;
    bool PictureShown() const {
        return shown_.valid && shown_.position == position_ && shown_.output == showOutput_;
    }
    bool ShowingOutput() const { return showOutput_; }
    bool OutputAvailable() const { return outputUsable_; }

    // Moves to the frame at `position` (0 to FrameCount() - 1), clamped.
    void ShowPosition(int64_t position);
    // Switches between the source's frame and the output's image of it; with
    // no pair known yet, looks at the output folder again and switches once
    // the pair is there.
    void ToggleOutput();

    QSlider* m_slider;
    QPushButton* m_btnOutput;
    QTableWidget* m_values;

  signals:
    // A picture (or the reason there is none) has been put on screen.
    void frameShown(qint64 number);

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    class Loader;
    class PictureView;
    struct Shown {
        size_t position = SIZE_MAX;
        bool output = false;
        bool valid = false;
    };

    void Request();
    void UpdateTitle();

    ViewerFiles files_;
    std::unique_ptr<Loader> loader_;
    std::shared_ptr<const PairFrames> source_;
    std::shared_ptr<const PairFrames> output_;
    bool outputUsable_ = false;
    bool toggleWhenFound_ = false;  // T was pressed before the pair was there
    bool showOutput_ = false;
    size_t position_ = 0;
    Shown shown_;
    PictureView* picture_;
    QLabel* m_frameLabel;
};
