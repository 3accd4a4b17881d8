// The lookup search button and the list forms' base.
#include "sblookupsearchbutton.h"

#include <QCoreApplication>
#include <QIcon>

namespace halvo {

tsbLookupSearchButton::tsbLookupSearchButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setIcon(QIcon(QStringLiteral(":/DbSearch")));
    setToolTip(QStringLiteral("F6 Search"));
    // Connected first, so the search runs right after the button's own
    // click handling; every other receiver still gets the clicked signal.
    connect(this, &QToolButton::clicked, this, [this] { SearchClicked(); });
}

void tsbLookupSearchButton::SearchClicked() {
    if (lookup_ != nullptr) lookup_->SearchLookup(true, std::string());
}

TformSBBase::TformSBBase(QWidget* parent) : QDialog(parent) {}

bool TformSBBase::GatherFieldValues(const std::vector<std::string>&) {
    QCoreApplication::processEvents();
    return true;
}

void TformSBBase::GetResultText(std::string&) {}

}  // namespace halvo
