// Running a job in a session: preparing it by name and running its body
// once, as the server's job thread does in a session of its own.
//
// A preparation failure is logged under "Prepare Job" (93) and answered
// with none; a run failure is logged under "Execute Job" (94) and not
// raised, so a failed body keeps the job's old last run. The job's
// Exclusive lock, the evaluator's previous context and the values of the
// body's tree are given back on every path.
#include "orxcursor.h"
#include "orxdatetime.h"
#include "orxexecmgr.h"
#include "orxhandlers.h"
#include "orxlocal_eval.h"
#include "orxlocalsession_config_internal.h"
#include "orxlogmgr.h"
#include "orxreadscope.h"

namespace halvo {

using namespace configops;

namespace {

constexpr std::int32_t kPrepareJobRequest = 93;
constexpr std::int32_t kExecuteJobRequest = 94;

}  // namespace

std::int64_t TORXLocalSessionManager::JobClock() { return CurrentTimestamp(false); }

void TORXLocalSessionManager::BindJobContext(TORXEvaluatorContext& context) {
    context.database = configDatabase_;
    context.CurrentDatabase = configDatabase_;
    BindSessionCallbacks(context, *this);
}

TORXJob* TORXLocalSessionManager::PrepareJob(const std::string& jobName) {
    try {
        const std::string operation = Statement("PREPARE JOB %s", jobName);
        CheckLoggedIn(operation);
        CheckAdministrator(operation);
        TORXReadScope read(*configManager_);
        auto* job = static_cast<TORXJob*>(config_->Jobs().FindByName(jobName, true));
        job->Prepare();
        auto& body = job->Body();
        try {
            TORXEvaluatorContext context;
            BindJobContext(context);
            TORXContextGuard guard(*evaluator_, &context);
            evaluator_->PrepareTree(body.Root());
        } catch (...) {
            try {
                body.ReleaseReferences();
            } catch (...) {
            }
            throw;
        }
        body.ReleaseReferences();
        return job;
    } catch (const std::exception& error) {
        LogException(error, kPrepareJobRequest);
        return nullptr;
    }
}

void TORXLocalSessionManager::ExecuteJob(TORXJob& job) {
    const std::string operation = Statement("EXECUTE JOB %s", job.Name());
    CheckLoggedIn(operation);
    CheckAdministrator(operation);
    try {
        TExclusiveLock lock(*lockManager_);
        lock.Take(job);
        const std::int32_t jobId = job.ID();
        WriteLogEvent(lgInformation, kExecuteJobRequest,
                      FormatEngineMessage("Job: %s Description: %s", {job.Name(), job.Description()}), 0);
        TORXExprToken* root = job.Body().Root();
        {
            TORXEvaluatorContext context;
            BindJobContext(context);
            TORXContextGuard guard(*evaluator_, &context);
            struct TReleaseTree {
                TORXLocalExprEvaluator& evaluator;
                TORXExprToken* root;
                ~TReleaseTree() {
                    try {
                        evaluator.ReleaseTree(root);
                    } catch (...) {
                    }
                }
            } release{*evaluator_, root};
            if (root == nullptr)
                throw EORXException(errc::Routine,
                                    RoutineErrorText(job.Name(), 0, 0, "The job is not prepared"));
            // A stop request ends the body at its next step, on this thread.
            context.OnStatement = [this, &context](TORXExprToken*, const EORXException*) {
                if (jobStopRequested_.load()) context.ExecutionState = TORXEvaluatorContext::kStopRequested;
            };
            TORXRoutineActivation activation(*evaluator_, job.Name(), root->Line, root->Column);
            evaluator_->StatementHandlers().RunRoutine(*root, false);
            if (context.ExecutionState == TORXEvaluatorContext::kStopRequested || jobStopRequested_.load())
                throw EORXException(errc::Routine, RoutineErrorText(job.Name(), root->Line, root->Column,
                                                                    "The job was stopped before it completed"));
        }
        // The update may read the configuration again: the job is found
        // again by its ID.
        configManager_->StartUpdate();
        try {
            auto* current = static_cast<TORXJob*>(config_->Jobs().FindByID(jobId, true));
            current->SetLastRun(JobClock());
            configManager_->CommitUpdate();
        } catch (...) {
            try {
                configManager_->CancelUpdate();
            } catch (...) {
            }
            throw;
        }
    } catch (const std::exception& error) {
        LogException(error, kExecuteJobRequest);
    }
}

}  // namespace halvo
