// A test whose session "Main" is logged in as Ann and holds the database
// Sales open (shared); the test's own constructor then creates what it
// needs through db.
#pragma once

#include <gtest/gtest.h>

#include "database_fixture.h"

namespace halvo::testing {

class TOpenDatabaseTest : public ::testing::Test {
protected:
    TOpenDatabaseTest() : s(f.NewSession("Main")) {
        s.Login("Ann", "pw");
        db = &f.Open(s);
    }

    TEngineFixture f;
    TORXLocalSessionManager& s;
    TORXLocalDatabaseManager* db = nullptr;
};

}  // namespace halvo::testing
