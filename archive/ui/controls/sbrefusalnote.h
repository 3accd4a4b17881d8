// The note a dialog shows under its limited edits once one of them refused
// what was typed or pasted into it: a red, word-wrapped label that says
// what the edits take, so that a cut or filtered text is never used
// without the user having been told.
//
// The note shows at once when a watched edit signals Refused (a refused
// key, a paste the length cut or the filter will clean, a text put in
// that the length cut) and stays until every edit that refused was
// emptied. Showing it never clips it: the dialog grows to what its layout
// needs for the note and the texts above it at the dialog's width.
#pragma once

#include <QLabel>

#include <string>
#include <vector>

namespace halvo {

class TsbRuleEdit;

// "A character was not taken: " + subject + " holds only " + the
// characters the edit's filters let through + ", at most " + the edit's
// maximum length + " characters."; an edit without a filter gives the
// length alone (subject + " holds at most ...").
std::string RefusalNoteText(const std::string& subject, const TsbRuleEdit& edit);

class TsbRefusalNote : public QLabel {
    Q_OBJECT

public:
    // Hidden until an edit refuses; named "lblRefused".
    TsbRefusalNote(QWidget* parent, const QString& text);

    // The edit's refusals show the note; emptying it takes its part back.
    void Watch(TsbRuleEdit* edit);

private:
    void Update();

    // Per watched edit, in the order watched: it refused since it was last
    // empty.
    std::vector<bool> refused_;
};

}  // namespace halvo
