// `tsbdatabase`, the archive's database component: a TORXDatabase that
// carries the archive user logged in to the data set, whose name the audit
// columns record. UserPass is kept for the session's own checks and is
// never logged or shown.
#pragma once

#include <string>

#include "orxcomps_database.h"

namespace halvo {

class tsbdatabase : public TORXDatabase {
public:
    explicit tsbdatabase(dbfw::Component* owner = nullptr) : TORXDatabase(owner) {}

    const std::string& UserPass() const { return userPass_; }
    void SetUserPass(const std::string& value) { userPass_ = value; }
    const std::string& Username() const { return username_; }
    void SetUsername(const std::string& value) { username_ = value; }

private:
    std::string userPass_;
    std::string username_;
};

}  // namespace halvo
