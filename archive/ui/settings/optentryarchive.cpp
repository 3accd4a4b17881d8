// The System Settings form.
#include "optentryarchive.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "dmsbmain.h"
#include "qttext.h"
#include "sbarchiveoptions.h"
#include "sbarchivestate.h"
#include "sbdialogs.h"
#include "sbedit.h"
#include "sbformstate.h"
#include "sbmainhooks.h"

namespace halvo {

namespace {

// Limit in characters given to every name edit through setMaxLength.
constexpr int kFieldNameLength = 20;
// Name of the dynamic property that ties the controls of one field row together. ApplyRowRule
// finds a row's edit and boxes by comparing this value alone, so two rows must not share a number.
constexpr char kTag[] = "Tag";

// Shown top to bottom in this order beside the tab. The constructor numbers their labels from
// Label2, because Label1 is the heading on the page.
const char* const kExplanations[] = {
    "How would you like to file your documents?",
    "The values to the right will determine what options will be available when searching your documents.  In "
    "addition to the options to the right, date scanned and document category will always be search options. "
    "Document Category can also be used to restrict access to some documents to only certain users. ",
    "Any option that is disabled will not be visible in any other window but can be enabled at a future time if "
    "needed.",
    "If you wish to search documents by numbers then use the Integer fields.",
    "If you wish to search documents by alphabetic characters then use the String fields.",
    "If you wish to search documents by date then use the Date fields.",
    "If you wish to search documents by True or False values, such as Paid or not then use the True/False fields.",
    "Use extended Data allows extra searchable demographic information to be added to the first String field.",
};

// The spelling in which Save writes every check box state to the settings.
const char* BoolText(bool value) { return value ? "True" : "False"; }

// The field rows' scroll area: as large as its rows where the screen has
// room (a plain scroll area suggests a fixed share of the screen), down to a
// few rows and room for the vertical scroll bar on a small screen.
class TFieldRowsArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // Until setWidget has been called there are no rows to measure, so the base class's hint is
    // used. After that the hint is the page's own size plus the frame on both sides.
    QSize sizeHint() const override {
        if (widget() == nullptr) return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return widget()->sizeHint() + QSize(frame, frame);
    }
    // The width must hold the whole page plus a vertical bar, since horizontal scrolling is
    // switched off and columns cut off at the right could not be reached. The height is six text
    // lines, or the page's height if that is less: with a line height of 13 and a page of 500 it
    // is 78, plus the frame.
    QSize minimumSizeHint() const override {
        if (widget() == nullptr) return QScrollArea::minimumSizeHint();
        const int frame = 2 * frameWidth();
        const int rows = 6 * fontMetrics().height();
        return {widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + frame,
                std::min(rows, widget()->sizeHint().height()) + frame};
    }
};

// Replaces only the Base role, the background of an edit's text area. Both colours come from the
// application's palette for this kind of control and not from the control's present one, so calls
// can alternate in any order and false still brings back the normal colour.
void SetColour(QWidget* control, bool buttonFace) {
    QPalette palette = control->palette();
    const QPalette standard = QApplication::palette(control);
    palette.setColor(QPalette::Base, buttonFace ? standard.color(QPalette::Button) : standard.color(QPalette::Base));
    control->setPalette(palette);
}

}  // namespace

