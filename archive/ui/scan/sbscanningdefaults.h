// `TformSbScanningDefaults`, the "Scanning Defaults" dialog: edits one scan
// profile (scan type, paper size, resolution, custom width and height,
// feeder and duplex) under <registry key>"Scan Settings\"<profile>, which
// the scan and import form reads for its next scans. User-interface thread
// only.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QPushButton;

namespace halvo {

// Fills the combo with the thirteen paper names, after clearing it.
void FillPaperSizeList(QComboBox& combo);

// The profile's key: <registry key>"Scan Settings\"<profile name>.
std::string ScanProfileKey(const std::string& registryKey, const std::string& profileName);

class TformSbScanningDefaults : public QDialog {
    Q_OBJECT

public:
    explicit TformSbScanningDefaults(QWidget* owner = nullptr);

    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnSelectScanner = nullptr;  // "Restore Defaults"
    QComboBox* cbType = nullptr;
    QComboBox* cbPaperSize = nullptr;
    QComboBox* cbRes = nullptr;
    QDoubleSpinBox* edWidth = nullptr;
    QDoubleSpinBox* edHeight = nullptr;
    QCheckBox* ckADF = nullptr;
    QCheckBox* ckDuplex = nullptr;

    void SetUp(const std::string& registryKey, const std::string& profileName);
    void RestoreScanDefaults();
    void LoadProfile();
    void SaveProfile();
    // Whether edits of width and height select the paper "None".
    bool EditSwitch() const { return editSwitch_; }

private:
    void cbPaperSizeChange();
    void edWidthChange();

    std::string registryKey_;
    std::string profileName_;
    bool editSwitch_ = true;
};

// Runs the dialog on the profile; true (the profile saved) when confirmed.
bool ShowScanningDefaults(QWidget* owner, const std::string& profileName, const std::string& registryKey);

}  // namespace halvo
