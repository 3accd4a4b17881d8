/*
 * Runs an editable combo box whose drop-down table holds a window of rows read from a lookup
 * dataset, and copies its text to a bound field. Typing, opening the list, choosing a row and
 * leaving the control locate their text in that one dataset, so each can move its current record.
 * Opening the dataset may be deferred, which is why OpenLookup comes before the test for an active
 * table. The derived combo adds keys for searching, creating and editing entries; the set-up
 * functions at the end tie it to a query, in the order table, opening, key field.
 */
#include "sbdblookupcombo.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QWindow>

#include <algorithm>

#include "dbfw_datalink.h"
#include "dbfw_fields.h"
#include "orxcomps_dataset.h"
#include "qttext.h"
#include "sbarchivestate.h"
#include "sbdialogs.h"
#include "sblist.h"
#include "sbmainhooks.h"
#include "sbprompts.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "setuplookups.h"

namespace halvo {

namespace {

QString Q(const std::string& text) { return TextToQString(text); }
// Text that cannot be converted becomes an empty string, so callers see it as an empty line and
// not as an error.
std::string T(const QString& text) { return QStringToText(text).value_or(std::string()); }

// A character typed without Ctrl or Alt.
bool Typed(const QKeyEvent& key) {
    // Shift is not tested, so capitals count as typed, and so does a space. Enter, Tab and
    // Backspace carry control characters, which are not printable.
    return !key.text().isEmpty() && key.text().at(0).isPrint() &&
           !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

// The keys the line takes while the drop-down is open: typed characters,
// Backspace and the moves along the line.
bool LineKey(const QKeyEvent& key) {
    // Home and End go to the line here and not to the list. Up, Down and Enter carry no printable
    // text, so they fall through to Typed, give false and stay with the list.
    switch (key.key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End: return !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        default: return Typed(key);
    }
}

void WarningBox(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), Q(text), QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace

// ------------------------------------------------------------ TsbLookupCombo

TsbLookupCombo::TsbLookupCombo(QWidget* parent) : QComboBox(parent) {
    // Creates the line edit, which the rest of the class uses without a null check. It also brings
    // Qt's default completer, so the completer can be removed only after this.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // Matching locates in the lookup dataset: a completer would see only
    // the rows the window holds.
    setCompleter(nullptr);
    rows_ = new TsbLookupRows(this);
    setModel(rows_);
    auto* view = new QTableView(this);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->verticalHeader()->hide();
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Puts the view inside the popup's container. The parent asked for below is that container
    // only once this has run.
    setView(view);
    // Qt calls the filter installed last first, so after setView this one sees the view's keys
    // before the popup container's own filter does.
    view->installEventFilter(this);
    // The drop-down's popup window, for the presses outside it.
    if (QWidget* popup = view->parentWidget()) popup->installEventFilter(this);
    // The combo puts a row's text into its line when its rows change: keep
    // the line as it was. Connected after the combo's own handlers, so
    // these run last.
    connect(rows_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { savedLine_ = SaveLine(); });
    connect(rows_, &QAbstractItemModel::modelReset, this, [this] {
        setCurrentIndex(-1);
        RestoreLine(savedLine_);
    });
    connect(rows_, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { savedLine_ = SaveLine(); });
    connect(rows_, &QAbstractItemModel::rowsInserted, this, [this] { RestoreLine(savedLine_); });
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &TsbLookupCombo::ScrolledTo);
    connect(this, qOverload<int>(&QComboBox::activated), this, &TsbLookupCombo::Chosen);
}

// Detaches from the data source while the line edit still exists; QWidget deletes its children
// only after this body has run.
TsbLookupCombo::~TsbLookupCombo() { link_.SetDataSource(nullptr); }

// Forgets any opener still waiting, so an opener has to be set after the table, as OpenWhen does.
// The rows stay empty until LoadRows gives them their source.
void TsbLookupCombo::SetLookupTable(TORXDataSet* table) {
    lookupTable_ = table;
    opener_ = nullptr;
    rows_->SetSource(nullptr, {});
}

// Runs the waiting opener, if there is one. A table that is already active makes it unnecessary
// and it is dropped uncalled. Once it is gone this does nothing, so a table closed later is not
// opened again from here.
void TsbLookupCombo::OpenLookup() {
    if (!opener_) return;
    // Kept until it succeeds: a failed open is tried again at the next use.
    if (lookupTable_ == nullptr || !lookupTable_->Active()) opener_();
    opener_ = nullptr;
}

// Without a selection, selectionStart is -1 and the length 0; RestoreLine tests for that and puts
// back the cursor alone.
TsbLookupCombo::TLine TsbLookupCombo::SaveLine() const {
    const QLineEdit* edit = lineEdit();
    return {edit->text(), edit->selectionStart(), static_cast<int>(edit->selectedText().size()),
            edit->cursorPosition()};
}

void TsbLookupCombo::RestoreLine(const TLine& line) {
    QLineEdit* edit = lineEdit();
    // Setting the same text again would move the cursor to the end, so an unchanged line is left
    // alone.
    if (edit->text() == line.text) return;
    SetText(T(line.text));
    if (line.selectionStart >= 0)
        edit->setSelection(line.selectionStart, line.selectionLength);
    else
        edit->setCursorPosition(line.cursor);
}

void TsbLookupCombo::SetReadOnly(bool value) {
    readOnly_ = value;
    lineEdit()->setReadOnly(value);
}

// Both this and SetDataField reload the line at once, replacing whatever was typed with the new
// field's value, or with nothing when there is no field.
void TsbLookupCombo::SetDataSource(dbfw::DataSource* source) {
    link_.SetDataSource(source);
    FieldRecordChanged();
}

void TsbLookupCombo::SetDataField(const std::string& name) {
    link_.SetFieldName(name);
    FieldRecordChanged();
}

std::string TsbLookupCombo::Text() const { return T(lineEdit()->text()); }

// While showing_ is set, focusOutEvent neither checks the text nor writes it to the field, so a
// text set by code is not taken for the user leaving the combo.
void TsbLookupCombo::SetText(const std::string& text) {
    showing_ = true;
    lineEdit()->setText(Q(text));
    showing_ = false;
}

// Matches without any locate option, unlike the partial, case-insensitive search of LocateStart.
// Success leaves the lookup dataset on the record found; false also covers a missing or inactive
// table and an empty lookup field.
bool TsbLookupCombo::PerformLookup() {
    OpenLookup();
    if (lookupTable_ == nullptr || !lookupTable_->Active() || lookupField_.empty()) return false;
    return lookupTable_->Locate(lookupField_, TORXVariant{Text()});
}

// Does not start an edit: on a dataset that is only browsing, the line keeps the text and the
// field its old value.
void TsbLookupCombo::WriteTextToField() {
    dbfw::DataSet* data = link_.GetDataSource() == nullptr ? nullptr : link_.GetDataSource()->GetDataSet();
    if (data == nullptr || link_.GetField() == nullptr) return;
    if (data->State() != dbfw::dsEdit && data->State() != dbfw::dsInsert) return;
    link_.WriteText(Text());
}

// Returns true only when the text was refused, the line cleared and the message shown. An empty
// text passes, and so does any text while there is no active table to check against. An accepted
// text takes the spelling of its key: "smith" becomes "Smith" when that is the key found.
bool TsbLookupCombo::RefuseUnlisted() {
    const std::string text = Text();
    if (!listOnly_ || text.empty() || lookupField_.empty()) return false;
    OpenLookup();
    if (lookupTable_ == nullptr || !lookupTable_->Active()) return false;
    if (lookupTable_->Locate(lookupField_, TORXVariant{text}, dbfw::loCaseInsensitive)) {
        const std::string key = lookupTable_->FieldByName(lookupField_).AsString();
        // Compares the whole key again, so a record that the locate matched more loosely does not
        // make the text valid.
        if (SameTextNoCase(key, text)) {
            if (key != text) SetText(key);
            return false;
        }
    }
    // Cleared before the message appears: a focus change while it is up then finds an empty line,
    // which passes the first test above. The message uses the copy taken at the start.
    SetText("");
    sbShowMessage("Code " + text + " not found.");
    return true;
}

// Falls back to column 0 when the lookup field is not among the columns shown, and also when there
// are none yet. It reads the columns held by rows_, so it is meaningful only after SetSource.
int TsbLookupCombo::KeyColumn() const {
    const std::vector<TsbGridColumn>& columns = rows_->Columns();
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (columns[c].FieldName == lookupField_) return static_cast<int>(c);
    return 0;
}

// Finds the first key that starts with the text, in any letter case: "sm" can find "Smith". An
// empty bookmark means no such key. On success the dataset stays on the record, and MatchTyped
// reads the key from there.
dbfw::Bookmark TsbLookupCombo::LocateStart(const std::string& text) {
    if (!text.empty()) OpenLookup();
    if (text.empty() || lookupTable_ == nullptr || !lookupTable_->Active() || lookupField_.empty()) return {};
    bool found = false;
    try {
        found = lookupTable_->Locate(lookupField_, TORXVariant{text}, dbfw::loPartialKey | dbfw::loCaseInsensitive);
    } catch (const std::exception&) {
        // Text that is no value of the key's type (letters for a number)
        // starts no key.
        found = false;
    }
    return found ? lookupTable_->GetBookmark() : dbfw::Bookmark();
}

void TsbLookupCombo::ShowWindowAt(const dbfw::Bookmark& anchor) {
    // With an anchor, kReadAhead rows are asked for before it, so there is something to scroll up
    // to at once. Without one the window starts with no rows before it, and anchorRow_ becomes -1,
    // which ShowAnchor takes as the top of the list.
    const int onScreen = std::max(maxVisibleItems(), 1);
    const int row = rows_->Load(anchor, anchor.empty() ? 0 : TsbLookupRows::kReadAhead,
                                onScreen + TsbLookupRows::kReadAhead);
    anchorRow_ = anchor.empty() ? -1 : row;
    ShowAnchor();
    KeepNextControlsClear();
}

void TsbLookupCombo::ShowAnchor() {
    if (anchorRow_ < 0) {
        view()->scrollToTop();
        return;
    }
    // Sets the current row of the view only; the combo's own current index is not changed here.
    const QModelIndex index = rows_->index(anchorRow_, KeyColumn());
    view()->setCurrentIndex(index);
    view()->scrollTo(index, QAbstractItemView::PositionAtTop);
}

void TsbLookupCombo::LoadRows() {
    OpenLookup();
    std::vector<TsbGridColumn> columns = selected_;
    // With no columns chosen, the list shows the lookup field alone, with width 0, which leaves
    // the view's own column width in place.
    if (columns.empty()) columns.push_back({lookupField_, 0, "", true});
    rows_->SetSource(lookupTable_ != nullptr && lookupTable_->Active() ? lookupTable_ : nullptr, columns);
    // Changing the column puts the current row's text into the line.
    const TLine line = SaveLine();
    // Has to follow SetSource, because KeyColumn searches the columns that rows_ holds.
    setModelColumn(KeyColumn());
    RestoreLine(line);
    auto* table = static_cast<QTableView*>(view());
    table->setShowGrid(showLines_);
    table->horizontalHeader()->setVisible(showTitles_);
    const int charWidth = fontMetrics().averageCharWidth();
    const std::vector<TsbGridColumn>& shown = rows_->Columns();
    // Widths are given in characters: 20 at an average of 7 pixels makes a column of 140 pixels.
    for (std::size_t c = 0; c < shown.size(); ++c)
        if (shown[c].Width > 0) table->setColumnWidth(static_cast<int>(c), shown[c].Width * charWidth);
    ShowWindowAt(LocateStart(Text()));
}

void TsbLookupCombo::showPopup() {
    if (readOnly_) return;
    // Loaded before the base class opens the popup, because Qt sizes the popup by the rows it
    // finds in the model.
    RunGuarded([this] { LoadRows(); });
    if (dropDownWidth_ > 0) view()->setMinimumWidth(dropDownWidth_);
    QComboBox::showPopup();
    // The popup opens on the combo's own current row: show the key's.
    ShowAnchor();
    // The call made through ShowWindowAt during loading returned at once, as the popup was not
    // visible then. This one works on the popup's real geometry.
    KeepNextControlsClear();
}

// Gives at most two rectangles, in screen coordinates: the next tab stop and the nearest control
// below. One control can be both and is then listed twice, which does not change the limits worked
// out from them.
std::vector<QRect> TsbLookupCombo::NextControls(const QRect& list) const {
    std::vector<QRect> next;
    // Leaves out the combo's own children and widgets that hand their focus to another one, so
    // only controls the user can move to in the same window count.
    const auto isControl = [this](const QWidget* w) {
        return w != nullptr && w != this && !isAncestorOf(w) && !w->isWindow() && w->window() == window() &&
               w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus && w->focusProxy() == nullptr;
    };
    const auto globalRect = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    // The next control in the tab order.
    for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
        if (isControl(w) && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            next.push_back(globalRect(w));
            break;
        }
    }
    // The nearest control straight below the combo, in the list's columns.
    const QRect combo = globalRect(this);
    const QWidget* below = nullptr;
    int belowTop = 0;
    for (const QWidget* w : window()->findChildren<QWidget*>()) {
        if (!isControl(w)) continue;
        const QRect r = globalRect(w);
        // QRect's right and bottom are the last pixels inside. A list at left 100 and 200 wide
        // ends at 299, so a control starting at 300 is beside it and does not count.
        if (r.top() <= combo.bottom() || r.right() < list.left() || r.left() > list.right()) continue;
        if (below == nullptr || r.top() < belowTop) {
            below = w;
            belowTop = r.top();
        }
    }
    if (below != nullptr) next.push_back(globalRect(below));
    return next;
}

void TsbLookupCombo::KeepNextControlsClear() {
    QWidget* popup = view()->parentWidget();
    if (popup == nullptr || !popup->isVisible() || window() == nullptr) return;
    const QRect list = popup->geometry();
    const std::vector<QRect> next = NextControls(list);
    // A popup that covers none of these controls stays exactly where Qt placed it.
    if (std::none_of(next.begin(), next.end(), [&list](const QRect& r) { return r.intersects(list); })) return;
    const QRect combo(mapToGlobal(QPoint(0, 0)), size());
    QScreen* shownOn = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (shownOn == nullptr) return;
    const QRect area = shownOn->availableGeometry();
    // Below the combo down to the first of those controls under it, or
    // above it up to the last of those over it (the screen's edges at
    // most), each with at least a few rows; the list keeps its height
    // where it has room for it.
    int belowLimit = area.bottom() + 1;
    int aboveLimit = area.top();
    for (const QRect& r : next) {
        // A control level with the combo changes neither limit, since it is neither wholly below
        // nor wholly above.
        if (r.top() > combo.bottom()) belowLimit = std::min(belowLimit, r.top());
        if (r.bottom() < combo.top()) aboveLimit = std::max(aboveLimit, r.bottom() + 1);
    }
    // The limits lie just outside the free strip. With the combo's bottom at 119 and a control at
    // 200, 200 - 120 leaves 80 pixels below. With the combo's top at 100 and a control ending at
    // 39, the upper limit is 40 and 60 pixels are left above.
    const int spaceBelow = belowLimit - (combo.bottom() + 1);
    const int spaceAbove = combo.top() - aboveLimit;
    const auto* table = static_cast<const QTableView*>(view());
    const int rowHeight =
        std::max(rows_->rowCount() > 0 ? table->rowHeight(0) : table->verticalHeader()->defaultSectionSize(), 1);
    // What the popup needs besides its rows, such as borders and the title row: its height less
    // that of the viewport.
    const int frame = std::max(popup->height() - view()->viewport()->height(), 0);
    // An empty list counts as one row and a long one as no more than kFewestListRows, so a short
    // list may use a gap that would be too small for a long one.
    const int fewest = frame + rowHeight * std::clamp(static_cast<int>(rows_->rowCount()), 1, kFewestListRows);
    QRect placed = list;
    if (spaceBelow >= fewest) {
        // setTop keeps the bottom edge and so changes the height; the height is therefore set
        // after it.
        placed.setTop(combo.bottom() + 1);
        placed.setHeight(std::min(list.height(), spaceBelow));
    } else if (spaceAbove >= fewest) {
        // The height comes first because moveBottom keeps the size. With 60 pixels and the combo's
        // top at 100, the list covers 40 to 99.
        placed.setHeight(std::min(list.height(), spaceAbove));
        placed.moveBottom(combo.top() - 1);
    } else {
        // Neither side has room for the fewest rows, so the popup stays where it is, even over a
        // control.
        return;
    }
    if (placed != list) popup->setGeometry(placed);
}

void TsbLookupCombo::ScrolledTo(int value) {
    // Scrolling to the window's start reads the block before it, keeping
    // the rows on screen where they were.
    auto* bar = view()->verticalScrollBar();
    // Nothing is read while the list is hidden, when the scroll bar may change merely because rows
    // are being loaded.
    if (value != bar->minimum() || !rows_->CanFetchBefore() || !view()->isVisible()) return;
    RunGuarded([this] {
        const QModelIndex top = view()->indexAt(QPoint(0, 0));
        const int added = rows_->FetchBefore();
        // The row number in top dates from before the insertion. If row 0 was at the top and 20
        // rows came in before it, the same record is now row 20. An empty spot gives -1, which
        // counts as row 0.
        if (added > 0)
            view()->scrollTo(rows_->index(std::max(top.row(), 0) + added, 0), QAbstractItemView::PositionAtTop);
    });
}

void TsbLookupCombo::MatchTyped() {
    QLineEdit* edit = lineEdit();
    const QString typed = edit->text();
    // Completes only with the cursor at the end of the line and nothing selected, so a correction
    // in the middle of the text is left as typed.
    if (typed.isEmpty() || edit->hasSelectedText() || edit->cursorPosition() != typed.size()) return;
    const dbfw::Bookmark found = LocateStart(T(typed));
    if (found.empty()) return;
    const QString key = Q(lookupTable_->FieldByName(lookupField_).AsString());
    // The key replaces the typed text, letter case included, and the part not typed is selected.
    // After "sm" the line reads "Smith" with "ith" selected, from position 2 for 3 characters, and
    // the next character typed replaces that part.
    SetText(T(key));
    if (key.size() > typed.size())
        edit->setSelection(typed.size(), key.size() - typed.size());
    else
        edit->setCursorPosition(key.size());
    if (view()->isVisible()) ShowWindowAt(found);
}

// Lets a press outside the open list close it and still work on the control it hit. True means the
// press has been dealt with and the popup must not see it; false leaves it to Qt's own handling.
bool TsbLookupCombo::PassPressOn(const QMouseEvent& press) {
    QWidget* popup = view()->parentWidget();
    if (popup == nullptr || !popup->isVisible()) return false;
    const QPointF global = press.globalPosition();
    const QPoint globalPoint = global.toPoint();
    // Inside the drop-down, and on the combo (its arrow closes the list,
    // its line takes the cursor): the popup's own handling.
    if (popup->rect().contains(popup->mapFromGlobal(globalPoint)) || rect().contains(mapFromGlobal(globalPoint)))
        return false;
    // Guarded, because closing the popup and moving the focus run handlers that may delete the
    // widget.
    QPointer<QWidget> target = QApplication::widgetAt(globalPoint);
    if (target == nullptr || target->window() != window() || !target->isEnabled()) return false;
    QWidget* modal = QApplication::activeModalWidget();
    // Another modal window blocks this one, so the press must not be delivered here.
    if (modal != nullptr && modal != window()) return false;
    QWindow* handle = window()->windowHandle();
    if (handle == nullptr) return false;
    // The popup would otherwise close on this press and leave it at that
    // (or, where the window system lets it, post it again behind the
    // release that follows, when it no longer makes a click).
    popup->setAttribute(Qt::WA_NoMouseReplay, true);
    hidePopup();
    popup->setAttribute(Qt::WA_NoMouseReplay, false);
    // The focus goes where a click puts it: to the first control from the
    // target up that takes the focus by click (the combo's leaving runs).
    for (QWidget* w = target; w != nullptr; w = w->parentWidget()) {
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
            w->setFocus(Qt::MouseFocusReason);
            break;
        }
        if (w->isWindow() || w->hasFocus()) break;
    }
    // The focus change can hide or delete the target. The press still counts as handled, since the
    // popup is already closed.
    if (target == nullptr || !target->isVisible()) return true;
    // The press through the window, which makes its control the one the
    // release goes to.
    const QPointF local = handle->mapFromGlobal(global);
    QMouseEvent again(QEvent::MouseButtonPress, local, local, global, press.button(), press.buttons(),
                      press.modifiers(), press.pointingDevice());
    again.setTimestamp(press.timestamp());
    QCoreApplication::sendEvent(handle, &again);
    return true;
}

