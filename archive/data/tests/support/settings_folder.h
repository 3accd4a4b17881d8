// Moves the registry's settings files (both roots) into a fresh temporary
// folder for the scope, through QSettings::setPath (and tells the registry,
// which asks QSettings once), and at the end points them at a folder that
// does not exist.
#pragma once

#include <QSettings>
#include <QString>

#include <string>

#include "archive_peer.h"

namespace halvo::testing {

class TSettingsFolder {
public:
    TSettingsFolder();
    ~TSettingsFolder();
    TSettingsFolder(const TSettingsFolder&) = delete;
    TSettingsFolder& operator=(const TSettingsFolder&) = delete;

    // The folder the user scope's files go to.
    std::string UserFolder() const { return folder_.Path() + "/user"; }
    std::string SystemFolder() const { return folder_.Path() + "/system"; }

private:
    TTempFolder folder_{"halvo-settings"};
};

}  // namespace halvo::testing
