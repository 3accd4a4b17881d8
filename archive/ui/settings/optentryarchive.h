// The "System Settings" form: the display names of the nineteen
// user-defined document fields, their "Disabled" switches and String 1's
// "Use Extended Data", saved as data-set settings in a fixed order. Every
// row's controls share a tag (String 1 to 10: 1 to 10, Date 1 to 3: 11 to
// 13, Integer 1 to 3: 14 to 16, True/False 1 to 3: 17 to 19; "Use Extended
// Data" carries 1); a Disabled box switches the edits and other boxes of its
// tag. The name edits turn apostrophes into back-quotes: the names become
// permission tasks written into statements. The rows scroll inside their
// page where the screen is too low for them; Save and Cancel stay beside it.
#pragma once

#include <QDialog>

#include <array>
#include <string>

class QCheckBox;
class QPushButton;
class QTabWidget;

namespace halvo {

class TsbEdit;
class TformdmSbMain;

class TformOptEntryArchive : public QDialog {
    Q_OBJECT

public:
    TformOptEntryArchive(QWidget* parent, const std::string& programKey);

    QTabWidget* tbcMain;
    std::array<TsbEdit*, 10> edstr{};
    std::array<TsbEdit*, 3> edDate{};
    std::array<TsbEdit*, 3> edInteger{};
    std::array<TsbEdit*, 3> edLogical{};
    std::array<QCheckBox*, 10> ckstr{};
    std::array<QCheckBox*, 3> ckDate{};
    std::array<QCheckBox*, 3> ckInt{};
    std::array<QCheckBox*, 3> ckLog{};
    QCheckBox* ckExtendStr1;
    QPushButton* btnSave;
    QPushButton* btnCancel;

    // The archive options into the controls.
    void LoadValues();
    // The settings in their order, then the options reloaded.
    void Save(TformdmSbMain& module);
    // Switches the controls of the box's tag by its state.
    void ApplyRowRule(QCheckBox* box);

private:
    std::string programKey_;
};

// Shows the form (owner null: the application) under the program key;
// true when saved.
bool ShowSystemSettings(QWidget* owner, const std::string& programKey);

}  // namespace halvo
