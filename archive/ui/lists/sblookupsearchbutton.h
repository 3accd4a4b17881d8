// The small search button beside a lookup combo, and the base class of the
// list forms that hand the current row's values to their caller.
#pragma once

#include <QDialog>
#include <QToolButton>

#include <string>
#include <vector>

namespace halvo {

// A control whose lookup search the button opens (the lookup combo).
class TsbLookupSearchable {
public:
    virtual ~TsbLookupSearchable() = default;
    // Opens the search list of the lookup table; showSelect shows its
    // Select button, an empty cancelCaption keeps the default caption.
    virtual void SearchLookup(bool showSelect, const std::string& cancelCaption) = 0;
};

// Flat and transparent, glyph "DbSearch", tool tip "F6 Search". A click
// (after the button's own clicked signal) opens the search of Lookup, with
// Select shown and the default Cancel caption, when Lookup is set.
class tsbLookupSearchButton : public QToolButton {
    Q_OBJECT

public:
    explicit tsbLookupSearchButton(QWidget* parent = nullptr);

    TsbLookupSearchable* Lookup() const { return lookup_; }
    // The control must outlive the button or be cleared first.
    void SetLookup(TsbLookupSearchable* lookup) { lookup_ = lookup; }

private:
    void SearchClicked();

    TsbLookupSearchable* lookup_ = nullptr;
};

// The base of the list forms: FieldNames and FieldValues live as long as
// the form. GatherFieldValues processes pending events and answers true;
// GetResultText hands back nothing. The list form overrides both.
class TformSBBase : public QDialog {
    Q_OBJECT

public:
    explicit TformSBBase(QWidget* parent = nullptr);

    std::vector<std::string> FieldNames;
    std::vector<std::string> FieldValues;

    virtual bool GatherFieldValues(const std::vector<std::string>& fieldNames);
    virtual void GetResultText(std::string& text);
};

}  // namespace halvo
