/*
 * Lets the user edit one scan profile in a modal dialog and writes it back to the registry on
 * confirmation. ShowScanningDefaults drives it: SetUp fills the paper list, applies the defaults
 * and lays the stored profile over them, then exec runs and SaveProfile follows if confirmed.
 * Paper size and the width and height fields update each other through signals: choosing a paper
 * writes the fields, and editing a field selects "None". The shared editSwitch_ breaks that loop
 * while code, not the user, sets the fields. SetUp has to come before exec, since the constructor
 * leaves the paper list, key and profile name empty.
 */
#include "sbscanningdefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>

#include "qttext.h"
#include "sbformstate.h"
#include "sbregistry.h"
#include "sbsystem.h"
#include "sbtwain.h"

namespace halvo {

namespace {

// The parent owns the widget through Qt's object tree, so callers keep the returned pointer but
// must not delete it.
template <class W>
W* Make(QWidget* parent, const char* name, QRect geometry) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

void Caption(QWidget* parent, const char* text, int x, int y) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->move(x, y);
}

// Selects the item of exactly the text; the selection stays otherwise.
void SelectText(QComboBox& combo, const std::string& text) {
    const int i = combo.findText(TextToQString(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0) combo.setCurrentIndex(i);
}

}  // namespace

void FillPaperSizeList(QComboBox& combo) {
    combo.clear();
    for (const std::string& name : PaperSizeNames()) combo.addItem(TextToQString(name));
}

// No separator is added after registryKey, so it must end in a backslash: "A\" with profile "B"
// gives "A\Scan Settings\B", while "A" would give "AScan Settings\B".
std::string ScanProfileKey(const std::string& registryKey, const std::string& profileName) {
    return registryKey + "Scan Settings\\" + profileName;
}

TformSbScanningDefaults::TformSbScanningDefaults(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("formSbScanningDefaults"));
    setWindowTitle(QStringLiteral("Scanning Defaults"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(8);
    setFont(arial);
    setFixedSize(385, 146);
    Caption(this, "Scan Type:", 8, 12);
    cbType = Make<QComboBox>(this, "cbType", {84, 8, 120, 20});
    cbType->addItems({QStringLiteral("Black & White"), QStringLiteral("Gray 256"), QStringLiteral("Color 256"),
                      QStringLiteral("True Color")});
    Caption(this, "Paper Size:", 8, 38);
    cbPaperSize = Make<QComboBox>(this, "cbPaperSize", {84, 34, 120, 20});
    Caption(this, "Resolution:", 8, 64);
    cbRes = Make<QComboBox>(this, "cbRes", {84, 60, 120, 20});
    cbRes->addItems({QStringLiteral("150"), QStringLiteral("200"), QStringLiteral("300"), QStringLiteral("400"),
                     QStringLiteral("600")});
    Caption(this, "Width:", 216, 12);
    edWidth = Make<QDoubleSpinBox>(this, "edWidth", {260, 8, 80, 20});
    Caption(this, "Height:", 216, 38);
    edHeight = Make<QDoubleSpinBox>(this, "edHeight", {260, 34, 80, 20});
    for (QDoubleSpinBox* e : {edWidth, edHeight}) {
        e->setDecimals(3);
        e->setSingleStep(0.5);
        // setValue clamps to this range and rounds to three decimals, so 8.2677 read from a
        // profile is shown, and later saved, as 8.268.
        e->setRange(0.0, 999.999);
    }
    edWidth->setValue(8.5);
    edHeight->setValue(11.0);
    ckADF = Make<QCheckBox>(this, "ckADF", {8, 88, 200, 20});
    ckADF->setText(QStringLiteral("Use Automatic Document Feeder"));
    ckADF->setChecked(true);
    ckDuplex = Make<QCheckBox>(this, "ckDuplex", {216, 88, 120, 20});
    ckDuplex->setText(QStringLiteral("Duplex"));
    ckDuplex->setChecked(true);
    btnSelectScanner = Make<QPushButton>(this, "btnSelectScanner", {8, 116, 110, 24});
    btnSelectScanner->setText(QStringLiteral("Restore Defaults"));
    btnOK = Make<QPushButton>(this, "btnOK", {222, 116, 75, 24});
    btnOK->setText(QStringLiteral("OK"));
    btnOK->setDefault(true);
    btnCancel = Make<QPushButton>(this, "btnCancel", {302, 116, 75, 24});
    btnCancel->setText(QStringLiteral("Cancel"));
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Restoring changes the widgets only; the stored profile stays as it was until the dialog is
    // confirmed.
    connect(btnSelectScanner, &QPushButton::clicked, this, [this] { RestoreScanDefaults(); });
    // The change handlers are connected after the initial values are set, so nothing above
    // triggers them.
    connect(cbPaperSize, &QComboBox::currentIndexChanged, this, [this] { cbPaperSizeChange(); });
    connect(edWidth, &QDoubleSpinBox::valueChanged, this, [this] { edWidthChange(); });
    connect(edHeight, &QDoubleSpinBox::valueChanged, this, [this] { edWidthChange(); });
}

void TformSbScanningDefaults::SetUp(const std::string& registryKey, const std::string& profileName) {
    registryKey_ = registryKey;
    profileName_ = profileName;
    editSwitch_ = false;  // filling the list selects its first name
    FillPaperSizeList(*cbPaperSize);
    editSwitch_ = true;
    StoreFormPosition(*this, registryKey_, false);
    // Defaults go in before the profile, so a stored text that its list does not contain leaves
    // the default selected, and an empty key or profile name leaves all defaults in place.
    RestoreScanDefaults();
    LoadProfile();
}

void TformSbScanningDefaults::RestoreScanDefaults() {
    cbType->setCurrentText(QStringLiteral("Black & White"));
    cbRes->setCurrentText(QStringLiteral("200"));
    edWidth->setValue(8.5);
    edHeight->setValue(11.0);
    ckADF->setChecked(true);
    ckDuplex->setChecked(true);
    // Must stay last: with editSwitch_ on, a changed width or height above selects "None", and
    // this puts "Letter" back.
    SelectText(*cbPaperSize, "Letter");
}

void TformSbScanningDefaults::LoadProfile() {
    if (registryKey_.empty() || profileName_.empty()) return;
    const std::string key = ScanProfileKey(registryKey_, profileName_);
    // The paper size is selected before the stored height and width are set, because selecting it
    // overwrites both fields.
    for (auto [combo, name] : {std::pair{cbType, "Type"}, std::pair{cbPaperSize, "Paper Size"},
                               std::pair{cbRes, "Resolution"}}) {
        std::string text;
        ReadRegistryString(key, name, HKEY_CURRENT_USER, text);
        SelectText(*combo, text);
    }
    // With the switch left on, a stored width that differs from the selected paper's would turn
    // the paper into "None" during loading.
    editSwitch_ = false;
    edHeight->setValue(ReadRegistryFloat(key, "Height"));
    edWidth->setValue(ReadRegistryFloat(key, "Width"));
    editSwitch_ = true;
    ckADF->setChecked(ReadRegistryBool(key, "Use ADF"));
    ckDuplex->setChecked(ReadRegistryBool(key, "Duplex"));
}

void TformSbScanningDefaults::SaveProfile() {
    if (registryKey_.empty() || profileName_.empty()) return;
    const std::string key = ScanProfileKey(registryKey_, profileName_);
    // The displayed item texts are the stored values, so rewording an item in a list makes
    // LoadProfile miss it in existing profiles.
    WriteRegistryString(key, "Type", QStringToStoredText(cbType->currentText()));
    WriteRegistryString(key, "Paper Size", QStringToStoredText(cbPaperSize->currentText()));
    WriteRegistryString(key, "Resolution", QStringToStoredText(cbRes->currentText()));
    WriteRegistryFloat(key, "Height", edHeight->value());
    WriteRegistryFloat(key, "Width", edWidth->value());
    WriteRegistryBool(key, "Use ADF", ckADF->isChecked());
    WriteRegistryBool(key, "Duplex", ckDuplex->isChecked());
}

void TformSbScanningDefaults::cbPaperSizeChange() {
    double width = edWidth->value(), height = edHeight->value();
    // The fields' current values go in as the starting width and height; a false result leaves
    // both fields untouched.
    if (!PaperSizeDimensions(QStringToStoredText(cbPaperSize->currentText()), width, height)) return;
    // The earlier state is put back rather than true, because SetUp also gets here with the switch
    // off while it fills the list.
    const bool saved = editSwitch_;
    editSwitch_ = false;
    edWidth->setValue(width);
    edHeight->setValue(height);
    editSwitch_ = saved;
}

// Serves both size fields. Stepping the width from 8.5 to 9.0 by hand selects "None", whereas the
// same change made by cbPaperSizeChange keeps the chosen paper.
void TformSbScanningDefaults::edWidthChange() {
    if (editSwitch_) SelectText(*cbPaperSize, "None");
}

// The two strings come in the opposite order to SetUp's, and the compiler cannot catch a swap.
bool ShowScanningDefaults(QWidget* owner, const std::string& profileName, const std::string& registryKey) {
    TformSbScanningDefaults dialog(owner);
    dialog.SetUp(registryKey, profileName);
    const int result = dialog.exec();
    const bool confirmed = result == QDialog::Accepted || result == 4;
    if (confirmed) dialog.SaveProfile();
    // Runs after Cancel too, unlike the saving of the profile.
    StoreFormPosition(dialog, registryKey, true);
    return confirmed;
}

}  // namespace halvo