bool TsbLookupCombo::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && view() != nullptr && watched == view()->parentWidget() &&
        PassPressOn(*static_cast<QMouseEvent*>(event)))
        return true;
    // Tab closes the open drop-down and goes on to the next control, as it
    // would from the combo.
    if (watched == view() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // Closed first, so that the combo no longer counts as staying when the focus moves on.
            // The key is sent as an event and not passed to keyPressEvent, because QWidget moves
            // the focus for Tab in its event handler.
            hidePopup();
            QKeyEvent again(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
            QCoreApplication::sendEvent(this, &again);
            return true;
        }
    }
    // While the drop-down is open the typing still goes to the line.
    if (watched == view() && event->type() == QEvent::KeyPress && LineKey(*static_cast<QKeyEvent*>(event))) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QComboBox::eventFilter(watched, event);
}

void TsbLookupCombo::keyPressEvent(QKeyEvent* event) {
    // The key is accepted so that it does not travel on to the parent widget. Tab and Backtab
    // pass, so the focus can still leave a read-only combo.
    if (readOnly_ && event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab) {
        event->accept();
        return;
    }
    // In a list-only combo, Delete empties the whole line and the field at once, wherever the
    // cursor is. Otherwise it goes on as an ordinary editing key.
    if (event->key() == Qt::Key_Delete && allowClearKey_ && listOnly_) {
        SetText("");
        RunGuarded([this] { link_.WriteText(""); });
        event->accept();
        return;
    }
    // With the list open the key goes straight to the line edit, past the combo's own key
    // handling.
    if (view()->isVisible() && LineKey(*event))
        lineEdit()->event(event);
    else
        QComboBox::keyPressEvent(event);
    // Backspace and cursor moves stop here. Matching after a Backspace would put the removed
    // characters straight back.
    if (!Typed(*event)) return;
    RunGuarded([this] {
        OpenLookup();
        if (autoDropDown_ && !view()->isVisible() && lookupTable_ != nullptr && lookupTable_->Active())
            showPopup();
        MatchTyped();
    });
}

