// The server's system sessions and its jobs: the job check on the job timer,
// one thread per job run, and what a stop waits for.
//
// A job's running and failed-to-prepare marks are kept here by job ID, not
// on the job object: the job thread runs in a session of its own, and the
// job session's configuration may be reloaded (and a dropped job freed)
// while the job runs. The job object's running flag is set when the job
// starts, cleared when its run ends (found again by ID), and mirrors the
// mark each time the job check looks at the job. The job session serves
// one thread at a time for this.
#include <algorithm>
#include <utility>

#include "orxconfig_job.h"
#include "orxconfig_root.h"
#include "orxconfig_users.h"
#include "orxconfigmgr.h"
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxlogmgr.h"
#include "orxserver.h"
#include "orxserver_internal.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Holds the session's configuration read lock for a scope.
class ConfigRead {
public:
    explicit ConfigRead(TORXLocalSessionManager& session) : manager_(session.ConfigManager()) {
        manager_.StartRead();
    }
    ~ConfigRead() {
        try {
            manager_.FinishRead();
        } catch (...) {
        }
    }
    ConfigRead(const ConfigRead&) = delete;
    ConfigRead& operator=(const ConfigRead&) = delete;

private:
    TORXConfigManager& manager_;
};

}  // namespace

// ---------------------------------------------------------------- system sessions

TORXServerSystemSessionManager::TORXServerSystemSessionManager(TORXServerEngineManager& engine,
                                                               bool withSystemInformation)
    : TORXMixedSessionManager(engine, withSystemInformation, false) {}

void TORXServerSystemSessionManager::LoginAsAdministrator() {
    ConfigRead read(*this);
    SetCurrentUser(Config().AdministratorUser());
}

void TORXServerSystemSessionManager::LoginAsUser(const std::string& userName) {
    ConfigRead read(*this);
    SetCurrentUser(nullptr);
    SetCurrentUser(static_cast<TORXUser*>(Config().Users().FindByName(userName, true)));
}

void TORXServerSystemSessionManager::ClearUser() { SetCurrentUser(nullptr); }

bool TORXServerSystemSessionManager::CheckCredentials(const std::string& userName, const std::string& password) {
    ConfigRead read(*this);
    const auto* user = static_cast<const TORXUser*>(Config().Users().FindByName(userName, false));
    return user != nullptr && user->CheckPassword(password);
}

void TORXServerSystemSessionManager::ReportWarning(const std::string& text) {
    if (!holdRestores_) {
        TORXMixedSessionManager::ReportWarning(text);
        return;
    }
    static_cast<TORXServerEngineManager&>(Engine()).HoldRestoreWarning(text);
}

void TORXServerEngineManager::HoldRestoreWarning(const std::string& text) {
    std::lock_guard<std::mutex> lock(restoresMutex_);
    heldRestores_.push_back(text);
}

std::vector<std::string> TORXServerEngineManager::TakeRestoreWarnings() {
    std::lock_guard<std::mutex> lock(restoresMutex_);
    return std::exchange(heldRestores_, {});
}

bool TORXServerEngineManager::CheckCredentials(const std::string& userName, const std::string& password) {
    std::lock_guard<std::mutex> lock(loginSessionMutex_);
    if (loginSession_ == nullptr) return false;
    return loginSession_->CheckCredentials(userName, password);
}

std::int64_t TORXServerSystemSessionManager::JobClock() {
    return static_cast<TORXServerEngineManager&>(Engine()).Now();
}

// ---------------------------------------------------------------- the job check

// Under the job session's read lock, each job of the configuration in turn
// starts when its category passes the server's filter (ignoring case), it
// neither runs nor failed to prepare in this run of the engine, and it is
// due. A job whose user is gone is refused: the refusal is logged once and
// the job marked Stale, and it never runs as another user.
void TORXServerEngineManager::CheckJobs() {
    try {
        ReapJobThreads(false);
        std::lock_guard<std::mutex> check(jobCheckMutex_);
        if (jobSession_ == nullptr) return;
        ConfigRead read(*jobSession_);
        TORXJobs& jobs = jobSession_->Config().Jobs();
        const std::int64_t now = Now();
        for (std::int32_t i = 0; i < jobs.Count(); ++i) {
            TORXJob& job = *jobs.GetJob(i);
            if (!ServerJobCategory.empty() && !SameTextNoCase(ServerJobCategory, job.Category())) continue;
            bool running = false;
            bool unprepared = false;
            {
                std::lock_guard<std::mutex> lock(jobMutex_);
                running = runningJobs_.contains(job.ID());
                unprepared = unpreparedJobs_.contains(job.ID());
            }
            job.SetRunning(running);
            if (running || unprepared || job.Stale() || !job.IsDue(now)) continue;
            if (job.GetUser() == nullptr) {
                job.SetStale(true);
                try {
                    jobSession_->Config().Users().FindByName(job.UserName(), true);
                } catch (const std::exception& e) {
                    LogServerError(e, rqExecuteJob);
                }
                continue;
            }
            StartJob(job);
        }
    } catch (const std::exception& e) {
        LogServerError(e, rqExecuteJob);
    }
}

