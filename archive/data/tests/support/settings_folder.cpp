// The settings files of a test in a temporary folder.
#include "settings_folder.h"

#include <QFile>

#include "sbregistry.h"

namespace halvo::testing {

TSettingsFolder::TSettingsFolder() {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QFile::decodeName(UserFolder().c_str()));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, QFile::decodeName(SystemFolder().c_str()));
    ResetRegistryFileNames();
}

TSettingsFolder::~TSettingsFolder() {
    // Back to folders nobody writes in a test: each test sets its own.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QFile::decodeName("/nonexistent/halvo-user"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, QFile::decodeName("/nonexistent/halvo-system"));
    ResetRegistryFileNames();
}

}  // namespace halvo::testing