// Tells a focus loss that does not leave the combo: to a popup, to another window, or while the
// list is open. The text is then neither checked nor written.
bool TsbLookupCombo::Staying(const QFocusEvent& event) const {
    return event.reason() == Qt::PopupFocusReason || event.reason() == Qt::ActiveWindowFocusReason ||
           view()->isVisible();
}

void TsbLookupCombo::focusOutEvent(QFocusEvent* event) {
    // Leaving the combo: a list-only combo keeps no text that is no key.
    if (!Staying(*event) && !showing_ && !readOnly_) RunGuarded([this] { RefuseUnlisted(); });
    // Runs after RefuseUnlisted, so the field gets the corrected spelling, or an empty text after
    // a refusal. The comparison avoids a write when the user only passed through.
    if (!Staying(*event) && !showing_ && link_.GetField() != nullptr && Text() != link_.GetField()->AsString())
        RunGuarded([this] { link_.WriteText(Text()); });
    QComboBox::focusOutEvent(event);
}

void TsbLookupCombo::FieldRecordChanged() {
    dbfw::Field* field = link_.GetField();
    SetText(field == nullptr ? std::string() : field->AsString());
}

void TsbLookupCombo::FieldUpdateData() {
    if (link_.GetField() != nullptr) link_.GetField()->SetAsString(Text());
}

