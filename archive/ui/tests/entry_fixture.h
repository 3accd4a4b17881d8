// What the entry dispatcher and entry form tests share: the list fixture
// with the archive options loaded, the dispatcher module set as the main
// window's, and the rights the tests' administrator needs.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "dmentryex.h"
#include "list_fixture.h"
#include "sbarchiveoptions.h"

namespace halvo::testing {

// Types the text into the form's edit as a user does (replacing its text).
inline void Type(QWidget& form, const char* name, const std::string& text) {
    auto* edit = Child<QLineEdit>(form, name);
    if (edit == nullptr) return;
    edit->setFocus();
    edit->selectAll();
    if (!edit->text().isEmpty()) QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QString::fromStdString(text));
}

// A step that types into the form's edits and saves.
inline std::function<void(QWidget&)> TypeAndSave(std::vector<std::pair<const char*, std::string>> edits) {
    return [edits](QWidget& form) {
        for (const auto& [name, text] : edits) Type(form, name, text);
        Click(form, "btnSave");
    };
}

class EntryFixture : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        if (HasFatalFailure()) return;
        for (const char* task : {"Customer", "Customer Type", "Company Name", "Customer Number", "Invoice Number", "Category",
                                 "Document"})
            for (const char* action : {"Add", "Edit", "Delete"}) Allow(task, action, "Administrators", true);
        LoadArchiveOptions(Module(), DocArchiveOptions());
        dispatcher_ = std::make_unique<TformdmEntryEx>();
        SetEntryDispatcher(dispatcher_.get());
    }
    void TearDown() override {
        SetEntryDispatcher(nullptr);
        dispatcher_.reset();
        ListFixture::TearDown();
    }
    // The dispatcher's New (empty key) or Edit through the lists' handler.
    std::string Dispatch(QObject* sender, dbfw::DataSet* table, bool boNew, const std::string& entryForm,
                         const std::string& field = {}, const std::string& key = {}) {
        return EditOrNewRecordHandler()(sender, table, boNew, false, entryForm, field, entryForm, key, "", {});
    }
    Lines Rows(const std::string& sql) { return ReadRows(DataSetName(), sql); }

    std::unique_ptr<TformdmEntryEx> dispatcher_;
};

}  // namespace halvo::testing
