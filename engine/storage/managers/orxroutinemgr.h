// The manager of one procedure or function of an open database while it is
// in use: opening prepares the routine as the configuration's System user
// (a SQL routine's body, with this manager's context installed on the
// session's evaluator; an external routine's module, bound), closing
// releases it. Errors of either, among them 202 for a module that cannot be
// bound, pass through Open, which leaves the manager closed.
//
// Ownership: the routine belongs to the catalog; the manager table owns the
// manager.
#pragma once

#include <memory>

#include "orxschemamgr.h"

namespace halvo {

class TORXRoutine;

class TORXRoutineManager : public TORXSchemaObjectManager {
public:
    TORXRoutineManager(TORXDatabaseServices& database, TORXRoutine& routine);
    ~TORXRoutineManager() override;

    TORXRoutine& Routine() const { return routine_; }

protected:
    // SQL body: the routine prepared, then its body prepared under this
    // manager's context. External: the routine prepared and its module
    // bound. The session's current user is back on every path; a failure
    // leaves what was done for DoClose to undo.
    void DoOpen() override;
    // Releases what DoOpen did (only that), the body first; every step runs
    // and the first failure goes on.
    void DoClose() override;

private:
    TORXRoutine& routine_;
    bool routinePrepared_ = false;
    bool bodyPrepared_ = false;
    bool moduleBound_ = false;
};

}  // namespace halvo