// The row is a position in the loaded window, not a record number, so the record is found again by
// its key. That moves the lookup dataset to the chosen entry before the key is written to the
// field.
void TsbLookupCombo::Chosen(int row) {
    if (row < 0 || row >= rows_->rowCount()) return;
    SetText(T(rows_->Cell(row, KeyColumn())));
    RunGuarded([this] {
        PerformLookup();
        link_.WriteText(Text());
    });
}

// ------------------------------------------------------------ tsbdblookupCombo

tsbdblookupCombo::tsbdblookupCombo(QWidget* parent) : TsbLookupCombo(parent) {
    SetShowLines(true);
    SetShowTitles(true);
    SetAllowClearKey(true);
    SetAutoDropDown(true);
}

QString tsbdblookupCombo::CustStringQ() const { return Q(CustString); }
void tsbdblookupCombo::SetCustStringQ(const QString& value) { CustString = T(value); }

// The hint text is appended to the tool tip once and cut out again when switched off; the rest of
// the tool tip is kept.
void tsbdblookupCombo::SetDoLookupNewEdit(bool value) {
    if (value == doLookupNewEdit_) return;
    doLookupNewEdit_ = value;
    std::string hint = T(toolTip());
    const std::size_t at = hint.find(kLookupNewEditHint);
    if (value && at == std::string::npos) hint += kLookupNewEditHint;
    if (!value && at != std::string::npos) hint.erase(at, std::string(kLookupNewEditHint).size());
    setToolTip(Q(hint));
}

