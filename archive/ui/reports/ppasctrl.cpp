// The report search panels.
#include "ppasctrl.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "orxcomps_database.h"
#include "qttext.h"
#include "sbdatetimeedit.h"
#include "sbdblookupcombo.h"
#include "sbquery.h"

namespace halvo {

namespace {

// Builds the search dialog of a report and writes the user's entries back into the search fields.
// The notebook makes one panel per field, choosing the class by the field's operator, and puts the
// panels of a group on one scroll box or tab. Each class runs its base's CreateControls first,
// then moves or adds controls. OK runs ApplyValues on the panels, which check, show their own
// error and store into the field. Panels and the tab order point into the group and field vectors,
// so these must not grow or shrink while the notebook exists.
constexpr int kPanelHeight = 73;
constexpr int kListPanelHeight = 183;
constexpr int kEditorWidth = 273;
constexpr int kBetweenEditorWidth = 150;
constexpr int kLabelsEnd = 320;
constexpr int kLabelTop = 29;
constexpr int kEditorTop = 26;

// Typed text as engine text; a character 1252 cannot hold becomes "?".
std::string Stored(const QString& text) { return QStringToText(text).value_or(text.toLatin1().toStdString()); }

// The first pixel beyond the widget, one more than QRect::right(): x 8 and width 100 give 108.
// Bottom counts the same way.
int Right(const QWidget* w) { return w->x() + w->width(); }
int Bottom(const QWidget* w) { return w->y() + w->height(); }

QLabel* Circle(QWidget* parent, Qt::GlobalColor color, const char* name) {
    QPixmap pixmap(5, 7);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(color));
    painter.drawEllipse(0, 1, 5, 5);
    painter.end();
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setPixmap(pixmap);
    label->setGeometry(0, 0, 5, 7);
    // An explicitly hidden child stays hidden when its panel is shown, so a circle appears only
    // when a check or a mandatory field asks for it.
    label->hide();
    return label;
}

// The 5 by 5 red bullet of a tab with a failing value.
QIcon ErrorBullet() {
    QPixmap pixmap(5, 5);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Qt::red));
    painter.drawEllipse(0, 0, 5, 5);
    painter.end();
    // Makes the white pixels transparent. This relies on drawing without antialiasing, which
    // leaves no shades between red and white.
    QBitmap mask = pixmap.createMaskFromColor(Qt::white);
    pixmap.setMask(mask);
    return QIcon(pixmap);
}

QLabel* Label(QWidget* parent, const QString& text, const char* name, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // The label must have its final size here, because callers place the next control from its
    // right edge.
    label->adjustSize();
    label->move(x, y);
    return label;
}

void SetEditorText(QWidget* editor, const std::string& text) {
    if (auto* combo = qobject_cast<tsbdblookupCombo*>(editor))
        combo->SetText(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(editor))
        edit->setText(TextToQString(text));
}

std::vector<std::string> SplitCommas(const std::string& text) {
    // The result has at least one part: "" gives one empty part, "10,20" gives two, "10," gives
    // "10" and an empty one. The between panel relies on this when it reads the first part without
    // a test.
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == ',') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

}  // namespace

TppReportWindow*& ReportWindow() {
    // Returned as a reference to the pointer, so a caller sets the window by assigning to the
    // result. It is null until then, and MakeEditor falls back to an editor without lookup.
    static TppReportWindow* window = nullptr;
    return window;
}

std::string& ReportText() {
    static std::string text;
    return text;
}

bool IsReportLookupField(tsbdblookupCombo* combo, TppReportWindow* window, TORXDatabase* database,
                         const std::string&, const std::string& fieldName) {
    // With a null combo the call is a plain question about the field name and creates nothing;
    // MakeEditor asks this way before it decides which editor to make.
    if (!IsReportLookupFieldName(fieldName)) return false;
    if (combo != nullptr && window != nullptr) {
        auto* query = new tSBquery(&window->Components);
        query->SetDatabaseName(database != nullptr ? database->Name() : std::string());
    }
    return true;
}

// --- the base panel ---

TppAutoSearchPanel::TppAutoSearchPanel(QWidget* owner) : QFrame(owner) { setFrameShape(QFrame::Box); }

