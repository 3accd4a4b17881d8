// The server window as its users meet it: the window offscreen with its
// real engine on the fixed port, in this process's own network namespace
// (root only), and client sessions in child processes (the window tests'
// client program).
//
// Reported (manual time of one pass):
// - login_p99_ms / login_median_ms: from a client's "login" command to its
//   "HalvoAdmin:<id>" row in the session list, over 100 clients (budget
//   50 ms p99). reply_p99_ms / reply_median_ms: the same login to the
//   client's own reply, over 50 clients (the server's part of it).
// - list256_ms: 256 sessions opened at once (8 client processes of 32
//   sessions each, all connecting together): from the last connect's answer
//   to all 256 rows listed (budget 1 s).
// - remove_p99_ms / remove_max_ms: Remove on that list (the engine's remove,
//   the links and details refreshed) to the list without the row and its
//   counts updated, over 32 removes (budget 100 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "bench_offscreen_app.h"
#include "archive_peer.h"
#include "mainform.h"
#include "namespacelab.h"
#include "orxcomps_runtime.h"
#include "server_ui_support.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[at];
}

bool HasRow(const TMainForm& form, const QString& caption) {
    for (int i = 0; i < form.SessionsListView->topLevelItemCount(); ++i)
        if (form.SessionsListView->topLevelItem(i)->text(0) == caption) return true;
    return false;
}

void BM_ServerWindow(benchmark::State& state) {
    if (!TNamespaceLab::Root()) {
        state.SkipWithError("the server window benchmark needs root (its own network namespace)");
        return;
    }
    static const bool entered = TNamespaceLab::EnterOwnHost("halvo-bench");
    if (!entered) {
        state.SkipWithError(TNamespaceLab::OwnHostProblem().c_str());
        return;
    }
    halvo::bench::EnsureOffscreenApplication();
    ComponentsRuntime runtime;

    for (auto _ : state) {
        TWindowFixture window;
        window.Start();
        TMainForm& form = *window.form;
        if (!form.Engine().Active()) {
            state.SkipWithError("the window's engine did not start");
            return;
        }
        const std::string password = form.Engine().AdministratorPassword();

        // A login to its row.
        std::vector<double> logins;
        for (int i = 0; i < 100; ++i) {
            TClientProcess client("Login" + std::to_string(i));
            if (client.SessionID() == 0) continue;
            const QString row = QStringLiteral("HalvoAdmin:") + QString::number(client.SessionID());
            const Clock::time_point start = Clock::now();
            client.Send("login HalvoAdmin " + password);
            if (!WaitFor([&] { return HasRow(form, row); })) continue;
            logins.push_back(Ms(Clock::now() - start));
            client.ReadLine();
            client.Command("disconnect");
        }
        // The same logins timed to the client's reply alone: what the
        // server's login costs without the window.
        std::vector<double> replies;
        for (int i = 0; i < 50; ++i) {
            TClientProcess client("Reply" + std::to_string(i));
            if (client.SessionID() == 0) continue;
            const Clock::time_point start = Clock::now();
            if (client.Command("login HalvoAdmin " + password)) replies.push_back(Ms(Clock::now() - start));
            client.Command("disconnect");
        }
        // Sessions left by the logins go first.
        std::vector<std::int32_t> ids;
        for (const auto& s : form.Sessions()) ids.push_back(s->Record.SessionID);
        for (const std::int32_t id : ids) form.Engine().RemoveServerSession(id);
        WaitFor([&] { return form.SessionCount() == 0; });

        // 256 sessions at once.
        std::vector<std::unique_ptr<TClientProcess>> clients;
        for (int i = 0; i < 8; ++i)
            clients.push_back(std::make_unique<TClientProcess>("Many" + std::to_string(i), "Many sessions", 32, false));
        for (auto& c : clients) c->WaitConnected();
        const Clock::time_point lastConnect = Clock::now();
        WaitFor([&] { return form.SessionsListView->topLevelItemCount() >= 256; });
        const double listed = Ms(Clock::now() - lastConnect);
        const int rows = form.SessionsListView->topLevelItemCount();

        // Remove on that list.
        std::vector<double> removes;
        for (int i = 0; i < 32 && form.SessionsListView->topLevelItemCount() > 0; ++i) {
            QTreeWidgetItem* item = form.SessionsListView->topLevelItem(form.SessionsListView->topLevelItemCount() / 2);
            form.SessionsListView->setCurrentItem(item);
            const auto* session = static_cast<const TServerSession*>(item->data(0, Qt::UserRole).value<void*>());
            const std::int32_t id = session->Record.SessionID;
            const int before = form.SessionCount();
            const Clock::time_point start = Clock::now();
            form.Engine().RemoveServerSession(id);
            form.UpdateTaskLinks();
            form.ShowSessionDetails(nullptr);
            WaitFor([&] {
                return form.SessionCount() == before - 1 &&
                       form.SessionsListView->topLevelItemCount() == before - 1 &&
                       form.StatusPanelText(2) == QStringLiteral("Sessions: ") + QString::number(before - 1);
            });
            removes.push_back(Ms(Clock::now() - start));
        }
        clients.clear();

        state.SetIterationTime(1);
        state.counters["login_p99_ms"] = Percentile(logins, 0.99);
        state.counters["login_median_ms"] = Percentile(logins, 0.5);
        state.counters["logins"] = static_cast<double>(logins.size());
        state.counters["reply_p99_ms"] = Percentile(replies, 0.99);
        state.counters["reply_median_ms"] = Percentile(replies, 0.5);
        state.counters["list256_ms"] = listed;
        state.counters["rows"] = rows;
        state.counters["remove_p99_ms"] = Percentile(removes, 0.99);
        state.counters["remove_max_ms"] = removes.empty() ? 0 : *std::max_element(removes.begin(), removes.end());
    }
}

BENCHMARK(BM_ServerWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