void tsbdblookupCombo::focusInEvent(QFocusEvent* event) {
    TsbLookupCombo::focusInEvent(event);
    // The focus coming back from the drop-down or another window does not
    // enter the combo again.
    if (!entered_) enterText_ = Text();
    entered_ = true;
}

void tsbdblookupCombo::focusOutEvent(QFocusEvent* event) {
    if (!Staying(*event)) {
        // Compared before the base class runs, as that may clear or respell the text. A typed code
        // that is then refused therefore still counts as changed.
        dataChanged_ = Text() != enterText_;
        entered_ = false;
    }
    TsbLookupCombo::focusOutEvent(event);
}

void tsbdblookupCombo::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_F6: RunGuarded([this] { SearchLookup(true, ""); }); event->accept(); return;
        case Qt::Key_F8: RunGuarded([this] { LookupNew(); }); event->accept(); return;
        case Qt::Key_F9: RunGuarded([this] { LookupEdit(); }); event->accept(); return;
        default: TsbLookupCombo::keyPressEvent(event);
    }
}

void tsbdblookupCombo::ShowMissing() {
    ShowMessageBox(this, LookupTableName.empty() ? kNoLookupTableName : kNoLookupTable);
}

// Callers have already checked the event and the lookup table. An empty result means no entry came
// back, and nothing is reloaded. Otherwise the table is read again, so that the lookup can find
// the new key. The field is not written here: focusOutEvent does that when the combo is left.
bool tsbdblookupCombo::RunDispatcher(bool boNew, const std::string& key) {
    const std::string result = OnNewEditExecuteEvent(this, nullptr, boNew, false, LookupTableName, LookupField(),
                                                     LookupTableName, key, "", {});
    if (result.empty()) return false;
    OpenLookup();
    // An archive query is closed, opened again and refreshed.
    if (auto* query = dynamic_cast<tSBquery*>(LookupTable())) {
        ReopenAndRefresh(*query);
    } else {
        LookupTable()->Refresh();
    }
    LoadRows();
    SetText(result);
    PerformLookup();
    return true;
}

