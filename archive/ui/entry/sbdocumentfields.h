// The document's fields as the entry and the scan forms lay them out: the
// labels and controls of the user-defined fields (ten strings, the first
// five looked up, the rest typed; three looked-up integers; three dates;
// three logicals), the category and the notes. Each form names its own
// control classes for the typed strings, the dates, the logicals and the
// notes; the names of the members are the forms' own. The form creates,
// places and binds every control; this only declares them (null until then).
#pragma once

#include <array>
#include <cstddef>

class QLabel;

namespace halvo {

class tsbdblookupCombo;
class tsbLookupSearchButton;

inline constexpr std::size_t kDocumentStringFields = 10;
inline constexpr std::size_t kDocumentLookupStrings = 5;
inline constexpr std::size_t kDocumentIntegerFields = 3;
inline constexpr std::size_t kDocumentDateFields = 3;
inline constexpr std::size_t kDocumentLogicalFields = 3;

template <class TStringEdit, class TDateEdit, class TLogicalBox, class TNotesEdit>
struct TsbDocumentFields {
    std::array<QLabel*, kDocumentStringFields> lblStr{};
    std::array<QLabel*, kDocumentIntegerFields> lblInt{};
    std::array<QLabel*, kDocumentDateFields> lblDate{};
    std::array<tsbdblookupCombo*, kDocumentLookupStrings> lucString{};
    // edStr6 .. edStr10
    std::array<TStringEdit*, kDocumentStringFields - kDocumentLookupStrings> edStr{};
    std::array<tsbdblookupCombo*, kDocumentIntegerFields> lucInt{};
    std::array<TDateEdit*, kDocumentDateFields> edDate{};
    std::array<TLogicalBox*, kDocumentLogicalFields> ck{};
    std::array<tsbLookupSearchButton*, kDocumentLookupStrings> sbStr{};
    std::array<tsbLookupSearchButton*, kDocumentIntegerFields> sbInt{};
    tsbLookupSearchButton* sbCat = nullptr;
    QLabel* lblCat = nullptr;
    tsbdblookupCombo* lucCategory = nullptr;
    QLabel* lblNote = nullptr;
    TNotesEdit* edNotes = nullptr;
};

}  // namespace halvo