void TppAutoSearchPanel::CreateControls() {
    // Field, FirstInBox and OnTab must be set before this runs; CreatePanels does so, since the
    // texts and the frame depend on them.
    const QString alias = TextToQString(Field->FieldAlias);
    ShowAllValues = new QCheckBox(QStringLiteral("Show all values of the %1 field.").arg(alias), this);
    ShowAllValues->setObjectName(QStringLiteral("ShowAllValues"));
    ShowAllValues->setGeometry(8, 5, 2 * width(), ShowAllValues->sizeHint().height());
    ShowAllValues->setVisible(!Field->Mandatory);
    ShowAllValues->setChecked(Field->ShowAllValues);
    // Connected to clicked, which setChecked in code does not emit. Typing can therefore tick or
    // clear the box without disabling the editor, and mousePressEvent has to call ShowAllClicked
    // itself.
    connect(ShowAllValues, &QCheckBox::clicked, this, [this] { ShowAllClicked(); });
    FirstLabel = Label(this, FirstInBox ? QStringLiteral("Show all data where the") : QStringLiteral("and the"),
                       "FirstLabel", 8, kLabelTop);
    FieldLabel = Label(this, alias, "FieldLabel", Right(FirstLabel) + 5, kLabelTop);
    QPalette blue = FieldLabel->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    FieldLabel->setPalette(blue);
    OperatorLabel = Label(this, QString::fromLatin1(SearchOperatorLabel(Field->SearchOperator)), "OperatorLabel",
                          Right(FieldLabel) + 5, kLabelTop);
    ErrorCircle = Circle(this, Qt::red, "ErrorCircle");
    ErrorLabel = Label(this, QString(), "ErrorLabel", 0, 0);
    QPalette red = ErrorLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    ErrorLabel->setPalette(red);
    ErrorLabel->hide();
    MandatoryCircle = Circle(this, Qt::black, "MandatoryCircle");
    setFrameShape(OnTab ? QFrame::NoFrame : QFrame::Box);
}

bool TppAutoSearchPanel::ShowAllChecked() const {
    // A mandatory field hides the box, and a hidden box counts as not ticked even if the field
    // came with ShowAllValues set. isHidden is used because isVisible would also be false while
    // the panel itself is not yet shown, and CreatePanels asks at that stage.
    return ShowAllValues != nullptr && !ShowAllValues->isHidden() && ShowAllValues->isChecked();
}

void TppAutoSearchPanel::DisableControls() {
    for (QWidget* w : {static_cast<QWidget*>(FirstLabel), static_cast<QWidget*>(FieldLabel),
                       static_cast<QWidget*>(OperatorLabel)})
        w->setEnabled(false);
}

void TppAutoSearchPanel::EnableControls() {
    for (QWidget* w : {static_cast<QWidget*>(FirstLabel), static_cast<QWidget*>(FieldLabel),
                       static_cast<QWidget*>(OperatorLabel)})
        w->setEnabled(true);
}

bool TppAutoSearchPanel::ContainsEditorPoint(int, int) const { return false; }

void TppAutoSearchPanel::ShowAllClicked() { UpdateEnabledState(); }

void TppAutoSearchPanel::UpdateEnabledState() {
    if (ShowAllChecked())
        DisableControls();
    else
        EnableControls();
}

void TppAutoSearchPanel::SetTabOrders() {
    QWidget* last = nullptr;
    // Looks for the last child that can take the focus, in order of creation. The check box is
    // created first and would be reached first by Tab; it is placed after that child instead.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w != ShowAllValues && w->focusPolicy() != Qt::NoFocus) last = w;
    if (last != nullptr) QWidget::setTabOrder(last, ShowAllValues);
}

void TppAutoSearchPanel::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // A disabled editor ignores the press and Qt passes it on to the panel. A click on a greyed
    // editor thus clears "Show all values" and makes the editor usable in one step.
    if (ShowAllChecked() && ContainsEditorPoint(p.x(), p.y())) {
        ShowAllValues->setChecked(false);
        ShowAllClicked();
    }
    QFrame::mousePressEvent(event);
}

QString TppAutoSearchPanel::EditorText(const QWidget* editor) {
    if (const auto* combo = qobject_cast<const tsbdblookupCombo*>(editor)) return TextToQString(combo->Text());
    if (const auto* edit = qobject_cast<const QLineEdit*>(editor)) return edit->text();
    return {};
}

