// The table of the file list. Two things set it apart from a plain table:
// the path columns at the end share whatever width the columns before them
// leave (never less than a minimum each), so that the columns fit the list
// whenever the window is wide enough; and moving through the rows, by key or
// by the batch showing the row under way, scrolls only up and down, so that
// the sequence, size and status columns never slide out of view.
#pragma once

#include <QTableWidget>

class SourceListView : public QTableWidget {
    Q_OBJECT

  public:
    explicit SourceListView(QWidget* parent = nullptr);

    // The columns from `first` to the last share the width left by those
    // before it, each at least `minimumWidth` pixels; they follow the list's
    // width from now on and cannot be dragged. Call again after a header
    // state has been restored.
    void SharePathColumns(int first, int minimumWidth);

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void FitPathColumns();

    int firstPathColumn_ = -1;
    int minimumPathWidth_ = 0;
    bool fitting_ = false;  // the widths set here, not by a person
};
