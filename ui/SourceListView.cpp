#include "ui/SourceListView.h"

#include <QHeaderView>
#include <QScrollBar>
#include <algorithm>

SourceListView::SourceListView(QWidget* parent) : QTableWidget(parent) {
    // A person widening the sequence, size or status column takes the room
    // from the path columns.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        if (!fitting_ && column < firstPathColumn_) {
            FitPathColumns();
        }
    });
}

void SourceListView::SharePathColumns(int first, int minimumWidth) {
    firstPathColumn_ = first;
    minimumPathWidth_ = minimumWidth;
    QHeaderView* header = horizontalHeader();
    header->setStretchLastSection(false);
    for (int column = 0; column < columnCount(); ++column) {
        header->setSectionResizeMode(
            column, column < first ? QHeaderView::Interactive : QHeaderView::Fixed);
    }
    FitPathColumns();
}

void SourceListView::FitPathColumns() {
    const int columns = columnCount();
    if (firstPathColumn_ < 0 || firstPathColumn_ >= columns) {
        return;
    }
    int fixed = 0;
    for (int column = 0; column < firstPathColumn_; ++column) {
        fixed += columnWidth(column);
    }
    const int paths = columns - firstPathColumn_;
    const int room = viewport()->width() - fixed;
    const int each = std::max(minimumPathWidth_, room / paths);
    fitting_ = true;
    for (int column = firstPathColumn_; column < columns - 1; ++column) {
        setColumnWidth(column, each);
    }
    // The last one takes what the division left over, so that they fill the
    // list exactly and there is nothing to scroll sideways.
    setColumnWidth(columns - 1, std::max(minimumPathWidth_, room - each * (paths - 1)));
    fitting_ = false;
}

void SourceListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    QScrollBar* sideways = horizontalScrollBar();
    const int kept = sideways->value();
    QTableWidget::scrollTo(index, hint);
    sideways->setValue(kept);
}

void SourceListView::resizeEvent(QResizeEvent* event) {
    QTableWidget::resizeEvent(event);
    FitPathColumns();
}
