// The handler types of the archive's lists: what New, Edit, Delete and the
// closing of a list call. A list passes its query as the dataset; a lookup
// combo passes null.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QObject;

namespace halvo {

namespace dbfw {
class DataSet;
}

// Returns the key of the row created or edited, empty when nothing was
// saved.
using TNewEditExecuteEvent = std::function<std::string(
    QObject* sender, dbfw::DataSet* theTable, bool boNew, bool boAll, const std::string& sTheTableName,
    const std::string& sField, const std::string& sEntryForm, const std::string& sTheKey,
    const std::string& sDefault, const std::vector<std::string>& theDefList)>;
// A non-empty errorText is shown by the list.
using TDeleteRecordEvent = std::function<void(QObject* sender, dbfw::DataSet* theTable, const std::string& tableName,
                                              const std::string& keyField, std::string& errorText)>;
// The list, its caption, its class name and an in-out text (empty).
using TListCloseEvent =
    std::function<void(QObject* sender, const std::string& caption, const std::string& className, std::string& text)>;

}  // namespace halvo
