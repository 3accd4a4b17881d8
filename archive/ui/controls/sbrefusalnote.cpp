// The refusal note under limited edits.
#include "sbrefusalnote.h"

#include <QColor>
#include <QPalette>

#include <algorithm>

#include "sbedit.h"
#include "sbformstate.h"

namespace halvo {

namespace {

// The characters a typed key may be, as the edit's filters let them
// through (empty: any).
const char* AllowedCharacters(const TsbEditRules& rules) {
    if (rules.AlphaNumOnly) return "letters and digits";
    if (rules.AlphaNumWithSpaceOnly) return "letters, digits and blanks";
    if (rules.DirOnly) return "letters, digits, blanks, \":\", \"\\\" and \"/\"";
    return "";
}

}  // namespace

std::string RefusalNoteText(const std::string& subject, const TsbRuleEdit& edit) {
    const std::string allowed = AllowedCharacters(edit.Rules());
    const std::string length = "at most " + std::to_string(edit.maxLength()) + " characters.";
    return "A character was not taken: " + subject + " holds " +
           (allowed.empty() ? length : "only " + allowed + ", " + length);
}

TsbRefusalNote::TsbRefusalNote(QWidget* parent, const QString& text) : QLabel(text, parent) {
    setObjectName(QStringLiteral("lblRefused"));
    setWordWrap(true);
    QPalette warning = palette();
    warning.setColor(QPalette::WindowText, QColor(Qt::red));
    setPalette(warning);
    hide();
}

void TsbRefusalNote::Watch(TsbRuleEdit* edit) {
    const std::size_t index = refused_.size();
    refused_.push_back(false);
    connect(edit, &TsbRuleEdit::Refused, this, [this, index] {
        refused_[index] = true;
        Update();
    });
    connect(edit, &QLineEdit::textChanged, this, [this, index](const QString& text) {
        if (text.isEmpty()) refused_[index] = false;
        Update();
    });
}

void TsbRefusalNote::Update() {
    const bool refused = std::find(refused_.begin(), refused_.end(), true) != refused_.end();
    if (refused == !isHidden()) return;
    setVisible(refused);
    // A shown dialog grows to show the note whole (an unshown one is sized
    // when it shows).
    if (refused && window()->isVisible()) GrowFormToLayout(*window());
}

}  // namespace halvo
