// CREATE, ALTER, DROP and RENAME of jobs, modules, text filters, word
// generators and migrators; dropping a word generator rebuilds the text
// indexes that used it (configuration G5).
#include "orxlocalsession_config_internal.h"

namespace halvo {

using namespace configops;

// ---------------------------------------------------------------------------
// Jobs

TORXJob* TORXLocalSessionManager::BeginCreateJob(const std::string& name) {
    TConfigOperations ops(*this);
    // The cast is unchecked and holds because the first callback makes the object from the job
    // collection. The second gives it a free lock number, as is done for modules and users, the
    // other kinds whose drop and rename take an exclusive lock. Text filters, word generators,
    // migrators and roles get no number and are not locked.
    return static_cast<TORXJob*>(ops.BeginCreate(
        Statement("CREATE JOB %s", name), name, [&] { return config_->Jobs().NewItem(); },
        [&](TORXConfigObject& object) { static_cast<TORXJob&>(object).SetLockNumber(config_->FreeJobLockNumber()); }));
}

void TORXLocalSessionManager::CommitCreateJob(TORXJob* job) {
    // CommitCreate is given the collection as well as the job, because a new job still has to find
    // its place there. CommitAlterJob passes the job alone, since BeginAlterJob found it in the
    // collection by name.
    TConfigOperations(*this).CommitCreate(job, config_->Jobs());
}

// The argument is ignored: the session's open bracket is what gets cancelled, whichever object the
// caller passes. The other cancel methods work the same way, for creating and for altering.
void TORXLocalSessionManager::CancelCreateJob(TORXJob*) { CancelConfigBracket(); }

TORXJob* TORXLocalSessionManager::BeginAlterJob(const std::string& name) {
    TConfigOperations ops(*this);
    // The flag true asks for administrator rights; BeginAlterUser is the one place that can pass
    // false. The callback ties the job's lock to the bracket b rather than to this call, because
    // ops is gone on return while the caller goes on editing the job until commit or cancel.
    return static_cast<TORXJob*>(
        ops.BeginAlter(Statement("ALTER JOB %s", name), true, config_->Jobs(), name,
                       [&](TORXConfigObject& object, TConfigBracket& b) { ops.LockForBracket(object, b); }));
}

void TORXLocalSessionManager::CommitAlterJob(TORXJob* job) { TConfigOperations(*this).CommitAlter(job); }

void TORXLocalSessionManager::CancelAlterJob(TORXJob*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropJob(const std::string& name) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    steps.before = [&](TORXConfigObject& object, TExclusiveLock& lock) {
        // Jobs, users and roles are dropped through this check, while modules, text filters, word
        // generators and migrators use the plain CheckNotSystem. Keep the two apart when copying a
        // drop from one kind to another.
        ops.SystemCheckUnlessSystem(object);
        // Nothing is propagated first, unlike in DropModule, so whatever depends on the job at
        // this moment blocks the drop. Both checks come before the lock, so a refused drop does
        // not take it.
        object.CheckNoDependents(kActionDropped);
        // Held while the job leaves and the change is written: a running
        // job (which holds it) cannot be dropped.
        lock.Take(static_cast<TORXJob&>(object));
    };
    ops.Drop(Statement("DROP JOB %s", name), config_->Jobs(), name, steps);
}

void TORXLocalSessionManager::RenameJob(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    // The flag before the callback is false for jobs, users and roles and true for the other four
    // kinds, the same split as between the two system checks in the drops.
    ops.Rename(Statement("RENAME JOB %s TO %s", name, newName), config_->Jobs(), name, newName, false,
               [&](TORXConfigObject& object, TExclusiveLock& lock) {
                   auto& job = static_cast<TORXJob&>(object);
                   // ExecuteJob holds this lock from before it logs the job's name until the last
                   // run is stored, so the name and the body text cannot change under a running
                   // body.
                   lock.Take(job);
                   object.SetName(newName);
                   // The stored definition names the job too; a name that is
                   // not a plain identifier is quoted there.
                   job.Body().RenameInText(newName);
               });
}


// ---------------------------------------------------------------------------
// Modules

TORXModule* TORXLocalSessionManager::BeginCreateModule(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXModule*>(ops.BeginCreate(
        Statement("CREATE MODULE %s", name), name, [&] { return config_->Modules().NewItem(); },
        [&](TORXConfigObject& object) {
            // Modules have their own source of free lock numbers, separate from the ones for jobs
            // and users, so the call must match the kind being created.
            static_cast<TORXModule&>(object).SetLockNumber(config_->FreeModuleLockNumber());
        }));
}

void TORXLocalSessionManager::CommitCreateModule(TORXModule* module) {
    TConfigOperations(*this).CommitCreate(module, config_->Modules());
}

void TORXLocalSessionManager::CancelCreateModule(TORXModule*) { CancelConfigBracket(); }

TORXModule* TORXLocalSessionManager::BeginAlterModule(const std::string& name) {
    TConfigOperations ops(*this);
    // As for jobs, the module stays locked for as long as the bracket is open, so the lock
    // outlives this call and covers the caller's edits.
    return static_cast<TORXModule*>(
        ops.BeginAlter(Statement("ALTER MODULE %s", name), true, config_->Modules(), name,
                       [&](TORXConfigObject& object, TConfigBracket& b) { ops.LockForBracket(object, b); }));
}

void TORXLocalSessionManager::CommitAlterModule(TORXModule* module) { TConfigOperations(*this).CommitAlter(module); }

void TORXLocalSessionManager::CancelAlterModule(TORXModule*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropModule(const std::string& name) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    // The callback captures by reference, which is sound because steps is handed to ops.Drop below
    // and used while this method's locals still exist. Do not store it for later use.
    steps.before = [&](TORXConfigObject& object, TExclusiveLock& lock) {
        object.CheckNotSystem();
        // The lock comes before the propagation, so other objects are not touched on behalf of a
        // module that someone else is holding.
        lock.Take(static_cast<TORXModule&>(object));
        object.PropagateDrop();
        // This check follows PropagateDrop on purpose: it judges the dependents that remain once
        // the propagation has run. Placed earlier, it would also refuse for those the propagation
        // deals with.
        object.CheckNoDependents(kActionDropped);
    };
    ops.Drop(Statement("DROP MODULE %s", name), config_->Modules(), name, steps);
}

void TORXLocalSessionManager::RenameModule(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    ops.Rename(Statement("RENAME MODULE %s TO %s", name, newName), config_->Modules(), name, newName, true,
               [&](TORXConfigObject& object, TExclusiveLock& lock) {
                   lock.Take(static_cast<TORXModule&>(object));
                   // The module still has its old name here, so the propagation can work with both
                   // the old and the new one. After SetName the old name would no longer be
                   // available from the object.
                   object.PropagateRename(newName);
                   object.SetName(newName);
               });
}

// ---------------------------------------------------------------------------
// Text filters

TORXTextFilter* TORXLocalSessionManager::BeginCreateTextFilter(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXTextFilter*>(ops.BeginCreate(Statement("CREATE TEXT FILTER %s", name), name,
                                                        [&] { return config_->TextFilters().NewItem(); }));
}

void TORXLocalSessionManager::CommitCreateTextFilter(TORXTextFilter* filter) {
    TConfigOperations(*this).CommitCreate(filter, config_->TextFilters());
}

void TORXLocalSessionManager::CancelCreateTextFilter(TORXTextFilter*) { CancelConfigBracket(); }

TORXTextFilter* TORXLocalSessionManager::BeginAlterTextFilter(const std::string& name) {
    TConfigOperations ops(*this);
    // No callback is passed, so altering a text filter adds no lock and no check of its own; the
    // administrator requirement still applies.
    return static_cast<TORXTextFilter*>(
        ops.BeginAlter(Statement("ALTER TEXT FILTER %s", name), true, config_->TextFilters(), name));
}

void TORXLocalSessionManager::CommitAlterTextFilter(TORXTextFilter* filter) {
    TConfigOperations(*this).CommitAlter(filter);
}

void TORXLocalSessionManager::CancelAlterTextFilter(TORXTextFilter*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropTextFilter(const std::string& name) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    // The lock argument goes unused because text filters carry no lock number. There is no
    // propagation either, so a filter that is still in use cannot be dropped until its dependents
    // let go of it.
    steps.before = [](TORXConfigObject& object, TExclusiveLock&) {
        object.CheckNotSystem();
        object.CheckNoDependents(kActionDropped);
    };
    ops.Drop(Statement("DROP TEXT FILTER %s", name), config_->TextFilters(), name, steps);
}

void TORXLocalSessionManager::RenameTextFilter(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    // Changing the name is the whole step: unlike modules and word generators, a text filter does
    // not pass its new name on to other objects.
    ops.Rename(Statement("RENAME TEXT FILTER %s TO %s", name, newName), config_->TextFilters(), name, newName, true,
               [&](TORXConfigObject& object, TExclusiveLock&) { object.SetName(newName); });
}

// ---------------------------------------------------------------------------
// Word generators

TORXWordGenerator* TORXLocalSessionManager::BeginCreateWordGenerator(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXWordGenerator*>(ops.BeginCreate(Statement("CREATE WORD GENERATOR %s", name), name,
                                                           [&] { return config_->WordGenerators().NewItem(); }));
}

void TORXLocalSessionManager::CommitCreateWordGenerator(TORXWordGenerator* generator) {
    TConfigOperations(*this).CommitCreate(generator, config_->WordGenerators());
}

void TORXLocalSessionManager::CancelCreateWordGenerator(TORXWordGenerator*) { CancelConfigBracket(); }

TORXWordGenerator* TORXLocalSessionManager::BeginAlterWordGenerator(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXWordGenerator*>(
        ops.BeginAlter(Statement("ALTER WORD GENERATOR %s", name), true, config_->WordGenerators(), name));
}

void TORXLocalSessionManager::CommitAlterWordGenerator(TORXWordGenerator* generator) {
    TConfigOperations(*this).CommitAlter(generator);
}

void TORXLocalSessionManager::CancelAlterWordGenerator(TORXWordGenerator*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropWordGenerator(const std::string& name) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    steps.before = [&](TORXConfigObject& object, TExclusiveLock&) {
        object.CheckNotSystem();
        auto& generator = static_cast<TORXWordGenerator&>(object);
        // The uses are collected before PropagateDrop, because afterwards the indexes may no
        // longer refer to the generator and the search could miss them. The list is a local copy,
        // so it survives the propagation.
        const std::vector<TTextIndexUse> uses = ops.TextIndexesUsing(generator);
        object.PropagateDrop();
        // The rebuild comes after the propagation, so the indexes are built from definitions that
        // have already been told of the drop. This takes the place of CheckNoDependents: a text
        // index using the generator is rebuilt rather than blocking the drop. An exception here
        // leaves through ops.Drop.
        ops.RebuildTextIndexes(uses);  // configuration G5
    };
    ops.Drop(Statement("DROP WORD GENERATOR %s", name), config_->WordGenerators(), name, steps);
}

void TORXLocalSessionManager::RenameWordGenerator(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    ops.Rename(Statement("RENAME WORD GENERATOR %s TO %s", name, newName), config_->WordGenerators(), name, newName,
               true, [&](TORXConfigObject& object, TExclusiveLock&) {
                   // The same order as in RenameModule, propagation first and own name last, but
                   // without a lock.
                   object.PropagateRename(newName);
                   object.SetName(newName);
               });
}

// ---------------------------------------------------------------------------
// Migrators

TORXMigrator* TORXLocalSessionManager::BeginCreateMigrator(const std::string& name) {
    TConfigOperations ops(*this);
    // No setup callback is needed, since a migrator has no lock number to receive.
    return static_cast<TORXMigrator*>(
        ops.BeginCreate(Statement("CREATE MIGRATOR %s", name), name, [&] { return config_->Migrators().NewItem(); }));
}

void TORXLocalSessionManager::CommitCreateMigrator(TORXMigrator* migrator) {
    TConfigOperations(*this).CommitCreate(migrator, config_->Migrators());
}

void TORXLocalSessionManager::CancelCreateMigrator(TORXMigrator*) { CancelConfigBracket(); }

TORXMigrator* TORXLocalSessionManager::BeginAlterMigrator(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXMigrator*>(
        ops.BeginAlter(Statement("ALTER MIGRATOR %s", name), true, config_->Migrators(), name));
}

void TORXLocalSessionManager::CommitAlterMigrator(TORXMigrator* migrator) {
    TConfigOperations(*this).CommitAlter(migrator);
}

void TORXLocalSessionManager::CancelAlterMigrator(TORXMigrator*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropMigrator(const std::string& name) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    // Migrators follow the text filter pattern: a system object or one with dependents is refused,
    // and nothing is propagated or locked.
    steps.before = [](TORXConfigObject& object, TExclusiveLock&) {
        object.CheckNotSystem();
        object.CheckNoDependents(kActionDropped);
    };
    ops.Drop(Statement("DROP MIGRATOR %s", name), config_->Migrators(), name, steps);
}

void TORXLocalSessionManager::RenameMigrator(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    ops.Rename(Statement("RENAME MIGRATOR %s TO %s", name, newName), config_->Migrators(), name, newName, true,
               [&](TORXConfigObject& object, TExclusiveLock&) { object.SetName(newName); });
}

}  // namespace halvo
