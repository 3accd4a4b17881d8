// The permission grid's view with its fixed leading columns.
#include "sbpermissiongridview.h"

#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>

namespace halvo {

// Keeps the grid's leading columns in view by laying a second table over its left edge, fed by the
// same model, selection and delegate. Widths and position are taken from the grid again when the
// model is reset, a fixed column is resized or the geometry is updated, and the two vertical
// scroll bars drive each other. scrollTo then keeps a group cell from ending up beneath the
// overlay.
TsbPermissionGridView::TsbPermissionGridView(int fixedColumns, QWidget* parent)
    : tsbdbgrid(parent), fixedColumns_(std::max(0, fixedColumns)), fixedView_(new QTableView(this)) {
    fixedView_->setObjectName(QStringLiteral("FixedColumns"));
    fixedView_->setModel(model());
    fixedView_->setSelectionModel(selectionModel());
    // The fixed cells never edit, so sharing the grid's delegate (which
    // draws the group lines) opens no second editor.
    fixedView_->setItemDelegate(itemDelegate());
    fixedView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fixedView_->setSelectionMode(selectionMode());
    fixedView_->setSelectionBehavior(selectionBehavior());
    fixedView_->setFocusPolicy(Qt::NoFocus);
    // Right clicks fall through to the grid and its actions.
    fixedView_->setContextMenuPolicy(Qt::NoContextMenu);
    fixedView_->verticalHeader()->hide();
    fixedView_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    fixedView_->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    fixedView_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    fixedView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fixedView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fixedView_->setVerticalScrollMode(verticalScrollMode());
    fixedView_->setFrameShape(QFrame::NoFrame);
    // Sideways by pixels, so a group column can stop right at the fixed
    // columns' edge.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    connect(model(), &QAbstractItemModel::modelReset, this, &TsbPermissionGridView::ShowFixedColumns);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        // A group column's width does not concern the overlay; a fixed column's changes both that
        // column and the overlay's total width.
        if (column >= fixedColumns_) return;
        fixedView_->setColumnWidth(column, width);
        PlaceFixedView();
    });
    // The two connections form a ring that stops by itself, as a scroll bar emits valueChanged
    // only when its value really changes.
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, fixedView_->verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(fixedView_->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    ShowFixedColumns();
}

TsbPermissionGridView::~TsbPermissionGridView() {
    // Gone before the grid gives up its model and selection.
    delete fixedView_;
}

int TsbPermissionGridView::FixedWidth() const {
    int width = 0;
    // If the model has fewer columns than fixedColumns_, only the existing ones are summed; a
    // model without columns gives 0.
    const int columns = std::min(fixedColumns_, model()->columnCount());
    for (int column = 0; column < columns; ++column) width += columnWidth(column);
    return width;
}

void TsbPermissionGridView::ShowFixedColumns() {
    const int columns = model()->columnCount();
    for (int column = 0; column < columns; ++column) {
        fixedView_->setColumnHidden(column, column >= fixedColumns_);
        if (column < fixedColumns_) fixedView_->setColumnWidth(column, columnWidth(column));
    }
    fixedView_->setVisible(fixedColumns_ > 0 && columns > 0);
    PlaceFixedView();
}

void TsbPermissionGridView::PlaceFixedView() {
    fixedView_->setGeometry(verticalHeader()->width() + frameWidth(), frameWidth(), FixedWidth(),
                            viewport()->height() + horizontalHeader()->height());
    fixedView_->verticalScrollBar()->setValue(verticalScrollBar()->value());
}

void TsbPermissionGridView::updateGeometries() {
    tsbdbgrid::updateGeometries();
    PlaceFixedView();
}

void TsbPermissionGridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const int sideways = horizontalScrollBar()->value();
    tsbdbgrid::scrollTo(index, hint);
    if (!index.isValid()) return;
    if (index.column() < fixedColumns_) {
        // The base class may have scrolled sideways to reach a column that is in view anyway, so
        // the old position is put back.
        horizontalScrollBar()->setValue(sideways);
        return;
    }
    const int left = visualRect(index).left();
    // A cell whose left edge lies under the overlay is moved to the overlay's right edge. With a
    // fixed width of 200, a scroll value of 300 and the cell at 150, the bar goes to 300 + 150 -
    // 200 = 250 and the cell to 200.
    if (left < FixedWidth()) horizontalScrollBar()->setValue(horizontalScrollBar()->value() + left - FixedWidth());
}

}  // namespace halvo