void TppAutoSearchPanel::PutCircle(QLabel* circle, const QWidget* beside, int gap) {
    circle->move(Right(beside) + gap, beside->y());
}

bool TppAutoSearchPanel::CheckValue(QWidget* editor) {
    const std::string message = CheckSearchValue(Field->DataType, Field->Mandatory, EditorText(editor));
    // An empty message means the value is accepted, and an error left from an earlier attempt is
    // cleared.
    if (message.empty()) {
        ErrorLabel->hide();
        ErrorCircle->hide();
        return true;
    }
    ErrorLabel->setText(TextToQString(message));
    // The label was sized for its former text, so it must be fitted again or the message would be
    // cut off. Its position is the business of the derived panels.
    ErrorLabel->adjustSize();
    ErrorLabel->show();
    PutCircle(ErrorCircle, editor, 3);
    ErrorCircle->show();
    return false;
}

QWidget* TppAutoSearchPanel::MakeEditor() {
    TppReportWindow* window = ReportWindow();
    QWidget* editor = nullptr;
    // Without a report window and its database the lookup has nothing to
    // read: the plain edit stands in.
    if (window != nullptr && window->Database != nullptr &&
        IsReportLookupField(nullptr, window, window->Database, "", Field->FieldName)) {
        auto* combo = new tsbdblookupCombo(this);
        IsReportLookupField(combo, window, window->Database, "", Field->FieldName);
        editor = combo;
    } else if (Field->DataType == TppDataType::dtDate) {
        // A date field that gets a lookup does not come here: the lookup is tested first.
        editor = new TsbDateEdit(this);
    } else {
        editor = new QLineEdit(this);
    }
    return editor;
}

// --- one value ---

void TppSimpleSearchPanel::CreateControls() {
    TppAutoSearchPanel::CreateControls();
    Editor = MakeEditor();
    Editor->setObjectName(QStringLiteral("Editor"));
    // Text with a comma holds several values, such as "10,20", and is not put into a single
    // editor. The between and list panels split it themselves after this code has run.
    if (Field->SearchExpression.find(',') == std::string::npos) SetEditorText(Editor, Field->SearchExpression);
    const bool blank = Field->SearchOperator == soBlank || Field->SearchOperator == soNotBlank;
    // The blank operators need no value: the full stop ends the sentence after the operator and
    // the editor is hidden further down.
    if (blank) {
        OperatorLabel->setText(OperatorLabel->text() + QLatin1Char('.'));
        OperatorLabel->adjustSize();
    }
    if (SearchPanelKind(Field->SearchOperator) != TSearchPanelKind::InList) {
        // The labels end at the same place on every panel.
        OperatorLabel->move(kLabelsEnd - OperatorLabel->width(), kLabelTop);
        // Placed from right to left, so the operator label needs its final text and place first.
        // With widths of 60, 50 and 120 the operator starts at 260, the field at 260 - 5 - 50 =
        // 205 and the first label at 205 - 5 - 120 = 80.
        FieldLabel->move(OperatorLabel->x() - 5 - FieldLabel->width(), kLabelTop);
        FirstLabel->move(FieldLabel->x() - 5 - FirstLabel->width(), kLabelTop);
    }
    Editor->setGeometry(Right(OperatorLabel) + 5, kEditorTop, kEditorWidth, Editor->sizeHint().height());
    Editor->installEventFilter(this);
    ErrorLabel->move(Editor->x() + 4, 8);
    ShowAllValues->setGeometry(Editor->x(), Bottom(Editor) + 5, 2 * Editor->width(), ShowAllValues->height());
    if (blank) Editor->hide();
    PutCircle(MandatoryCircle, Editor, 3);
    MandatoryCircle->setVisible(Field->Mandatory);
    resize(Right(Editor) + 5, kPanelHeight);
}

bool TppSimpleSearchPanel::eventFilter(QObject* watched, QEvent* event) {
    // At key release the editor already holds the new text, so the box follows it: ticked when
    // empty, cleared otherwise. Tab is left out because the release of a Tab that moved the focus
    // here is not typing. For a mandatory field the box is hidden and stays as it is.
    if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() != Qt::Key_Tab &&
        !ShowAllValues->isHidden() && watched == Editor)
        ShowAllValues->setChecked(EditorText(Editor).isEmpty());
    return TppAutoSearchPanel::eventFilter(watched, event);
}

