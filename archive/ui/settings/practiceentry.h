// The "Company Information" form: the single row of the data set's
// "Practice" table, edited through data-aware edits (each takes no more
// characters than its column holds). "Name" is required, "State" is upper
// case, "Phone" and "Fax" hold the phone picture. Saving posts the row
// (a new one when the table is empty); cancelling or closing without
// saving writes nothing.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QPushButton;

namespace halvo {

class tSBquery;
class tsbdatasource;
class tsbdbedit;

// The phone picture: "(999) ", "999-" or a blank, then 999-9999, then
// optionally a blank, "x" and one to four digits.
inline constexpr char kCompanyPhonePicture[] = R"((\(\d{3}\) |\d{3}-| )\d{3}-\d{4}( x\d{1,4})?)";

class TformCompanyEntry : public QDialog {
    Q_OBJECT

public:
    TformCompanyEntry(QWidget* parent, const std::string& programKey);
    ~TformCompanyEntry() override;

    std::unique_ptr<tSBquery> qryPractice;
    tsbdbedit* edName;
    tsbdbedit* DBEdit1;
    tsbdbedit* DBEdit2;
    tsbdbedit* DBEdit3;
    tsbdbedit* DBEdit5;
    tsbdbedit* DBEdit6;
    tsbdbedit* wwDBEdit2;
    tsbdbedit* wwDBEdit1;
    tsbdbedit* DBEdit7;
    tsbdbedit* DBEdit8;
    QPushButton* btnSave;
    QPushButton* btnCancel;

    // Opens the table's row: the first one, or a new one when it is empty.
    void Prepare();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void btnOkClick();

    std::string programKey_;
    std::unique_ptr<tsbdatasource> dsPractice_;
    bool saved_ = false;
};

// Shows the form (owner null: the application) under the program key;
// true when saved.
bool ShowCompanyEntry(QWidget* owner, const std::string& programKey);

}  // namespace halvo
