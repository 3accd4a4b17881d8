// Fakes for the schema-object manager and virtual table manager tests: a
// session that records its log calls, current users and privilege
// questions; an evaluator whose trigger bodies are scripted actions; an
// execution factory that records the cursors asked for; and a database whose
// lock manager is the real one over a test lock file, with the catalog of a
// base-table fixture.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog_base_table_fixture.h"
#include "orxconfig_lockmgr.h"
#include "orxconfig_trigger.h"
#include "orxcursor.h"
#include "orxdbservices.h"
#include "orxosfilemgr.h"
#include "orxschemamgr.h"
#include "orxstorage_eval.h"
#include "orxvalue.h"
#include "orxviewmgr.h"
#include "orxvtablemgr.h"
#include "session_user_fake.h"

namespace halvo::testing {

class TFakeSession : public TSessionUserFake {
public:
    explicit TFakeSession(TORXLockManager& locks) : locks_(locks) {}

    void WriteLogEvent(std::int32_t, std::int32_t requestCode, const std::string& message, std::int32_t) override {
        logged.push_back(std::to_string(requestCode) + " " + message);
    }
    void LogException(const std::exception& error, std::int32_t requestCode) override {
        const auto* e = dynamic_cast<const EORXException*>(&error);
        logged.push_back(std::to_string(requestCode) + " " + std::to_string(e != nullptr ? e->ErrorCode() : 9999));
    }
    std::string RepairResultText(bool fixed) override { return fixed ? "Fixed" : "Not Fixed"; }
    void ReportVerifyStatus(std::int32_t, const TORXConfigObject&, const std::string&) override {}
    TORXLockManager& ConfigLockManager() override { return locks_; }
    std::vector<std::string> DatabaseFolders() override { return {}; }

    std::vector<std::string> logged;

private:
    TORXLockManager& locks_;
};

// Trigger bodies are actions by trigger name; each run is recorded as
// "<name> <operation> <current user>". A WHEN answer is set per trigger.
class TFakeEvaluator : public TORXStorageEvaluator {
public:
    explicit TFakeEvaluator(TSessionUserFake& session) : session_(session) {}

    TORXEvaluatorContext* InstallContext(TORXEvaluatorContext& context) override {
        TORXEvaluatorContext* previous = current;
        current = &context;
        ++installs;
        return previous;
    }
    void RestoreContext(TORXEvaluatorContext* previous) override { current = previous; }
    void PrepareExpression(TORXCompiledExpr&) override { ++prepared; }
    void ReleaseExpression(TORXCompiledExpr&) override { --prepared; }
    // The WHEN of a trigger: whenAnswers[name] 0 False, 1 True, 2 NULL.
    const TORXValue& Evaluate(TORXCompiledExpr& expression, TORXRowValues*) override {
        result_.SetDataType(dtBoolean);
        const int answer = whenAnswers.at(conditionOwner.at(&expression));
        if (answer == 2)
            result_.SetNull(true);
        else
            result_.SetAsBoolean(answer == 1);
        return result_;
    }
    void EvaluateWithRow(TORXExprToken&, TORXRowValues&) override {}
    void BindTriggerRows(TORXTrigger&, TORXRowValues* oldRow, TORXRowValues* newRow) override {
        boundOld = oldRow;
        boundNew = newRow;
        ++bound;
    }
    void UnbindTriggerRows(TORXTrigger&) override { --bound; }
    void RunTriggerBody(TORXTrigger& trigger) override {
        TORXUser* user = session_.CurrentUser();
        runs.push_back(trigger.Name() + " " + current->operation + " " + (user != nullptr ? user->Name() : "-"));
        const auto action = bodies.find(trigger.Name());
        if (action != bodies.end()) action->second(*current);
    }
    // Makes a trigger's WHEN evaluate to the answer.
    void SetWhen(TORXTrigger& trigger, int answer) {
        trigger.Condition().SetText("1 = 1");
        conditionOwner[&trigger.Condition()] = trigger.Name();
        whenAnswers[trigger.Name()] = answer;
    }