void tsbdblookupCombo::LookupNew() {
    // The hook runs whether or not the built-in entry form is switched on. OnAfterLookupEditNew
    // follows only when the form returned a key.
    if (OnLookupNew) OnLookupNew(*this);
    if (!DoLookupNewEdit()) return;
    bool produced = false;
    if (OnNewEditExecuteEvent && LookupTable() != nullptr && !LookupTableName.empty())
        produced = RunDispatcher(true, "");
    else
        ShowMissing();
    if (produced && OnAfterLookupEditNew) OnAfterLookupEditNew(*this);
}

void tsbdblookupCombo::LookupEdit() {
    if (OnLookupEdit) OnLookupEdit(*this);
    // Read after the hook, so a text it has changed is the one edited.
    const std::string text = Text();
    if (!DoLookupNewEdit() || text.empty()) return;
    bool produced = false;
    if (OnNewEditExecuteEvent && LookupTable() != nullptr && !LookupTableName.empty()) {
        OpenLookup();
        // Exact match, letter case included.
        const bool found = LookupTable()->Active() && LookupTable()->Locate(LookupField(), TORXVariant{text}) &&
                           LookupTable()->FieldByName(LookupField()).AsString() == text;
        if (found)
            produced = RunDispatcher(false, text);
        else
            ShowMessageBox(this, "Code " + text + " not found.");
    } else {
        ShowMissing();
    }
    if (produced && OnAfterLookupEditNew) OnAfterLookupEditNew(*this);
}