void TppSimpleSearchPanel::SetFocus() {
    // A hidden editor (blank operators) or a disabled one (all values shown) cannot take the
    // focus, so the check box gets it.
    if (Editor != nullptr && !Editor->isHidden() && Editor->isEnabled())
        Editor->setFocus();
    else if (ShowAllValues != nullptr)
        ShowAllValues->setFocus();
}

bool TppSimpleSearchPanel::ContainsEditorPoint(int x, int y) const {
    return Editor != nullptr && Editor->geometry().contains(x, y);
}

void TppSimpleSearchPanel::ShowAllClicked() {
    // The base call enables or disables the editor, and the test below depends on that. Selecting
    // the whole text lets the next key replace the old value.
    TppAutoSearchPanel::ShowAllClicked();
    if (Editor->isEnabled() && !Editor->isHidden()) {
        Editor->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(Editor)) edit->selectAll();
    }
}

void TppSimpleSearchPanel::DisableControls() {
    TppAutoSearchPanel::DisableControls();
    Editor->setEnabled(false);
}

void TppSimpleSearchPanel::EnableControls() {
    TppAutoSearchPanel::EnableControls();
    Editor->setEnabled(true);
}

int TppSimpleSearchPanel::PanelWidth() const {
    // With a hidden editor only the labels count: 320 + 20 = 340, against 325 + 273 + 20 = 618
    // with the editor.
    return (Editor->isHidden() ? Right(OperatorLabel) : Right(Editor)) + 20;
}

bool TppSimpleSearchPanel::ApplyValues() {
    // With "Show all values" ticked the text is not checked, but it is still stored, so it is
    // there again when the panel is next built. A refused value leaves the field unchanged.
    if (!ShowAllChecked() && !CheckValue(Editor)) return false;
    Field->SearchExpression = Stored(EditorText(Editor));
    Field->ShowAllValues = ShowAllChecked();
    return true;
}

// --- two values ---

void TppBetweenSearchPanel::CreateControls() {
    TppSimpleSearchPanel::CreateControls();
    // The first editor shrinks before anything is placed to its right: it now runs from 325 to
    // 475, and the "and" label starts at 485.
    Editor->resize(kBetweenEditorWidth, Editor->height());
    AndLabel = Label(this, QStringLiteral("and"), "AndLabel", Right(Editor) + 10, kLabelTop);
    Editor2 = MakeEditor();
    Editor2->setObjectName(QStringLiteral("Editor2"));
    Editor2->setGeometry(Right(AndLabel) + 10, kEditorTop, kBetweenEditorWidth, Editor->height());
    Editor2->installEventFilter(this);
    ErrorLabel->move(Editor->x() + 4, 8);
    const std::vector<std::string> parts = SplitCommas(Field->SearchExpression);
    SetEditorText(Editor, parts[0]);
    // A single stored value fills the first editor and leaves the second empty.
    SetEditorText(Editor2, parts.size() > 1 ? parts[1] : std::string());
    PutCircle(MandatoryCircle, Editor, 3);
    MandatoryCircle2 = Circle(this, Qt::black, "MandatoryCircle2");
    PutCircle(MandatoryCircle2, Editor2, 3);
    MandatoryCircle2->setVisible(Field->Mandatory);
    PutCircle(ErrorCircle, Editor2, 5);
    ShowAllValues->setGeometry(Editor->x(), Bottom(Editor) + 5, 2 * Editor->width(), ShowAllValues->height());
    resize(Right(Editor2) + 5, kPanelHeight);
}

bool TppBetweenSearchPanel::ContainsEditorPoint(int x, int y) const {
    return TppSimpleSearchPanel::ContainsEditorPoint(x, y) || Editor2->geometry().contains(x, y);
}

void TppBetweenSearchPanel::DisableControls() {
    // Needs the controls made in CreateControls, so UpdateEnabledState may run only after it;
    // CreatePanels keeps that order.
    TppSimpleSearchPanel::DisableControls();
    AndLabel->setEnabled(false);
    Editor2->setEnabled(false);
}

void TppBetweenSearchPanel::EnableControls() {
    TppSimpleSearchPanel::EnableControls();
    AndLabel->setEnabled(true);
    Editor2->setEnabled(true);
}

