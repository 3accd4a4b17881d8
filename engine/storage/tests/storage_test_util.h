// Helpers shared by the storage tests: a private folder per test and the
// engine-error catcher.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "orxerror.h"

namespace halvo::testing {

template <typename F>
EORXException ErrorOf(F&& call) {
    try {
        call();
    } catch (const EORXException& e) {
        return e;
    }
    ADD_FAILURE() << "no engine error";
    return EORXException(0, "");
}

// A fresh folder under the system temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string templ = std::filesystem::temp_directory_path() / "halvo-storage-XXXXXX";
        if (mkdtemp(templ.data()) != nullptr) path_ = templ;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace halvo::testing