void tsbdblookupCombo::SearchLookup(bool showSelect, const std::string& cancelCaption) {
    if (ReadOnly()) return;
    if (LookupTable() == nullptr) {
        WarningBox(this, kNoLookupTableSearch);
        return;
    }
    // Opened before the test below, so a table whose opening was only deferred is not reported as
    // inactive.
    OpenLookup();
    if (!LookupTable()->Active()) {
        WarningBox(this, kLookupTableNotActive);
        return;
    }
    const std::string key =
        ShowLookupList(this, nullptr, LookupTableName, LookupTabledatabaseName, showSelect, cancelCaption,
                       LookupListCondition);
    // An empty key leaves line and field as they were. OnCloseLocateDialog and the return of the
    // focus follow in both cases.
    if (!key.empty() && !LookupField().empty()) SetLookupValue(key);
    if (OnCloseLocateDialog) OnCloseLocateDialog(*this);
    setFocus();
}

void tsbdblookupCombo::SetLookupValue(const std::string& text) {
    SetText(text);
    PerformLookup();
    // Set again so that the field gets this text even if something reacting to the dataset's move
    // has changed the line.
    SetText(text);
    WriteTextToField();
}

// ------------------------------------------------------------ search list

std::string ShowLookupList(QWidget* owner, QWidget* panel, const std::string& tableName,
                           const std::string& databaseName, bool showSelect, const std::string& cancelCaption,
                           const std::string& condition) {
    const TLookupListFields fields = LookupListFields(tableName, DocArchiveOptions());
    ListOptions options;
    // One key field serves for sorting, for the returned value, as the key and as the protected
    // column.
    options.DefaultSortField = options.ReturnField = options.KeyField = options.ProtectedColumns = fields.KeyField;
    options.TableName = options.EntryForm = tableName;
    options.RegistryKey = kArchiveRegistryKey;
    options.DatabaseName = databaseName;
    options.WhereCondition = condition;
    options.OnNew = options.OnEdit = EditOrNewRecordHandler();
    options.OnDelete = DeleteRecordHandler();
    options.ShowButtons = options.AllowColumnChanges = panel == nullptr;
    options.SelectMode = true;
    options.ShowSelectButton = showSelect;
    options.CancelCaption = cancelCaption;
    ShowList(owner, panel, fields.Caption(), options);
    // With a panel the answer is always empty, so only a call without one can return the chosen
    // key.
    return panel == nullptr ? options.Result : std::string();
}