int TppBetweenSearchPanel::PanelWidth() const { return Right(Editor2) + 20; }

bool TppBetweenSearchPanel::ApplyValues() {
    Field->ShowAllValues = ShowAllChecked();
    // The stored range is left alone when all values are shown, unlike the simple panel, which
    // stores its text in that case too. ShowAllValues is written before the checks, so it changes
    // even when a value is then refused.
    if (Field->ShowAllValues) return true;
    for (QWidget* editor : {Editor, Editor2}) {
        if (!CheckValue(editor)) {
            // The message moves above the editor that failed, while the circle, which CheckValue
            // put beside that editor, goes back to its place after the second one.
            ErrorLabel->move(editor->x() + 4, ErrorLabel->y());
            PutCircle(ErrorCircle, Editor2, 5);
            return false;
        }
    }
    const QString first = EditorText(Editor);
    const QString second = EditorText(Editor2);
    // A range needs both ends: "10" and "20" store "10,20", but "10" and an empty second editor
    // store an empty expression.
    Field->SearchExpression = !first.isEmpty() && !second.isEmpty()
                                  ? Stored(first) + "," + Stored(second)
                                  : std::string();
    return true;
}

// --- a list of values ---

void TppInListSearchPanel::CreateControls() {
    TppSimpleSearchPanel::CreateControls();
    Editor->setGeometry(FirstLabel->x(), 53, 200, Editor->height());
    // The base code put an expression without a comma, such as "5", into the editor. Here it
    // belongs in the list, so the editor starts empty.
    SetEditorText(Editor, "");
    ErrorLabel->move(Editor->x(), Bottom(Editor) + 4);
    OperatorLabel->setText(OperatorLabel->text() + QLatin1Char(':'));
    // The colon widens the label, and the list is placed from its right edge, so the size must be
    // right before that.
    OperatorLabel->adjustSize();
    AddButton = new QPushButton(QStringLiteral("Add to list"), this);
    AddButton->setObjectName(QStringLiteral("AddButton"));
    AddButton->setGeometry(Right(Editor) + 15, 53, 95, 25);
    RemoveButton = new QPushButton(QStringLiteral("Remove from list"), this);
    RemoveButton->setObjectName(QStringLiteral("RemoveButton"));
    RemoveButton->setGeometry(Right(Editor) + 15, 85, 95, 25);
    connect(AddButton, &QPushButton::clicked, this, [this] { AddClicked(); });
    connect(RemoveButton, &QPushButton::clicked, this, [this] { RemoveClicked(); });
    ValueList = new QListWidget(this);
    ValueList->setObjectName(QStringLiteral("ValueList"));
    // The buttons end at 8 + 200 + 15 + 95 = 318, so the list starts at 328, or further right when
    // the operator label ends beyond 318.
    ValueList->setGeometry(std::max(Right(AddButton), Right(OperatorLabel)) + 10, kEditorTop, 200, 131);
    // Without this test an empty expression would add one blank row, because SplitCommas returns
    // one empty part for it.
    if (!Field->SearchExpression.empty())
        for (const std::string& part : SplitCommas(Field->SearchExpression)) ValueList->addItem(TextToQString(part));
    PutCircle(MandatoryCircle, ValueList, 3);
    MandatoryCircle->setVisible(Field->Mandatory);
    ShowAllValues->setGeometry(ValueList->x(), Bottom(ValueList) + 5, 2 * ValueList->width(),
                               ShowAllValues->height());
    resize(Right(ValueList) + 5, kListPanelHeight);
}

bool TppInListSearchPanel::ContainsEditorPoint(int x, int y) const {
    return TppSimpleSearchPanel::ContainsEditorPoint(x, y) || ValueList->geometry().contains(x, y) ||
           AddButton->geometry().contains(x, y) || RemoveButton->geometry().contains(x, y);
}

void TppInListSearchPanel::DisableControls() {
    TppSimpleSearchPanel::DisableControls();
    for (QWidget* w : {static_cast<QWidget*>(ValueList), static_cast<QWidget*>(AddButton),
                       static_cast<QWidget*>(RemoveButton)})
        w->setEnabled(false);
}