// Builds the controls and their connections only; names and ticks stay empty until LoadValues
// runs. Widgets made without a parent here are owned once addTab, setWidget or setLayout has taken
// them in.
TformOptEntryArchive::TformOptEntryArchive(QWidget* parent, const std::string& programKey)
    : QDialog(parent), programKey_(programKey) {
    setObjectName(QStringLiteral("formOptEntryArchive"));
    setWindowTitle(QStringLiteral("System Settings"));
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(8);
    setFont(arial);
    tbcMain = new QTabWidget(this);
    tbcMain->setObjectName(QStringLiteral("tbcMain"));
    // The page scrolls its rows where the screen is too low for them; the
    // buttons beside it stay in place.
    auto* rowsArea = new TFieldRowsArea;
    rowsArea->setObjectName(QStringLiteral("sbxDocument"));
    rowsArea->setWidgetResizable(true);
    rowsArea->setFrameShape(QFrame::NoFrame);
    rowsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tbcMain->addTab(rowsArea, QStringLiteral("&Document"));
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tbDocument"));
    auto* grid = new QGridLayout(page);
    auto* heading = new QLabel(QStringLiteral("Please enter the field names to use when indexing documents"), page);
    heading->setObjectName(QStringLiteral("Label1"));
    grid->addWidget(heading, 0, 0, 1, 3);

    int row = 1;
    // Adds one row of caption, name edit and "Disabled" box and hands the two controls back
    // through the reference parameters, which are the form's array members. Row 0 holds the
    // heading, so counting starts at 1, and with the calls below each tag equals its grid row:
    // Strings 1 to 10, Dates 11 to 13, Integers 14 to 16, True/False 17 to 19.
    auto addRow = [&](const QString& label, const QString& editName, const QString& boxName, int tag, TsbEdit*& edit,
                      QCheckBox*& box) {
        auto* caption = new QLabel(label, page);
        edit = new TsbEdit(page);
        edit->setObjectName(editName);
        edit->setMaxLength(kFieldNameLength);
        edit->setProperty(kTag, tag);
        box = new QCheckBox(QStringLiteral("Disabled"), page);
        box->setObjectName(boxName);
        box->setProperty(kTag, tag);
        grid->addWidget(caption, row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(box, row, 2);
        ++row;
        // The signal clicked comes from the user's action and not from setChecked, so code that
        // sets a box must call ApplyRowRule itself, as LoadValues does. The capture copies the
        // pointer held by the box parameter, so it stays valid after addRow returns.
        connect(box, &QCheckBox::clicked, this, [this, box] { ApplyRowRule(box); });
    };
    for (int i = 0; i < 10; ++i)
        addRow(QStringLiteral("String %1:").arg(i + 1), QStringLiteral("edstr%1").arg(i + 1),
               QStringLiteral("ckstr%1").arg(i + 1), i + 1, edstr[i], ckstr[i]);
    for (int i = 0; i < 3; ++i)
        addRow(QStringLiteral("Date %1:").arg(i + 1), QStringLiteral("edDate%1").arg(i + 1),
               QStringLiteral("ckDate%1").arg(i + 1), 11 + i, edDate[i], ckDate[i]);
    for (int i = 0; i < 3; ++i)
        addRow(QStringLiteral("Integer %1:").arg(i + 1), QStringLiteral("edInteger%1").arg(i + 1),
               QStringLiteral("ckInt%1").arg(i + 1), 14 + i, edInteger[i], ckInt[i]);
    for (int i = 0; i < 3; ++i)
        addRow(QStringLiteral("True/False %1:").arg(i + 1), QStringLiteral("edLogical%1").arg(i + 1),
               QStringLiteral("ckLog%1").arg(i + 1), 17 + i, edLogical[i], ckLog[i]);
    ckExtendStr1 = new QCheckBox(QStringLiteral("Use Extended Data"), page);
    ckExtendStr1->setObjectName(QStringLiteral("ckExtendStr1"));
    // Shares tag 1 with the String 1 row, so disabling String 1 disables this box too. It has no
    // connection to ApplyRowRule itself, so ticking it leaves the row as it is.
    ckExtendStr1->setProperty(kTag, 1);
    grid->addWidget(ckExtendStr1, 1, 3);
    // Called once the page's layout is filled, and before the tab order is set: this puts the page
    // into the dialog's widget tree, and setTabOrder needs both widgets in the same window.
    rowsArea->setWidget(page);

    // Tab order: the names, then the boxes String 1 to 5, Date, Integer,
    // True/False, String 6 to 10, then "Use Extended Data".
    std::vector<QWidget*> order;
    for (auto* e : edstr) order.push_back(e);
    for (auto* e : edDate) order.push_back(e);
    for (auto* e : edInteger) order.push_back(e);
    for (auto* e : edLogical) order.push_back(e);
    for (int i = 0; i < 5; ++i) order.push_back(ckstr[i]);
    for (auto* b : ckDate) order.push_back(b);
    for (auto* b : ckInt) order.push_back(b);
    for (auto* b : ckLog) order.push_back(b);
    for (int i = 5; i < 10; ++i) order.push_back(ckstr[i]);
    order.push_back(ckExtendStr1);
    // Links neighbours pairwise from the front, so each call extends the chain the previous one
    // built.
    for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

    auto* explanations = new QVBoxLayout;
    int n = 2;
    for (const char* text : kExplanations) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setObjectName(QStringLiteral("Label%1").arg(n++));
        label->setWordWrap(true);
        explanations->addWidget(label);
    }
    explanations->addStretch();
    btnSave = new QPushButton(QStringLiteral("Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    auto* explanationPanel = new QWidget(this);
    // Moves the labels, created as children of the dialog, over to the panel. The width limit
    // below then makes the long texts wrap, and the tab control takes the spare width through its
    // stretch of 1.
    explanationPanel->setLayout(explanations);
    explanationPanel->setMaximumWidth(260);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(explanationPanel);
    layout->addWidget(tbcMain, 1);
    layout->addLayout(buttons);

    // The dialog closes with Accepted only after Save has returned. Without a data module nothing
    // is written and the dialog stays open; an exception from Save likewise skips accept.
    connect(btnSave, &QPushButton::clicked, this, [this] {
        RunGuarded([this] {
            TformdmSbMain* module = MainDataModule();
            if (module == nullptr) return;
            Save(*module);
            accept();
        });
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Brings the rest of a row in line with its "Disabled" box. The search covers all descendants of
// the form, as the controls sit several levels down inside the scroll area. A name's text is left
// alone, so a disabled field keeps its name and Save still writes it.
void TformOptEntryArchive::ApplyRowRule(QCheckBox* box) {
    const QVariant tag = box->property(kTag);
    const bool checked = box->isChecked();
    for (TsbEdit* edit : findChildren<TsbEdit*>()) {
        if (edit->property(kTag) != tag) continue;
        edit->setEnabled(!checked);
        edit->setReadOnly(checked);
        SetColour(edit, checked);
    }
    // Only the String 1 row has a second box, "Use Extended Data"; for tags 2 to 19 this loop
    // changes nothing. The clicked box is skipped, otherwise it would disable itself and could not
    // be unticked.
    for (QCheckBox* other : findChildren<QCheckBox*>()) {
        if (other == box || other->property(kTag) != tag) continue;
        other->setEnabled(!checked);
        SetColour(other, checked);
    }
}

// Fills the form from the shared archive options, not from the settings directly, so it shows what
// LoadArchiveOptions last put there. Every row gets its rule applied, ticked or not, which also
// sets the enabled state and colour of rows in use.
void TformOptEntryArchive::LoadValues() {
    const TDocArchiveOptions& options = DocArchiveOptions();
    auto load = [this](TsbEdit* edit, QCheckBox* box, const std::string& name, bool disabled) {
        edit->setText(TextToQString(name));
        box->setChecked(disabled);
        ApplyRowRule(box);
    };
    // Extended first, so that a disabled String 1 leaves it switched off.
    ckExtendStr1->setChecked(options.String1Extended);
    for (int i = 0; i < 10; ++i) load(edstr[i], ckstr[i], options.StringName[i], options.StringDisabled[i]);
    for (int i = 0; i < 3; ++i) load(edDate[i], ckDate[i], options.DateName[i], options.DateDisabled[i]);
    for (int i = 0; i < 3; ++i) load(edInteger[i], ckInt[i], options.IntegerName[i], options.IntegerDisabled[i]);
    for (int i = 0; i < 3; ++i) load(edLogical[i], ckLog[i], options.LogicalName[i], options.LogicalDisabled[i]);
}

// Writes every field's name and state, changed or not. Setting keys count from 1 while the arrays
// count from 0, so edstr[0] goes to "String 1 Name"; the True/False rows are stored under
// "Logical".
void TformOptEntryArchive::Save(TformdmSbMain& module) {
    // Where the conversion yields no value, the name is stored as an empty string.
    auto text = [](TsbEdit* edit) { return QStringToText(edit->text()).value_or(std::string()); };
    for (int i = 0; i < 10; ++i) module.SetSetting("String " + std::to_string(i + 1) + " Name", text(edstr[i]));
    for (int i = 0; i < 3; ++i) module.SetSetting("Integer " + std::to_string(i + 1) + " Name", text(edInteger[i]));
    for (int i = 0; i < 3; ++i) module.SetSetting("Date " + std::to_string(i + 1) + " Name", text(edDate[i]));
    for (int i = 0; i < 3; ++i) module.SetSetting("Logical " + std::to_string(i + 1) + " Name", text(edLogical[i]));
    for (int i = 0; i < 10; ++i)
        module.SetSetting("String " + std::to_string(i + 1) + " Disabled", BoolText(ckstr[i]->isChecked()));
    // Written as a constant: the form has no control for this setting.
    module.SetSetting("Notes", "True");
    for (int i = 0; i < 3; ++i)
        module.SetSetting("Integer " + std::to_string(i + 1) + " Disabled", BoolText(ckInt[i]->isChecked()));
    for (int i = 0; i < 3; ++i)
        module.SetSetting("Date " + std::to_string(i + 1) + " Disabled", BoolText(ckDate[i]->isChecked()));
    for (int i = 0; i < 3; ++i)
        module.SetSetting("Logical " + std::to_string(i + 1) + " Disabled", BoolText(ckLog[i]->isChecked()));
    module.SetSetting("String 1 Extended", BoolText(ckExtendStr1->isChecked()));
    // Must come after all the writes above. It refreshes the shared options from the module, so
    // other users of DocArchiveOptions, and the next LoadValues, see the new values without a
    // restart.
    LoadArchiveOptions(module, DocArchiveOptions());
}

// Runs the form modally and returns true only if it was closed through Save. Without an owner the
// active window becomes the parent.
bool ShowSystemSettings(QWidget* owner, const std::string& programKey) {
    TformOptEntryArchive form(owner != nullptr ? owner : QApplication::activeWindow(), programKey);
    StoreFormPosition(form, programKey, false);
    form.LoadValues();
    const bool saved = form.exec() == QDialog::Accepted;
    // Reached after Cancel as well as after Save, so the position call with true does not depend
    // on the result.
    StoreFormPosition(form, programKey, true);
    return saved;
}

}  // namespace halvo
