// Edit pictures: the formats some archive edits hold (phone numbers, social
// security numbers, extensions). A picture is a validator on the edit: a
// key that no text of the format can continue is refused, a text on its way
// to the format is accepted while typing, and an empty text always passes
// (the value is optional). Saving checks the whole text: a text that does
// not match keeps the form open with "<label> does not match its format."
// (the label without its colon) and focuses that edit.
#pragma once

#include <QRegularExpressionValidator>

#include <string>

class QLineEdit;
class QWidget;

namespace halvo {

// The pictures, as regular expressions over the whole text.
// A phone number: "(999) ", "999-" or a blank, then 999-9999.
inline constexpr char kPhonePicture[] = R"((\(\d{3}\) |\d{3}-| )\d{3}-\d{4})";
inline constexpr char kSocialSecurityPicture[] = R"(\d{3}-\d{2}-\d{4})";
// One to seven digits.
inline constexpr char kExtensionPicture[] = R"(\d{1,7})";

class TsbPictureValidator : public QRegularExpressionValidator {
    Q_OBJECT

public:
    // label: the edit's label as shown (a trailing colon is dropped in the
    // message).
    TsbPictureValidator(const QString& picture, const QString& label, QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;
    // Whether the whole text matches (an empty one does).
    bool Matches(const QString& text) const;
    const QString& Label() const { return label_; }
    // "<label> does not match its format."
    std::string MismatchText() const;

private:
    QString label_;
};

// Puts the picture on the edit (the validator owned by the edit).
TsbPictureValidator* SetEditPicture(QLineEdit& edit, const char* picture, const QString& label);

// The first edit of the form (in tab order of creation) whose picture the
// text does not match: its message is shown, it gets the focus, and false
// comes back; true when every picture matches.
bool CheckEditPictures(QWidget& form);

}  // namespace halvo