void TppInListSearchPanel::EnableControls() {
    TppSimpleSearchPanel::EnableControls();
    for (QWidget* w : {static_cast<QWidget*>(ValueList), static_cast<QWidget*>(AddButton),
                       static_cast<QWidget*>(RemoveButton)})
        w->setEnabled(true);
}

int TppInListSearchPanel::PanelWidth() const { return Right(ValueList) + 20; }

void TppInListSearchPanel::AddClicked() {
    const QString text = EditorText(Editor);
    // An empty editor is no value to add, mandatory or not.
    if (!text.isEmpty() && CheckValue(Editor) && ValueList->findItems(text, Qt::MatchExactly).isEmpty()) {
        ValueList->addItem(text);
        ValueList->setCurrentRow(ValueList->count() - 1);
    }
    // The editor is emptied whether the value was added, was a duplicate or was refused; after a
    // refusal the error message remains visible.
    SetEditorText(Editor, "");
    Editor->setFocus();
}

void TppInListSearchPanel::RemoveClicked() {
    const int row = ValueList->currentRow();
    if (row >= 0) {
        // takeItem gives up the list's ownership of the row, so it has to be deleted here.
        delete ValueList->takeItem(row);
        // The row that moved up becomes current, or the last one if the end was removed: taking
        // row 2 of three leaves row 1 current. An empty list gives -1, which means no current row.
        ValueList->setCurrentRow(row < ValueList->count() ? row : ValueList->count() - 1);
    }
    ValueList->setFocus();
}

bool TppInListSearchPanel::ApplyValues() {
    // "Show all values" need not be asked here, because its box is hidden for a mandatory field.
    // Only rows of the list count; text still standing in the editor is not taken.
    if (Field->Mandatory && ValueList->count() == 0) {
        ErrorLabel->setText(QString::fromLatin1(kSearchValueRequired));
        ErrorLabel->adjustSize();
        ErrorLabel->move(ValueList->x(), Bottom(ValueList) + 4);
        ErrorLabel->show();
        PutCircle(ErrorCircle, ValueList, 3);
        ErrorCircle->show();
        return false;
    }
    ErrorLabel->hide();
    ErrorCircle->hide();
    std::string expression;
    for (int i = 0; i < ValueList->count(); ++i) {
        if (i > 0) expression += ",";
        expression += Stored(ValueList->item(i)->text());
    }
    Field->SearchExpression = expression;
    Field->ShowAllValues = ShowAllChecked();
    return !(Field->Mandatory && expression.empty() && !Field->ShowAllValues);
}

// --- the notebook ---

TppAutoSearchNotebook::TppAutoSearchNotebook(QWidget* dialog, std::vector<TppAutoSearchGroup>& groups)
    : dialog_(dialog), groups_(groups) {}

TppAutoSearchNotebook::~TppAutoSearchNotebook() {
    for (TppAutoSearchGroup& group : groups_) {
        for (TppAutoSearchField& field : group.Fields) {
            // The panels are children of the scroll boxes, so they must go first: deleting the
            // boxes before them would leave field.Panel pointing at freed panels. The pointers are
            // cleared because the fields can outlive the notebook.
            delete field.Panel;
            field.Panel = nullptr;
            field.ScrollBox = nullptr;
        }
    }
    delete pageControl_;
    delete scrollBox_;
}

QScrollArea* TppAutoSearchNotebook::MakeScrollBox(QWidget* parent) {
    auto* box = new QScrollArea(parent);
    box->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("ScrollContent"));
    // The scroll area takes ownership of the content but does not resize it by default, so
    // CreatePanels has to set the content's size.
    box->setWidget(content);
    return box;
}