void TORXServerEngineManager::StartJob(TORXJob& job) {
    auto thread = std::make_unique<TORXServerJobThread>(*this, job);
    thread->SetPriority(2);
    std::lock_guard<std::mutex> lock(jobMutex_);
    runningJobs_.insert(job.ID());
    job.SetRunning(true);
    try {
        thread->Resume();
    } catch (...) {
        runningJobs_.erase(job.ID());
        job.SetRunning(false);
        throw;
    }
    jobThreads_.push_back(std::move(thread));
}

// The job's own running flag is cleared before its mark, in one step as
// far as the job check is concerned, so that whoever sees the mark gone
// sees the flag cleared too.
void TORXServerEngineManager::JobFinished(std::int32_t jobId, bool failedToPrepare) {
    std::lock_guard<std::mutex> check(jobCheckMutex_);
    if (jobSession_ != nullptr) {
        try {
            ConfigRead read(*jobSession_);
            if (auto* job = static_cast<TORXJob*>(jobSession_->Config().Jobs().FindByID(jobId))) job->SetRunning(false);
        } catch (const std::exception& e) {
            LogServerError(e, rqExecuteJob);
        }
    }
    std::lock_guard<std::mutex> lock(jobMutex_);
    runningJobs_.erase(jobId);
    if (failedToPrepare) unpreparedJobs_.insert(jobId);
}

bool TORXServerEngineManager::JobRunning(std::int32_t jobId) {
    std::lock_guard<std::mutex> lock(jobMutex_);
    return runningJobs_.contains(jobId);
}

std::int32_t TORXServerEngineManager::RunningJobCount() {
    std::lock_guard<std::mutex> lock(jobMutex_);
    return static_cast<std::int32_t>(runningJobs_.size());
}

void TORXServerEngineManager::ReapJobThreads(bool all) {
    std::vector<std::unique_ptr<TORXServerJobThread>> done;
    {
        std::lock_guard<std::mutex> lock(jobMutex_);
        if (all) {
            done = std::move(jobThreads_);
            jobThreads_.clear();
        } else {
            for (auto it = jobThreads_.begin(); it != jobThreads_.end();) {
                if ((*it)->Finished()) {
                    done.push_back(std::move(*it));
                    it = jobThreads_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    if (!all) {
        for (auto& thread : done) thread.reset();
        return;
    }
    // A stop asks every running job to stop at its next step and waits for
    // each, the last started first, as long as a busy session is waited
    // for. A job still running then is logged by name and waited for to
    // its end: its thread uses the engine until it returns.
    for (auto& thread : done) thread->RequestStop();
    const std::int64_t bound = static_cast<std::int64_t>(std::max(ServerSessionTimeout, 0)) * 1000;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        std::int64_t waited = 0;
        while (!(*it)->Finished() && waited < bound) {
            SleepMilliseconds(timings_.JobPollMs);
            waited += timings_.JobPollMs;
        }
        if (!(*it)->Finished()) {
            LogServerError(EORXException(errc::Routine, FormatEngineMessage(
                                                            "The job %s did not stop within %s seconds of the "
                                                            "server's stop",
                                                            {(*it)->JobName(), std::to_string(bound / 1000)})),
                           rqExecuteJob);
            while (!(*it)->Finished()) SleepMilliseconds(timings_.JobPollMs);
        }
        it->reset();
    }
}

// ---------------------------------------------------------------- a job run

TORXServerJobThread::TORXServerJobThread(TORXServerEngineManager& engine, TORXJob& job)
    : TORXThread(true),
      engine_(engine),
      jobId_(job.ID()),
      jobName_(job.Name()),
      jobDescription_(job.Description()),
      userName_(job.UserName()) {}

TORXServerJobThread::~TORXServerJobThread() { TerminateAndWait(); }

void TORXServerJobThread::RequestStop() {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    stopRequested_ = true;
    if (session_ != nullptr) session_->RequestJobStop();
}

// In a system session of its own, connected under the job's name, as the
// job's user: prepares the job by name and runs it; a job that cannot be
// prepared is never started again in this run of the engine. Whatever
// happens, the session goes and the job's running mark is cleared; a
// failure is logged as an Error event with request code 94.
void TORXServerJobThread::Run() {
    bool unprepared = false;
    try {
        TORXServerSystemSessionManager* session = engine_.CreateSystemSession(true);
        {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            session_ = session;
            if (stopRequested_) session->RequestJobStop();
        }
        TORXFirstError errors;
        errors.Run([&] {
            session->Connect(LocalProcessIdentification(), jobName_, jobDescription_);
            session->LoginAsUser(userName_);
            if (TORXJob* job = session->PrepareJob(jobName_))
                session->ExecuteJob(*job);
            else
                unprepared = true;
        });
        errors.Run([&] { session->ClearUser(); });
        errors.Run([&] { session->Disconnect(); });
        {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            session_ = nullptr;
        }
        delete session;
        errors.Rethrow();
    } catch (const std::exception& e) {
        engine_.LogServerError(e, rqExecuteJob);
    } catch (...) {
        engine_.LogServerError(EORXRuntimeError("Unknown failure"), rqExecuteJob);
    }
    engine_.JobFinished(jobId_, unprepared);
}

}  // namespace halvo
