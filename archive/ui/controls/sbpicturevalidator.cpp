// Edit pictures.
#include "sbpicturevalidator.h"

#include <QLineEdit>

#include "sbdialogs.h"

namespace halvo {

// The picture text is compiled into the base class's expression once, here. The label is kept only
// for the message that MismatchText builds.
TsbPictureValidator::TsbPictureValidator(const QString& picture, const QString& label, QObject* parent)
    : QRegularExpressionValidator(QRegularExpression(picture), parent), label_(label) {
    // One colon at most is dropped, so "Phone:" is stored as "Phone".
    if (label_.endsWith(QLatin1Char(':'))) label_.chop(1);
}

QValidator::State TsbPictureValidator::validate(QString& input, int& pos) const {
    // The phone and social security pictures need characters, so the base class would not call an
    // empty text Acceptable, and Matches would then fail on an optional edit left blank.
    if (input.isEmpty()) return Acceptable;
    return QRegularExpressionValidator::validate(input, pos);
}

bool TsbPictureValidator::Matches(const QString& text) const {
    // validate takes its text by non-const reference, so it works on a copy.
    QString copy = text;
    int pos = 0;
    return validate(copy, pos) == Acceptable;
}

std::string TsbPictureValidator::MismatchText() const {
    return label_.toStdString() + " does not match its format.";
}

TsbPictureValidator* SetEditPicture(QLineEdit& edit, const char* picture, const QString& label) {
    auto* validator = new TsbPictureValidator(QString::fromLatin1(picture), label, &edit);
    edit.setValidator(validator);
    return validator;
}

bool CheckEditPictures(QWidget& form) {
    for (QLineEdit* edit : form.findChildren<QLineEdit*>()) {
        // The cast gives null for an edit with no validator or one of another kind, and such edits
        // are passed over.
        const auto* picture = qobject_cast<const TsbPictureValidator*>(edit->validator());
        if (picture == nullptr || picture->Matches(edit->text())) continue;
        ShowMessageBox(&form, picture->MismatchText());
        edit->setFocus();
        return false;
    }
    return true;
}

}  // namespace halvo