void TppAutoSearchNotebook::CreatePanels() {
    ordered_.clear();
    // Sorting and moving tabs work on these pointers, so the groups themselves keep their places
    // in the vector.
    for (TppAutoSearchGroup& group : groups_) ordered_.push_back(&group);
    std::vector<QScrollArea*> boxes;
    if (groups_.size() < 2) {
        scrollBox_ = MakeScrollBox(dialog_);
        scrollBox_->setObjectName(QStringLiteral("ScrollBox"));
        boxes.push_back(scrollBox_);
    } else {
        pageControl_ = new QTabWidget(dialog_);
        pageControl_->setObjectName(QStringLiteral("PageControl"));
        if (AllowMoveTabs) {
            popupMenu_ = new QMenu(pageControl_);
            // UpdateMenu reaches the two entries by position, so Left must stay first and Right
            // second.
            popupMenu_->addAction(QStringLiteral("Move Tab &Left"), [this] { MoveTab(-1); });
            popupMenu_->addAction(QStringLiteral("Move Tab &Right"), [this] { MoveTab(1); });
            pageControl_->setContextMenuPolicy(Qt::CustomContextMenu);
            QObject::connect(pageControl_, &QWidget::customContextMenuRequested, pageControl_, [this](QPoint at) {
                UpdateMenu();
                popupMenu_->popup(pageControl_->mapToGlobal(at));
            });
        }
        pageControl_->setIconSize(QSize(5, 5));
        // Groups with equal keys keep their given order. The loop below renumbers them from 0, so
        // from then on TabOrder equals the tab's index, which MoveTab preserves.
        std::stable_sort(ordered_.begin(), ordered_.end(), [](const TppAutoSearchGroup* a, const TppAutoSearchGroup* b) {
            return TabOrderKey(a->TabOrder) < TabOrderKey(b->TabOrder);
        });
        for (std::size_t i = 0; i < ordered_.size(); ++i) {
            ordered_[i]->TabOrder = static_cast<std::int32_t>(i);
            QScrollArea* box = MakeScrollBox(nullptr);
            pageControl_->addTab(box, TextToQString(ordered_[i]->Description));
            boxes.push_back(box);
        }
    }
    const bool tabs = pageControl_ != nullptr;
    int largestWidth = 0;
    int largestHeight = 0;
    for (std::size_t g = 0; g < ordered_.size(); ++g) {
        QScrollArea* box = boxes[g];
        QWidget* content = box->widget();
        int top = 0;
        int width = 0;
        std::vector<TppAutoSearchField>& fields = ordered_[g]->Fields;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            TppAutoSearchField& field = fields[f];
            TppAutoSearchPanel* panel = nullptr;
            switch (SearchPanelKind(field.SearchOperator)) {
                case TSearchPanelKind::Between: panel = new TppBetweenSearchPanel(dialog_); break;
                case TSearchPanelKind::InList: panel = new TppInListSearchPanel(dialog_); break;
                case TSearchPanelKind::Simple: panel = new TppSimpleSearchPanel(dialog_); break;
            }
            field.Panel = panel;
            field.ScrollBox = box;
            // The handler runs before the panel has its Field or its controls, so it must not use
            // them; it gets the field as its own argument.
            if (OnPanelCreated) OnPanelCreated(field, *panel);
            panel->setParent(content);
            // Everything CreateControls reads from the panel is set from here on, before the call.
            // Tab order and enabled state follow it because they work on the finished controls.
            panel->Field = &field;
            panel->FirstInBox = f == 0;
            panel->OnTab = tabs;
            panel->LastOnTab = f + 1 == fields.size();
            panel->CreateControls();
            panel->SetTabOrders();
            panel->UpdateEnabledState();
            panel->move(0, top);
            panel->show();
            top += panel->PanelHeight();
            width = std::max(width, panel->PanelWidth());
            if (field.Mandatory) mandatory_ = true;
        }
        // The panels are aligned to the top: as wide as the box.
        for (TppAutoSearchField& field : fields) field.Panel->resize(std::max(width, field.Panel->width()), field.Panel->height());
        content->resize(width, top);
        // Width and height are each the largest of all groups and may come from different ones, so
        // that every tab fits the common size.
        largestWidth = std::max(largestWidth, width);
        largestHeight = std::max(largestHeight, top + (tabs ? 28 : 0));
    }
    if (tabs) {
        largestWidth += 20;
        largestHeight += 20;
        pageControl_->resize(largestWidth, largestHeight);
    } else {
        scrollBox_->resize(largestWidth, largestHeight);
    }
    width_ = largestWidth;
    height_ = largestHeight;
}

void TppAutoSearchNotebook::FocusFirstPanel() {
    TppAutoSearchGroup* first = ordered_.empty() ? nullptr : ordered_.front();
    if (first == nullptr || first->Fields.empty()) return;
    if (pageControl_ != nullptr) pageControl_->setCurrentIndex(0);
    // The between and list panels derive from the simple one, so the cast succeeds for all three
    // kinds that CreatePanels makes.
    if (auto* panel = dynamic_cast<TppSimpleSearchPanel*>(first->Fields.front().Panel)) panel->SetFocus();
}