    TORXEvaluatorContext* current = nullptr;
    std::map<std::string, std::function<void(TORXEvaluatorContext&)>> bodies;
    std::map<const TORXCompiledExpr*, std::string> conditionOwner;
    std::map<std::string, int> whenAnswers;
    std::vector<std::string> runs;
    TORXRowValues* boundOld = nullptr;
    TORXRowValues* boundNew = nullptr;
    int bound = 0;
    int installs = 0;
    int prepared = 0;

private:
    TSessionUserFake& session_;
    TORXContainedValue result_;
};

class TFakeFactory : public TORXExecutionFactory {
public:
    std::unique_ptr<TORXCursor> CreateLocalCursor(TORXVirtualTableManager&, const std::string& cursorName,
                                                  bool readOnly, bool exclusive, std::int32_t activeIndex) override {
        asked.push_back(cursorName + (readOnly ? " ro" : " rw") + (exclusive ? " x " : " s ") +
                        std::to_string(activeIndex));
        return nullptr;
    }
    std::unique_ptr<TORXVirtualTableManager> CreateQueryResultTableManager(TORXDatabaseServices&,
                                                                           TORXVirtualTable&) override {
        return nullptr;
    }
    std::unique_ptr<TORXViewQuery> CreateViewQuery(TORXViewManager& manager, bool sensitiveAllowed,
                                                   bool constrained) override {
        return viewQueries ? viewQueries(manager, sensitiveAllowed, constrained) : nullptr;
    }
    std::vector<std::string> asked;
    // Makes the view queries; none when unset.
    std::function<std::unique_ptr<TORXViewQuery>(TORXViewManager&, bool, bool)> viewQueries;
};

// A manager table whose managers come from a function.
class TFunctionManagers : public TORXTableManagers {
public:
    using Factory = std::function<std::unique_ptr<TORXSchemaObjectManager>(TORXPrivilegedSchemaObject&)>;
    TFunctionManagers(TORXDatabaseServices& database, Factory factory)
        : TORXTableManagers(database), factory_(std::move(factory)) {}
    std::unique_ptr<TORXSchemaObjectManager> CreateManager(TORXPrivilegedSchemaObject& object) override {
        return factory_(object);
    }

private:
    Factory factory_;
};

// The database: its lock file in a fresh folder, its catalog with the
// tables of a base-table fixture, and one table of managers.
class TFakeDatabase : public TORXDatabaseServices {
public:
    explicit TFakeDatabase(TFunctionManagers::Factory factory)
        : lockFile(folder.File("Database.HLVLc")),
          locks(files, lockFile, nullptr),
          session(locks),
          evaluator(session),
          managers(*this, std::move(factory)) {
        locks.Open();
    }
    ~TFakeDatabase() override {
        managers.FreeManagers();
        locks.Close();
    }

    TORXCatalog& Catalog() override { return *fixture.catalog; }
    TORXLockManager& LockManager() override { return locks; }
    TORXSchemaObjectManagers& TableManagers() override { return managers; }
    TORXSchemaObjectManagers& ViewManagers() override { return managers; }
    TORXSchemaObjectManagers& RoutineManagers() override { return managers; }
    TORXFileManager& SchemaFileManager(TORXSchema&) override { return files; }
    std::string SchemaFolder(TORXSchema&) override { return folder.path + "/"; }
    bool InTransaction() override { return false; }
    TORXSessionServices& Session() override { return session; }
    TORXStorageEvaluator& Evaluator() override { return evaluator; }
    TORXExecutionFactory& ExecutionFactory() override { return factory; }
    void Close(bool force) override { closes.push_back(force); }

    // A base table with "__RowID" and the given lock number, added.
    TORXBaseTable& AddTable(const std::string& name, std::int32_t lockNumber) {
        TORXBaseTable& table = fixture.AddTable(name);
        table.SetLockNumber(lockNumber);
        return table;
    }

    // A fresh folder for the lock file, removed afterwards.
    struct TFolder {
        TFolder() {
            std::string templ = (std::filesystem::temp_directory_path() / "halvo-schema-XXXXXX").string();
            if (mkdtemp(templ.data()) != nullptr) path = templ;
        }
        ~TFolder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::string File(const std::string& name) const { return path + "/" + name; }
        std::string path;
    } folder;
    TORXOSFileManager files{nullptr};
    std::string lockFile;
    TORXLockManager locks;
    TBaseTableFixture fixture;
    TFakeSession session;
    TFakeEvaluator evaluator;
    TFakeFactory factory;
    TFunctionManagers managers;
    // The force flag of every Close.
    std::vector<bool> closes;
};

}  // namespace halvo::testing
