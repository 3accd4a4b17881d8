// The report search panels: the contents of the search dialog shown before
// a report with search fields runs. `TppAutoSearchNotebook` lays out one
// panel per search field, grouped on tabs (no tabs for a single group);
// each panel shows "Show all data where the <alias> <operator>" with its
// editors and a "Show all values" box: `TppSimpleSearchPanel` (one value),
// `TppBetweenSearchPanel` (two values) and `TppInListSearchPanel` (a list
// of values). `ApplyAll` checks every value and writes the fields' search
// expressions; a failing panel shows its message and a red circle, and its
// tab a red bullet.
//
// Editors: the archive's lookup combo for the field "Service Code" when a
// report window with a database is registered, a date edit for dates, a
// plain edit otherwise. No command of the program runs a report, so only
// the search dialog (`TppAutoSearchDialog`) shows these panels.
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbfw_component.h"
#include "sbsearchvalue.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QScrollArea;
class QTabWidget;

namespace halvo {

class TORXDatabase;
class TppAutoSearchPanel;
class tsbdblookupCombo;

// One search field of a report.
struct TppAutoSearchField {
    std::string FieldName;
    std::string FieldAlias;
    TppDataType DataType = TppDataType::dtString;
    TppSearchOperatorType SearchOperator = soEqual;
    std::string SearchExpression;
    bool ShowAllValues = false;
    bool Mandatory = false;
    // Set while the notebook that built them lives.
    TppAutoSearchPanel* Panel = nullptr;
    QWidget* ScrollBox = nullptr;
};

// The fields of one tab.
struct TppAutoSearchGroup {
    std::string Description;
    std::int32_t TabOrder = 0;
    std::vector<TppAutoSearchField> Fields;
};

// The report window the panels reach a database through (none in this
// program unless a caller registers one), and the module's text value.
struct TppReportWindow {
    dbfw::Component Components;  // owns the lookup queries made for it
    TORXDatabase* Database = nullptr;
};
TppReportWindow*& ReportWindow();
std::string& ReportText();

// True for the field "Service Code" (letter case aside). With a combo it
// also makes a query, owned by the window, bound to the database
// component's name (not connected to the combo).
bool IsReportLookupField(tsbdblookupCombo* combo, TppReportWindow* window, TORXDatabase* database,
                         const std::string& tableName, const std::string& fieldName);

// The base of the panels. Positions are in pixels from the panel's
// top-left corner.
class TppAutoSearchPanel : public QFrame {
    Q_OBJECT

public:
    explicit TppAutoSearchPanel(QWidget* owner);

    TppAutoSearchField* Field = nullptr;
    QCheckBox* ShowAllValues = nullptr;
    QLabel* FirstLabel = nullptr;
    QLabel* FieldLabel = nullptr;
    QLabel* OperatorLabel = nullptr;
    QLabel* ErrorCircle = nullptr;
    QLabel* ErrorLabel = nullptr;
    QLabel* MandatoryCircle = nullptr;
    // Whether the panel is the first of its scroll box, and on a tab
    // (set before CreateControls).
    bool FirstInBox = true;
    bool OnTab = false;
    bool LastOnTab = true;

    virtual void DisableControls();
    virtual void EnableControls();
    virtual bool ContainsEditorPoint(int x, int y) const;
    virtual void ShowAllClicked();
    virtual int PanelHeight() const { return height(); }
    virtual int PanelWidth() const { return width(); }
    virtual void CreateControls();
    virtual void UpdateEnabledState();
    virtual void SetTabOrders();
    virtual bool ApplyValues() = 0;

    // The value check of one editor: the message and the circle shown or
    // hidden; true when it passes.
    bool CheckValue(QWidget* editor);
    static QString EditorText(const QWidget* editor);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool ShowAllChecked() const;
    // The editor the field takes.
    QWidget* MakeEditor();
    void PutCircle(QLabel* circle, const QWidget* beside, int gap);
};

class TppSimpleSearchPanel : public TppAutoSearchPanel {
    Q_OBJECT

public:
    using TppAutoSearchPanel::TppAutoSearchPanel;
    QWidget* Editor = nullptr;

    void SetFocus();
    bool ContainsEditorPoint(int x, int y) const override;
    void ShowAllClicked() override;
    void DisableControls() override;
    void EnableControls() override;
    int PanelWidth() const override;
    void CreateControls() override;
    bool ApplyValues() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class TppBetweenSearchPanel : public TppSimpleSearchPanel {
    Q_OBJECT

public:
    using TppSimpleSearchPanel::TppSimpleSearchPanel;
    QLabel* AndLabel = nullptr;
    QWidget* Editor2 = nullptr;
    QLabel* MandatoryCircle2 = nullptr;

    void CreateControls() override;
    bool ContainsEditorPoint(int x, int y) const override;
    void DisableControls() override;
    void EnableControls() override;
    int PanelWidth() const override;
    bool ApplyValues() override;
};

class TppInListSearchPanel : public TppSimpleSearchPanel {
    Q_OBJECT

public:
    using TppSimpleSearchPanel::TppSimpleSearchPanel;
    QListWidget* ValueList = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* RemoveButton = nullptr;

    void CreateControls() override;
    bool ContainsEditorPoint(int x, int y) const override;
    void DisableControls() override;
    void EnableControls() override;
    int PanelWidth() const override;
    bool ApplyValues() override;
    void AddClicked();
    void RemoveClicked();
};

class TppAutoSearchNotebook {
public:
    // The dialog owns the controls; the groups must outlive the notebook.
    TppAutoSearchNotebook(QWidget* dialog, std::vector<TppAutoSearchGroup>& groups);
    ~TppAutoSearchNotebook();
    TppAutoSearchNotebook(const TppAutoSearchNotebook&) = delete;
    TppAutoSearchNotebook& operator=(const TppAutoSearchNotebook&) = delete;

    bool AllowMoveTabs = false;
    std::function<void(TppAutoSearchField&, TppAutoSearchPanel&)> OnPanelCreated;

    void CreatePanels();
    void FocusFirstPanel();
    bool ApplyAll();
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Mandatory() const { return mandatory_; }
    QTabWidget* PageControl() const { return pageControl_; }
    QScrollArea* ScrollBox() const { return scrollBox_; }
    QMenu* PopupMenu() const { return popupMenu_; }
    // The groups in tab order.
    const std::vector<TppAutoSearchGroup*>& Groups() const { return ordered_; }
    // The popup's items enabled for the active tab.
    void UpdateMenu();
    // Swaps the active tab with its left (-1) or right (1) neighbour.
    void MoveTab(int direction);

private:
    QScrollArea* MakeScrollBox(QWidget* parent);

    QWidget* dialog_;
    std::vector<TppAutoSearchGroup>& groups_;
    std::vector<TppAutoSearchGroup*> ordered_;
    QTabWidget* pageControl_ = nullptr;
    QScrollArea* scrollBox_ = nullptr;
    QMenu* popupMenu_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool mandatory_ = false;
};

// The search dialog: the notebook built once, OK closing only when every
// value applies.
class TppAutoSearchDialog : public QDialog {
    Q_OBJECT

public:
    TppAutoSearchDialog(std::vector<TppAutoSearchGroup>& groups, bool moveTabs, QWidget* owner = nullptr);
    ~TppAutoSearchDialog() override;
    TppAutoSearchNotebook& Notebook() { return *notebook_; }
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* body_ = nullptr;
    std::unique_ptr<TppAutoSearchNotebook> notebook_;
};

}  // namespace halvo
