// `tsbdbgrid`, the archive's data-aware grid: a table view over the dataset
// of a data source.
//
// Columns come from the dataset's fields in order, or from the caller's
// list (field, width in characters, title, read-only). The grid shows every
// record: it reads them when the dataset opens or changes (after a post, a
// delete, a refresh) and keeps each row's bookmark; the dataset's moves
// select the row of its record, and choosing a row moves the dataset there
// (GotoBookmark). An engine dataset with more records than the window
// threshold is shown through a window instead: the row count is the record
// count, and only the blocks of rows on screen (100 rows each, at most 32
// kept) are read, each positioned by sequence number (SetRecNo), never by
// walking the table. Rows have one fixed height. Text cells edit in place, Boolean cells are check boxes;
// an edit is written through the dataset (Edit, the field, Post), so the
// dataset's events and checks apply; a failed post is cancelled and its
// error goes to the application's exception handler.
//
// Options: whole-row selection, read-only. OnDblClick is called after a
// double click on a row (the dataset already on its record).
//
// Titles: OnCalcTitleAttributes may make a column's title bold and
// OnCalcTitleImage pick its image from TitleImages (-1: none). Grouping:
// with a group field, a black line is drawn under every row whose value in
// that column differs from the next row's.
//
// Ownership: the grid owns its model and link; the data source belongs to
// the caller and must outlive the grid or be cleared first.
#pragma once

#include <QIcon>
#include <QList>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvo {

namespace dbfw {
class DataSource;
}

struct TsbGridColumn {
    std::string FieldName;
    std::int32_t Width = 0;  // characters; 0: the field's display width
    std::string Title;       // empty: the field's display label
    bool ReadOnly = false;
};

class tsbdbgrid : public QTableView {
    Q_OBJECT

public:
    explicit tsbdbgrid(QWidget* parent = nullptr);
    ~tsbdbgrid() override;

    dbfw::DataSource* DataSource() const;
    void SetDataSource(dbfw::DataSource* source);

    // Empty: every field of the dataset. A column whose field the dataset
    // lacks is left out of the view (it stays in the list).
    const std::vector<TsbGridColumn>& Columns() const { return columns_; }
    void SetColumns(std::vector<TsbGridColumn> columns);

    bool RowSelect() const { return rowSelect_; }
    void SetRowSelect(bool value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);

    std::function<void(tsbdbgrid& sender)> OnDblClick;
    // Per column (by field name): whether its title is bold, and the index
    // of its title image.
    std::function<bool(const std::string& fieldName)> OnCalcTitleAttributes;
    std::function<int(const std::string& fieldName)> OnCalcTitleImage;
    QList<QIcon> TitleImages;

    // The column whose value changes draw the group lines (empty: none).
    const std::string& GroupFieldName() const { return groupFieldName_; }
    void SetGroupFieldName(const std::string& name);
    // Whether a group line is drawn under the row.
    bool GroupLineBelow(int row) const;
    // The title image index of a column (-1: none) and whether its title is
    // bold, as the hooks answer them.
    int TitleImage(int column) const;
    bool TitleBold(int column) const;
    // The field name of a shown column (empty when out of range).
    std::string ColumnFieldName(int column) const;
    // Repaints the titles after the hooks' answers changed.
    void RefreshTitles();

    // The row shown for the dataset's current record (-1: none).
    int CurrentRow() const;

    // Above this many records an engine dataset is shown through a window
    // (a new grid takes the process's default, 1,000 unless changed).
    int WindowThreshold() const { return windowThreshold_; }
    void SetWindowThreshold(int records);
    static int DefaultWindowThreshold();
    static void SetDefaultWindowThreshold(int records);
    // Whether the rows shown now come through a window, and how many of its
    // blocks have been read and are kept.
    bool Windowed() const;
    int WindowBlocks() const;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    class Model;
    class Link;
    friend class Model;
    friend class Link;

    void ApplyColumnWidths();

    std::vector<TsbGridColumn> columns_;
    std::unique_ptr<Model> model_;
    std::unique_ptr<Link> link_;
    std::string groupFieldName_;
    bool rowSelect_ = false;
    bool readOnly_ = false;
    int windowThreshold_ = DefaultWindowThreshold();
};

}  // namespace halvo
