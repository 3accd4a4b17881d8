// `TsbPermissionGridView`, the permission grid's view: a tsbdbgrid whose
// leading columns (the task and the action) stay in place while the group
// columns scroll sideways beneath them.
//
// The fixed columns are a second table view laid over the grid's left edge,
// sharing the grid's model, selection and delegate; it shows only the fixed
// columns, takes their widths and the row height from the grid and follows
// its vertical scrolling both ways. A click on a fixed cell makes it the
// grid's current cell (the dataset follows as for any cell). The fixed view
// never edits and takes no focus. Moving to a group column scrolls the grid
// so the cell is not left under the fixed columns; moving to a fixed column
// scrolls only vertically.
#pragma once

#include <QTableView>

#include "sbdbgrid.h"

namespace halvo {

class TsbPermissionGridView : public tsbdbgrid {
    Q_OBJECT

public:
    explicit TsbPermissionGridView(int fixedColumns, QWidget* parent = nullptr);
    ~TsbPermissionGridView() override;

    int FixedColumns() const { return fixedColumns_; }
    // The view over the fixed columns, and their width in pixels.
    QTableView* FixedView() const { return fixedView_; }
    int FixedWidth() const;

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    void updateGeometries() override;

private:
    // Shows the fixed columns in the fixed view (and hides the rest) with
    // the grid's widths; called whenever the grid's columns are rebuilt.
    void ShowFixedColumns();
    void PlaceFixedView();

    int fixedColumns_;
    QTableView* fixedView_;
};

}  // namespace halvo
