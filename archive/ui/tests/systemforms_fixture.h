// A list fixture with the security, settings, company and splash forms
// registered at the main window's points; the points are put back after
// each test.
#pragma once

#include "list_fixture.h"
#include "qxsplash.h"
#include "sbmainhooks.h"
#include "sbprogramhooks.h"
#include "sbsecurityforms.h"

namespace halvo::testing {

class SystemFormsFixture : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        saved_ = MainHooks();
        InstallSecurityForms();
        InstallSystemForms();
    }
    void TearDown() override {
        MainHooks() = saved_;
        RegisterShowSecuritySetup(nullptr);
        RegisterCreateSplash(nullptr);
        ListFixture::TearDown();
    }

private:
    TsbMainHooks saved_;
};

}  // namespace halvo::testing
