// The SQL script runner: runs the scripts its arguments name (files, or
// folders searched for ".test" files), each as a test case, with the usual
// GoogleTest options.
//
//   sql_script_runner engine/database/tests/sql/dml.test
//   sql_script_runner --gtest_filter='*null*' engine/database/tests/sql
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "orxsqlscript.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " [gtest options] script-or-folder ...\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        const std::string root =
            std::filesystem::is_directory(path) ? path.string() : path.parent_path().string();
        halvo::testing::RegisterSqlScriptTests(halvo::testing::FindSqlScripts(argv[i]), root);
    }
    return RUN_ALL_TESTS();
}
