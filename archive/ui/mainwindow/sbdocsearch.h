// The document search panel above the document list of the main window
// ("pnlExtraSearch"): one search field per enabled user-defined document
// field, the category, the scan date and a search over all index values,
// laid out on a grid of 24 slots; "Apply" turns the filled fields into the
// list query's condition (sbdocfilter.h) and reopens the list when the
// condition changed.
//
// The panel's controls are children of the host widget and built once per
// host; BuildSearchPanel lays them out again each time the document list is
// shown. User-interface thread only.
#pragma once

#include <QObject>

#include <array>
#include <string>

#include "sbdocfilter.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace halvo {

class TFormsbList;
class TformHlvMain;
class TsbEdit;
class tsbdateTimeEdit;
class tsbdblookupCombo;
class tsbLookupSearchButton;
class tSBquery;

// A slot's place: the label's left edge, the control's left edge and the
// control's top (a label's top is 4 lower).
struct TSearchSlot {
    int LabelLeft = 6;
    int ControlLeft = 111;
    int Top = 4;
    bool operator==(const TSearchSlot&) const = default;
};

// The place of slot k (1 to 24: column (k - 1) mod 3, row (k - 1) div 3);
// a number outside 2 to 24 keeps the previous place.
TSearchSlot NextSearchSlot(int slot, const TSearchSlot& previous);

class TsbDocumentSearchPanel : public QObject {
    Q_OBJECT

public:
    // Builds the controls into the host.
    TsbDocumentSearchPanel(TformHlvMain& window, QWidget& host);

    // The panel of the host, made on first use.
    static TsbDocumentSearchPanel& Of(TformHlvMain& window, QWidget& host);

    std::array<QLabel*, 10> lblStr{};
    std::array<tsbdblookupCombo*, 5> lucString{};
    std::array<tsbLookupSearchButton*, 5> sbStr{};
    std::array<TsbEdit*, 5> edStr{};  // edStr6 .. edStr10
    std::array<QLabel*, 3> lblInt{};
    std::array<tsbdblookupCombo*, 3> lucInt{};
    std::array<tsbLookupSearchButton*, 3> sbInt{};
    std::array<QLabel*, 3> lblDate{};
    std::array<tsbdateTimeEdit*, 3> edDate{};
    std::array<QCheckBox*, 3> ck{};
    QLabel* lblNotes = nullptr;
    TsbEdit* edNotes = nullptr;
    QLabel* lblCat = nullptr;
    tsbdblookupCombo* lucCategory = nullptr;
    tsbLookupSearchButton* sbCat = nullptr;
    QLabel* lblDateScanned = nullptr;
    tsbdateTimeEdit* edDateScanned = nullptr;
    QLabel* lblSearchAll = nullptr;
    TsbEdit* edSearchAll = nullptr;
    QPushButton* btnSearch = nullptr;
    QPushButton* btnCancel = nullptr;

    // Lays the panel out for the current archive options and loads the
    // lookups.
    void BuildSearchPanel();
    // What the enabled fields hold.
    TDocumentSearchValues Values() const;
    // The condition of the fields (errors rise).
    std::string BuildDocumentFilter() const;
    // "Apply": puts the condition into the current document list's query
    // and reopens it when it differs; a refused value is shown and the
    // list keeps its condition.
    void ApplyDocumentFilter();

private:
    TformHlvMain& window_;
    QWidget& host_;
};

// Registers the panel with the main window's hooks.
void InstallDocumentSearch();

}  // namespace halvo