// ------------------------------------------------------------ set-up

namespace {

void BindDispatcher(tsbdblookupCombo& combo) {
    // Only while a module exists: without one F8 and F9 report the missing
    // lookup table.
    combo.OnNewEditExecuteEvent = EntryDispatcher() != nullptr ? EditOrNewRecordHandler() : TNewEditExecuteEvent();
}

// Opens the query now, or leaves it to the combo's first use.
void OpenWhen(tsbdblookupCombo& combo, tSBquery& query, TLookupOpen open) {
    // With a description label the query opens at once, because SetKeyField then asks it for the
    // description field. The deferred opener holds the query by reference, so the query must live
    // until the opener has run or been dropped.
    if (open == TLookupOpen::OnFirstUse && combo.DesciptionLabel == nullptr)
        combo.SetLookupOpener([&query] { query.Open(); });
    else
        query.Open();
}

// The combo's lookup table is the query already.
void SetKeyField(tsbdblookupCombo& combo, tSBquery& query, const std::string& keyField) {
    combo.SetLookupField(keyField);
    combo.LocateFieldDefault = combo.LocateReturnField = keyField;
    combo.SetDoLookupNewEdit(true);
    BindDispatcher(combo);
    if (combo.DesciptionLabel != nullptr) combo.DescriptionField = query.FindField(keyField);
}

}  // namespace

void SetupCategoryCombo(tsbdblookupCombo& combo, tSBquery& query, const std::string& categoryType,
                        TLookupOpen open) {
    SetCategoryLookup(query, categoryType);
    combo.CustString = categoryType;
    // Has to come before OpenWhen, as setting the table discards a waiting opener.
    combo.SetLookupTable(&query);
    OpenWhen(combo, query, open);
    SetKeyField(combo, query, "Category Name");
    combo.LookupTableName = "Category";
    combo.LookupTabledatabaseName = "HalvoMainRemote";
    combo.SetSelected({{"Category Name", 45, "Category Name", true}});
    combo.SetDropDownWidth(350);
}

void SetupLookupCombo(tsbdblookupCombo& combo, tSBquery& query, const std::string& keyField, bool extended,
                      bool /*isString*/, const std::string& displayName, const std::string& tableName,
                      TLookupOpen open) {
    SetLookupComboQuery(query, tableName, keyField);
    combo.SetLookupTable(&query);
    OpenWhen(combo, query, open);
    SetKeyField(combo, query, keyField);
    combo.LookupTableName = tableName;
    // Column widths are in characters, the drop-down width in pixels. The extended columns add up
    // to 118 characters, the short form to 70. The pixel figure is only the view's minimum width,
    // applied when the list opens.
    if (extended) {
        combo.SetSelected({{keyField, 20, displayName, true},
                           {"Last Name", 20, "Last Name", true},
                           {"First Name", 18, "First Name", true},
                           {"Date of Birth", 15, "Date of Birth", true},
                           {"Description", 45, "Description", true}});
        combo.SetDropDownWidth(550);
    } else {
        combo.SetSelected({{keyField, 25, displayName, true}, {"Description", 45, "Description", true}});
        combo.SetDropDownWidth(350);
    }
}

}  // namespace halvo
