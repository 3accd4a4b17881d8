// `TformCategoryEntry`: adds and edits rows of "Category". A new category
// of the type "Document" also gives every group of the data set the rights
// "View", "Add", "Edit" and "Delete" on the task "Document <name>" (one
// "Permission" row each, in that order per group), so that it can be used
// at once. An existing category keeps its name; its type (unless locked),
// inactive flag and notes can change.
//
// Save refuses an empty name ("You must enter a Category name."), the name
// "None" in any letter case ("\"None\" is an invalid Category name.") and,
// for a new category, a name stored in capitals with the same type in
// capitals ("\"<name>\" already exists."). Permission rows written before a
// failed post stay. User-interface thread only.
#pragma once

#include <string>

#include "sbentryforms.h"

class QLabel;
class QPushButton;

namespace halvo {

class tsbdbedit;
class TsbDBCheckBox;
class TsbDBComboBox;
class TsbDBMemo;

class TformCategoryEntry : public TsbEntryForm {
    Q_OBJECT

public:
    explicit TformCategoryEntry(QWidget* owner = nullptr);

    tsbdbedit* edCategory = nullptr;
    TsbDBComboBox* cbType = nullptr;
    TsbDBCheckBox* DBCheckBox1 = nullptr;
    TsbDBMemo* DBMemo1 = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
    tSBquery* qryCategory() const { return query_.get(); }
    bool NewCategory() const { return newCategory_; }

    // The process-wide result key: the key the form was shown with, after
    // a save the saved "Category Name".
    static std::string& ResultKey();

    void Prepare(const std::string& key, const std::string& programKey, const std::string& categoryType,
                 bool lockType);
    void btnSaveClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The permission rows of a new document category for every group.
    void AddCategoryPermissions(const std::string& name);

    bool newCategory_ = false;
};

// The category form for a name (empty: a new category), with a type to
// preset (empty: none) that the lock flag makes read-only; true when saved.
bool ShowCategoryEntry(QWidget* owner, const std::string& key, const std::string& programKey,
                       const std::string& categoryType, bool lockType);

}  // namespace halvo
