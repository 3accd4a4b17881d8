// The scanning defaults dialog on a profile in a private registry.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>

#include "modal_script.h"
#include "sbregistry.h"
#include "sbscanningdefaults.h"
#include "settings_folder.h"

namespace halvo::testing {
namespace {

// Checks how the scanning defaults dialog fills its controls, keeps paper and size in step, and
// stores a profile. Two tests work on a dialog object that is never run modally; the third goes
// through ShowScanningDefaults, answers it from a script and then reads the registry back. Key and
// the dialog's SetUp get the same registry key and profile name, so what the dialog writes is what
// the test reads. SetUp has to run before the controls are compared.
constexpr char kProfile[] = "Search Parameters";

class ScanningDefaultsTest : public ::testing::Test {
protected:
    std::string Key() const { return ScanProfileKey(kArchiveRegistryKey, kProfile); }
    // Flattens the controls to type|paper|resolution|width|height|ADF|Duplex, with "-" for an
    // unticked box. QString::number gives six significant digits, enough for 11.693, but a longer
    // value would come out rounded.
    static std::string Shown(const TformSbScanningDefaults& d) {
        return d.cbType->currentText().toStdString() + "|" + d.cbPaperSize->currentText().toStdString() + "|" +
               d.cbRes->currentText().toStdString() + "|" + QString::number(d.edWidth->value()).toStdString() +
               "|" + QString::number(d.edHeight->value()).toStdString() + "|" + (d.ckADF->isChecked() ? "ADF" : "-") +
               "|" + (d.ckDuplex->isChecked() ? "Duplex" : "-");
    }
    // GoogleTest builds a new fixture for each test, so a profile saved by one test does not reach
    // another through this member.
    TSettingsFolder settings_;
};

TEST_F(ScanningDefaultsTest, ANewProfileAndRestoringTheDefaults) {
    TformSbScanningDefaults d;
    d.SetUp(kArchiveRegistryKey, kProfile);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Scanning Defaults"));
    EXPECT_EQ(d.cbPaperSize->count(), 13);
    EXPECT_EQ(d.cbType->count(), 4);
    // With nothing stored, Letter is selected although both sizes are 0: the paper has not filled
    // them in yet.
    EXPECT_EQ(Shown(d), "Black & White|Letter|200|0|0|-|-");
    d.btnSelectScanner->click();
    EXPECT_EQ(d.btnSelectScanner->text(), QStringLiteral("Restore Defaults"));
    EXPECT_EQ(Shown(d), "Black & White|Letter|200|8.5|11|ADF|Duplex");
}

TEST_F(ScanningDefaultsTest, PaperAndSizeFollowEachOther) {
    TformSbScanningDefaults d;
    d.SetUp(kArchiveRegistryKey, kProfile);
    d.btnSelectScanner->click();
    // Restoring the defaults gave Letter at 8.5 by 11; a width of 9 no longer fits that paper, so
    // the choice falls back to "None".
    d.edWidth->setValue(9);
    EXPECT_EQ(d.cbPaperSize->currentText(), QStringLiteral("None"));
    d.cbPaperSize->setCurrentText(QStringLiteral("Legal"));
    EXPECT_EQ(Shown(d), "Black & White|Legal|200|8.5|14|ADF|Duplex");
    // Choosing "None" keeps the last size, here the 8.5 of Legal. The count of 13 shows that
    // "None" is one of the fixed entries and not one added on demand.
    d.cbPaperSize->setCurrentText(QStringLiteral("None"));
    EXPECT_EQ(d.edWidth->value(), 8.5);
    EXPECT_EQ(d.cbPaperSize->count(), 13);
    // A QDoubleSpinBox rounds to its decimals, so getting 999.999 back needs at least three of
    // them. The 1200 below is cut to the same figure, the upper limit.
    d.edHeight->setValue(999.999);
    EXPECT_EQ(d.edHeight->value(), 999.999);
    d.edHeight->setValue(1200);
    EXPECT_EQ(d.edHeight->value(), 999.999);
}

TEST_F(ScanningDefaultsTest, OKSavesInOrderAndCancelLeavesTheRegistry) {
    TModalScript script;
    // Queued before the call below, because ShowScanningDefaults does not return until the dialog
    // is closed.
    script.Then("halvo::TformSbScanningDefaults", [](QWidget& w) {
        auto& d = static_cast<TformSbScanningDefaults&>(w);
        d.cbType->setCurrentText(QStringLiteral("Gray 256"));
        // The sizes are not typed here: picking A4 fills in the 8.268 by 11.693 checked below.
        d.cbPaperSize->setCurrentText(QStringLiteral("A4"));
        d.cbRes->setCurrentText(QStringLiteral("600"));
        d.ckADF->setChecked(true);
        d.ckDuplex->setChecked(false);
        Click(w, "btnOK");
    });
    EXPECT_TRUE(ShowScanningDefaults(nullptr, kProfile, kArchiveRegistryKey));
    EXPECT_TRUE(script.Done());
    std::vector<std::string> names;
    ReadRegistryValueNames(names, Key());
    // The order of the values counts as well as their names: Height is written before Width.
    EXPECT_EQ(names, (std::vector<std::string>{"Type", "Paper Size", "Resolution", "Height", "Width", "Use ADF",
                                               "Duplex"}));
    std::string text;
    ReadRegistryString(Key(), "Resolution", HKEY_CURRENT_USER, text);
    EXPECT_EQ(text, "600");
    EXPECT_EQ(ReadRegistryFloat(Key(), "Width"), 8.268);
    EXPECT_EQ(ReadRegistryFloat(Key(), "Height"), 11.693);

    // Reopened it shows what was saved.
    TformSbScanningDefaults again;
    again.SetUp(kArchiveRegistryKey, kProfile);
    EXPECT_EQ(Shown(again), "Gray 256|A4|600|8.268|11.693|ADF|-");

    TModalScript cancel;
    cancel.Then("halvo::TformSbScanningDefaults", [](QWidget& w) {
        static_cast<TformSbScanningDefaults&>(w).cbType->setCurrentText(QStringLiteral("True Color"));
        Click(w, "btnCancel");
    });
    EXPECT_FALSE(ShowScanningDefaults(nullptr, kProfile, kArchiveRegistryKey));
    EXPECT_TRUE(cancel.Done());
    // The variable still holds "600" from the earlier read, so "Gray 256" can come only from this
    // one.
    ReadRegistryString(Key(), "Type", HKEY_CURRENT_USER, text);
    EXPECT_EQ(text, "Gray 256");
    // Either spelling of the form's name is accepted for the stored window position.
    EXPECT_TRUE(RegistryKeyExists(std::string(kArchiveRegistryKey) + "Window Positions\\formSbScanningDefaults") ||
                RegistryKeyExists(std::string(kArchiveRegistryKey) + "Window Positions\\TformSbScanningDefaults"));
}

}  // namespace
}  // namespace halvo::testing