bool TppAutoSearchNotebook::ApplyAll() {
    bool valid = true;
    for (std::size_t t = 0; t < ordered_.size(); ++t) {
        const int tab = static_cast<int>(t);
        std::vector<TppAutoSearchField>& fields = ordered_[t]->Fields;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            // Cleared only at the tab's first field; clearing it at each field would let a later
            // valid value wipe out the bullet of an earlier failing one.
            if (pageControl_ != nullptr && f == 0) pageControl_->setTabIcon(tab, QIcon());
            // Runs for the remaining panels even after a failure, so that all errors show at once.
            // Fields whose panels accepted their values are then already written, although the
            // result is false.
            const bool applied = fields[f].Panel->ApplyValues();
            if (pageControl_ != nullptr) {
                if (!applied) pageControl_->setTabIcon(tab, ErrorBullet());
                // Here valid still tells about the fields before this one, so the page follows the
                // loop up to the first failure and stays there. With an error on tab 1 of three,
                // the loop shows tab 0, then 1, and does not go on to 2.
                if (valid) pageControl_->setCurrentIndex(tab);
            }
            valid = valid && applied;
        }
    }
    return valid;
}

void TppAutoSearchNotebook::UpdateMenu() {
    if (popupMenu_ == nullptr || pageControl_ == nullptr) return;
    const int current = pageControl_->currentIndex();
    popupMenu_->actions()[0]->setEnabled(current > 0);
    popupMenu_->actions()[1]->setEnabled(current < pageControl_->count() - 1);
}

void TppAutoSearchNotebook::MoveTab(int direction) {
    if (pageControl_ == nullptr) return;
    const int from = pageControl_->currentIndex();
    const int to = from + direction;
    // Moving the first tab left or the last one right has no target, so nothing happens.
    if (from < 0 || to < 0 || to >= pageControl_->count()) return;
    pageControl_->tabBar()->moveTab(from, to);
    // The tab widget moves the page along with its tab; the swap keeps ordered_ in step, because
    // ApplyAll uses a group's position as its tab index. A swap is enough since the menu moves a
    // tab by one place.
    std::swap(ordered_[static_cast<std::size_t>(from)], ordered_[static_cast<std::size_t>(to)]);
    ordered_[static_cast<std::size_t>(from)]->TabOrder = from;
    ordered_[static_cast<std::size_t>(to)]->TabOrder = to;
    UpdateMenu();
}

// --- the dialog ---

TppAutoSearchDialog::TppAutoSearchDialog(std::vector<TppAutoSearchGroup>& groups, bool moveTabs, QWidget* owner)
    : QDialog(owner) {
    setObjectName(QStringLiteral("ppAutoSearchDialog"));
    setWindowTitle(QStringLiteral("Search"));
    auto* layout = new QVBoxLayout(this);
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("Body"));
    layout->addWidget(body_, 1);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    connect(OKButton, &QPushButton::clicked, this, [this] {
        // If a value is refused the dialog stays open with the errors showing, and the user can
        // correct them.
        if (notebook_->ApplyAll()) accept();
    });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    notebook_ = std::make_unique<TppAutoSearchNotebook>(body_, groups);
    notebook_->AllowMoveTabs = moveTabs;
    notebook_->CreatePanels();
    // CreatePanels worked out the size that holds the largest group; as a minimum it makes
    // adjustSize below open the dialog large enough.
    body_->setMinimumSize(notebook_->Width(), notebook_->Height());
    QWidget* content = notebook_->PageControl() != nullptr ? static_cast<QWidget*>(notebook_->PageControl())
                                                           : notebook_->ScrollBox();
    // Added once the panels have their sizes; from here on the layout stretches the notebook or
    // scroll box with the dialog.
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(content);
    adjustSize();
}

// The notebook, a member, is destroyed before the QDialog base deletes its child widgets, so the
// panels and boxes it deletes still exist at that time.
TppAutoSearchDialog::~TppAutoSearchDialog() = default;

void TppAutoSearchDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Done at each showing, so a dialog shown again starts at its first tab and first field.
    notebook_->FocusFirstPanel();
}

}  // namespace halvo
