// The shared helpers that take a form or a widget: remembering a form's
// position and a few typed-in values per form class in the registry, the
// screen cursor and selecting a combo box item by text.
//
// Registry keys, under the key prefix the caller passes (the archive's key
// "Software\Halvo\Halvo Doc Archive\3\", HKEY_CURRENT_USER):
//   "Window Positions\" + class   "Top", "Left", "Height", "Width"
//                                 (integers), "Maximized" (Boolean), and
//                                 named strings (StoreWindowPositionValue)
//   "FormValues\" + class         named strings (StoreFormValue)
// The class is the form's bare class name ("TformsbLogin", without its
// namespace); forms declare Q_OBJECT so that Qt knows it. Top and Left are
// the form's position (QWidget::pos), Height and Width its size, the screen
// the form's own. Registry failures raise ERegistryError.
#pragma once

#include <QCursor>

#include <string>

class QComboBox;
class QRect;
class QWidget;

namespace halvo {

// The form's class name without its namespace.
std::string FormClassName(const QWidget& form);

// Nothing for an empty prefix. Save: "Maximized" and, when not maximised,
// Top, Left, Height and Width. Restore: the form is laid out first
// (LayOutForm); then the stored place and size (never below what the layout
// needs), moved wholly onto the screen it mostly lies on (the primary one
// when it lies on none), then maximised when "Maximized" reads true;
// without a stored "Top" the form is centred on its screen's available
// area (integer halves), made smaller only where it would not fit.
void StoreFormPosition(QWidget& form, const std::string& keyPrefix, bool save);
// Activates the form's layout; a form given no size takes the size its
// layout suggests, one given a size keeps it, grown to at least what the
// layout needs.
void LayOutForm(QWidget& form);
// Activates the form's layout and grows the form (a fixed-size one too) to
// what the layout needs now, the height its word-wrapped texts take at the
// form's width included; never shrinks it. A shown form is then kept on
// its screen (KeepFormOnScreen).
void GrowFormToLayout(QWidget& form);
// Shrinks the form to fit the area (less a margin for the window frame).
void FitFormToArea(QWidget& form, const QRect& area);
// Moves (and, where it cannot fit, shrinks) the form wholly onto the screen
// that shows most of it, or onto the primary screen when none does.
void KeepFormOnScreen(QWidget& form);
// Nothing for an empty prefix; save writes textToSave under the name, load
// reads it into text.
void StoreWindowPositionValue(QWidget& form, const std::string& keyPrefix, const std::string& name, std::string& text,
                              bool save, const std::string& textToSave);
// text is cleared first; nothing more for an empty prefix. Save writes
// textToSave; load reads the value when it exists (never creating it).
void StoreFormValue(QWidget& form, const std::string& keyPrefix, const std::string& name, std::string& text, bool save,
                    const std::string& textToSave);

// Sets the application's cursor (Qt::ArrowCursor restores the normal one)
// and processes pending events.
void SetScreenCursor(Qt::CursorShape cursor);

// Selects the first item whose text equals the text (case-sensitive); when
// none does the selection stays.
void SelectComboItemByText(QComboBox& combo, const std::string& text);

}  // namespace halvo
