#include "model/AppModel.h"

#include "actions/Revert.h"
#include "actions/Undo.h"
#include "engine/ArrivalRecord.h"
#include "engine/DirectoryWalk.h"
#include "engine/RuleEngine.h"
#include "engine/RunSummary.h"
#include "engine/UndoSafety.h"
#include "model/AppModelWorkers.h"
#include "model/DisplayText.h"
#include "model/Identifiers.h"
#include "model/Paths.h"
#include "storage/Database.h"
#include "watching/WatcherCoordinator.h"

#include <QPointer>

#include <algorithm>
#include <memory>
#include <set>

namespace mirabo {
namespace {

constexpr auto runNowBannerLife = std::chrono::seconds(3);

struct ActiveRules {
    std::vector<Rule> rules;
    std::optional<std::string> watchedRoot;
};

// The rules that would take a restored file straight back: those of the
// enabled folder that holds the restore path, unless watching is paused. A
// store that cannot be read passes its error on: without the rules the undo
// cannot be judged safe.
ActiveRules activeRules(Database& store, const std::string& restorePath, bool paused)
{
    if (paused)
        return {};
    const auto folder = store.withLock([&](Database& db) { return db.folders().folderForPath(restorePath); });
    if (!folder || !folder->enabled)
        return {};
    ActiveRules active;
    active.rules = store.withLock([&](Database& db) { return db.rules().executionRules(folder->id); });
    active.watchedRoot = folder->path;
    return active;
}

// Thrown out of a run when an item's history rows cannot be stored: going on
// would change files that could not be undone from Mirabo.
class HistoryNotSaved : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string historyNotSavedMessage(const std::string& reason)
{
    return "The history could not be saved: " + reason
        + ". Mirabo stopped so that every change it makes can be undone.";
}

// The same when the item in hand was changed and its rows could be kept
// nowhere: what was done to which file, for the user to put right, since
// no undo can.
std::string changesWithoutHistoryMessage(const std::string& reason, const std::vector<HistoryEntry>& changes)
{
    return "The history could not be saved: " + reason
        + ". Mirabo stopped so that no other change goes without history. " + RunSummary::withoutHistoryText(changes);
}

// Undoing a move is a move of Mirabo's own: put back into its folder, the
// item arrives there now; renamed back within its folder, it keeps its date.
// Put back across file systems, it notes its intent as a run's move does, so
// that a kill between the copy and the removal leaves no file in both places.
void revertNotingArrival(const Undo& undo, ArrivalRecord& arrivals, const FileSystem& fs)
{
    ActionExecutor::revert(undo, fs);
    if (const auto* move = std::get_if<Undo::Move>(&undo.value))
        arrivals.noteArrival(move->from, move->to, std::chrono::system_clock::now());
}

// Says in the history that the row of `rows` at `index` is undone. A move
// put back across file systems leaves its file with a new identity: the
// older rows of that file's chain in `rows`, and in the store, learn it, so
// that their own undo knows the file that this undo put there.
void markUndone(Database& store, std::vector<HistoryEntry>& rows, std::size_t index)
{
    const auto& row = rows[index];
    const auto undo = Undo::fromJSON(row.undo);
    const auto* move = std::get_if<Undo::Move>(&undo.value);
    const auto identity = move ? UndoChecker::identityAt(move->from) : std::nullopt;
    // Renamed back within its file system, the file kept its identity, and
    // the older rows know it by that.
    const bool kept = identity && row.resultVolumeId && row.resultFileId
        && *identity == UndoChecker::FileIdentity { *row.resultVolumeId, *row.resultFileId };
    if (!identity || kept) {
        store.withLock([&](Database& db) { db.history().markUndone(row.id); });
        return;
    }
    std::vector<std::string> sameFile;
    const auto earlier = UndoChecker::earlierEntriesOfFileAt(rows, index, move->from);
    for (const auto at : earlier)
        sameFile.push_back(rows[at].id);
    store.withLock([&](Database& db) { db.history().markUndone(row.id, sameFile, *identity); });
    for (const auto at : earlier) {
        // As the store does: a row without an identity is not checked by one.
        if (rows[at].resultVolumeId && rows[at].resultFileId) {
            rows[at].resultVolumeId = identity->first;
            rows[at].resultFileId = identity->second;
        }
    }
    rows[index].status = HistoryStatus::undone;
}

// The rows of the batch that an undo of it would revert, in the order they
// were recorded.
std::vector<HistoryEntry> undoableRows(Database& store, const std::string& batchId)
{
    auto rows = store.withLock([&](Database& db) { return db.history().batch(batchId); });
    std::erase_if(
        rows, [](const HistoryEntry& row) { return row.status != HistoryStatus::applied || !row.reversible; });
    return rows;
}

} // namespace

struct AppModel::UndoOutcome {
    std::optional<std::pair<QString, QString>> alert;
    bool reload = true;
    std::optional<BlockedUndo> blocked;
};

struct AppModel::RunNowOutcome {
    QString text;
    bool hasFailures = false;
    std::vector<std::string> failedEntryIds;
    std::optional<std::pair<QString, QString>> alert;
    bool historyNotSaved = false;
};

// --- Run Now ---

void AppModel::runNow()
{
    if (m_isRunningNow)
        return;
    const WatchedFolder* selected = selectedFolder();
    if (!selected)
        return;
    const WatchedFolder folder = *selected;
    auto read = executionRules(folder, QStringLiteral("Run Now failed"));
    if (!read)
        return;
    auto rules = std::move(*read);
    if (rules.empty()) {
        showRunNowMessage({ QStringLiteral("Run complete — no enabled rules"), false, folder.id });
        return;
    }
    assignIsRunningNow(true);

    QPointer<AppModel> self(this);
    Database* store = m_db.get();
    WatcherCoordinator* coordinator = m_coordinator.get();
    ArrivalRecord* arrivals = m_arrivals.get();
    m_workers->runNow.post(
        [this, self, store, coordinator, arrivals, folder, rules = std::move(rules), stop = m_stop.get_token()] {
            // A walk of a folder that is not there finds nothing, which would
            // read as "no matching files".
            const bool missing = !isExistingFolder(folder.path);
            RunSummary::Counts counts;
            std::vector<std::string> failedEntryIds;
            std::optional<std::pair<QString, QString>> alert;
            bool historyNotSaved = false;
            // The changes of an item whose rows could be kept nowhere.
            std::vector<HistoryEntry> withoutHistory;
            try {
                const auto batchId = makeIdentifier();
                const auto& tracker = coordinator->fileWatcher().writeActivity();
                const auto storeRows = [&](const ScopedPath&, RuleRunResult result) {
                    if (result.history.empty())
                        return;
                    // Stored as each item finishes: a quit or a crash mid-run keeps
                    // the history, and so the undo, of everything already done.
                    // The watcher settles the moved and renamed results a second
                    // later and must find them already evaluated, or it would run
                    // the rules on them again; their records share the commit.
                    const auto states = WatcherCoordinator::evaluatedResultStates(result.history, result.finalState);
                    bool kept = false;
                    try {
                        store->withLock([&](Database& db) { db.waitingItems().record(result.history, states, kept); });
                    } catch (const std::exception& error) {
                        // Rows kept in the journal reach the history at the
                        // latest at the next start, and count as applied;
                        // rows kept nowhere are told file by file.
                        if (kept)
                            counts.add(result.history);
                        else
                            withoutHistory = RunSummary::changesWithoutHistory(std::move(result.history));
                        throw HistoryNotSaved(error.what());
                    }
                    counts.add(result.history);
                    // Only rows that are stored can be found in Activity.
                    for (const auto& entry : result.history) {
                        if (entry.status == HistoryStatus::failed)
                            failedEntryIds.push_back(entry.id);
                    }
                };
                if (!missing)
                    RuleEngine::runFolder(
                        folder.path, rules, batchId, storeRows, tracker, stop, arrivals, *m_fileSystem);
                try {
                    store->withLock([](Database& db) { db.waitingItems().commit(); });
                } catch (const std::exception& error) {
                    throw HistoryNotSaved(error.what());
                }
            } catch (const HistoryNotSaved& error) {
                historyNotSaved = true;
                // Rows still waiting for the store cannot be shown in Activity.
                failedEntryIds.clear();
                alert.emplace(QStringLiteral("Run Now stopped"),
                    displayText(withoutHistory.empty() ? historyNotSavedMessage(error.what())
                                                       : changesWithoutHistoryMessage(error.what(), withoutHistory)));
            } catch (const std::exception& error) {
                alert.emplace(QStringLiteral("Error"), displayText(error.what()));
            }
            RunNowOutcome outcome;
            if (missing)
                outcome.text = displayText(missingFolderText(folder.path));
            else
                outcome.text = displayText(alert
                        ? RunSummary::stoppedMessage(counts, static_cast<int64_t>(withoutHistory.size()))
                        : RunSummary::message(counts));
            outcome.hasFailures = missing || alert || counts.failed > 0;
            outcome.failedEntryIds = std::move(failedEntryIds);
            outcome.alert = std::move(alert);
            outcome.historyNotSaved = historyNotSaved;
            QMetaObject::invokeMethod(
                this,
                [self, folderId = folder.id, outcome = std::move(outcome)] {
                    if (self)
                        self->finishRunNow(folderId, outcome);
                },
                Qt::QueuedConnection);
        });
}

void AppModel::finishRunNow(const std::string& folderId, const RunNowOutcome& outcome)
{
    announceHistoryChange();
    m_lastRunFailures[folderId] = outcome.failedEntryIds;
    showRunNowMessage({ outcome.text, outcome.hasFailures, folderId });
    // The watcher writes to the same store and would move the next file
    // that arrives with no record of it either.
    std::optional<std::string> pauseFailure;
    if (outcome.historyNotSaved && !m_paused)
        pauseFailure = changePaused(true);
    if (outcome.alert) {
        // One alert tells both: a history that was not saved, and a pause
        // that may not outlive this run.
        auto message = outcome.alert->second;
        if (pauseFailure)
            message += QStringLiteral("\n\n") + displayText(*pauseFailure);
        showAlert(outcome.alert->first, message);
    }
    assignIsRunningNow(false);
}

void AppModel::showRunNowMessage(RunNowMessage message)
{
    const auto generation = ++m_runNowMessageGeneration;
    const bool stays = message.hasFailures;
    setRunNowMessage(std::move(message));
    if (stays)
        return;
    // Only this banner is taken down: a newer one outlives the older timer.
    QPointer<AppModel> self(this);
    m_delays->postAfter(runNowBannerLife, [self, generation] {
        if (self && self->m_runNowMessageGeneration == generation)
            self->setRunNowMessage(std::nullopt);
    });
}

void AppModel::showActivity(const std::optional<std::string>& folderId)
{
    if (folderId && m_historyFolderFilterId && *m_historyFolderFilterId != *folderId)
        assignHistoryFolderFilterId(std::nullopt);
    std::vector<std::string> failedEntryIds;
    if (const auto found = folderId ? m_lastRunFailures.find(*folderId) : m_lastRunFailures.end();
        found != m_lastRunFailures.end())
        failedEntryIds = found->second;
    assignMarkedHistoryEntryIds(std::move(failedEntryIds));
    reloadHistory();
    setDetailRoute(DetailRoute::history);
}

// --- Dry Run ---

void AppModel::preview()
{
    if (m_isPreviewing)
        return;
    const WatchedFolder* selected = selectedFolder();
    if (!selected) {
        setPreviewResult(PreviewResult {});
        return;
    }
    const WatchedFolder folder = *selected;
    // Rules that cannot be read would show as a Dry Run in which nothing
    // happens.
    auto read = executionRules(folder, QStringLiteral("Dry Run failed"));
    if (!read)
        return;
    auto rules = std::move(*read);
    if (rules.empty()) {
        setPreviewResult(PreviewResult {});
        return;
    }
    assignIsPreviewing(true);

    QPointer<AppModel> self(this);
    const ArrivalRecord* arrivals = m_arrivals.get();
    m_workers->dryRun.post([this, self, folder, arrivals, rules = std::move(rules), stop = m_stop.get_token()] {
        std::shared_ptr<PreviewResult> result;
        std::optional<QString> failure;
        try {
            if (!isExistingFolder(folder.path))
                throw std::runtime_error(missingFolderText(folder.path));
            result = std::make_shared<PreviewResult>(
                RuleEngine::previewFolder(folder.path, rules, previewMatchLimit, stop, arrivals));
        } catch (const std::exception& error) {
            failure = displayText(error.what());
        }
        QMetaObject::invokeMethod(
            this,
            [self, result, failure] {
                if (!self)
                    return;
                // A Dry Run that failed has no result to show: an empty one
                // would read as "nothing would happen".
                if (result)
                    self->setPreviewResult(std::move(*result));
                else
                    self->showAlert(QStringLiteral("Dry Run failed"), *failure);
                self->assignIsPreviewing(false);
            },
            Qt::QueuedConnection);
    });
}

// --- undo ---

void AppModel::undo(const HistoryEntry& entry)
{
    if (entry.status != HistoryStatus::applied)
        return;
    startUndo([entry, &fs = *m_fileSystem](Database& store, ArrivalRecord& arrivals, bool paused, std::stop_token) {
        UndoOutcome outcome;
        // The row as stored, with its batch: an undo of a newer row of its
        // file may have given it the identity its file has now.
        auto rows = undoableRows(store, entry.batchId);
        auto found
            = std::find_if(rows.begin(), rows.end(), [&](const HistoryEntry& row) { return row.id == entry.id; });
        if (found == rows.end()) {
            // Not one to revert: the safety test says why.
            rows = { entry };
            found = rows.begin();
        }
        const auto index = static_cast<std::size_t>(found - rows.begin());
        const auto& current = rows[index];
        const auto saveMark = [&] {
            try {
                markUndone(store, rows, index);
            } catch (const std::exception& error) {
                outcome.alert.emplace(QStringLiteral("Error"),
                    displayText("The file was put back, but the history could not be saved: "
                        + std::string(error.what()) + "."));
                outcome.reload = false;
            }
            return outcome;
        };
        // Put back by an undo that could not say so.
        if (UndoChecker::isAlreadyUndone(current))
            return saveMark();
        const auto active = activeRules(store, current.originalPath, paused);
        const auto safety = UndoChecker::evaluate(current, active.rules, active.watchedRoot, &arrivals);
        if (!safety.isSafe()) {
            outcome.alert.emplace(QStringLiteral("Can't undo this action"), displayText(*safety.reason()));
            outcome.reload = false;
            if (const auto& rule = safety.reprocessingRule())
                outcome.blocked = BlockedUndo { entry, entry.batchId, { { rule->id, rule->name } } };
            return outcome;
        }
        try {
            revertNotingArrival(Undo::fromJSON(current.undo), arrivals, fs);
        } catch (const std::exception& error) {
            outcome.alert.emplace(QStringLiteral("Error"), displayText(error.what()));
            outcome.reload = false;
            return outcome;
        }
        return saveMark();
    });
}

void AppModel::undoBatch(const std::string& batchId)
{
    startUndo([batchId, &fs = *m_fileSystem](Database& store, ArrivalRecord& arrivals, bool paused, std::stop_token stop) {
        // A batch that cannot be read fails as a whole, with the store's reason.
        auto kept = undoableRows(store, batchId);
        const auto colliding = UndoChecker::collidingRestoreTargets(kept);
        const auto files = UndoChecker::filesActedOn(kept);
        // The files whose chain stopped at a row that was refused or failed:
        // their older rows are left as they are, as undoing them would act
        // on a file that is not where they left it.
        std::set<std::size_t> stopped;
        std::vector<std::string> failures;
        std::optional<std::string> storeFailure;
        BlockedUndo blocked { std::nullopt, batchId, {} };
        // Newest first, so that chained actions unwind in reverse.
        for (auto index = kept.size(); index-- > 0 && !storeFailure;) {
            if (stop.stop_requested())
                break;
            const auto& row = kept[index];
            if (stopped.contains(files[index]))
                continue;
            const auto name = paths::lastComponent(row.originalPath);
            const auto fail = [&](const std::string& reason) {
                failures.push_back(name + ": " + reason);
                stopped.insert(files[index]);
            };
            if (colliding.contains(row.id)) {
                fail("would collide with another file being restored in this batch.");
                continue;
            }
            // Put back by an undo that could not say so.
            if (!UndoChecker::isAlreadyUndone(row)) {
                ActiveRules active;
                try {
                    active = activeRules(store, row.originalPath, paused);
                } catch (const std::exception& error) {
                    storeFailure = error.what();
                    break;
                }
                const auto safety = UndoChecker::evaluate(row, active.rules, active.watchedRoot, &arrivals);
                if (!safety.isSafe()) {
                    fail(*safety.reason());
                    if (const auto& rule = safety.reprocessingRule()) {
                        const std::pair<std::string, std::string> named { rule->id, rule->name };
                        if (std::find(blocked.rules.begin(), blocked.rules.end(), named) == blocked.rules.end())
                            blocked.rules.push_back(named);
                    }
                    continue;
                }
                try {
                    revertNotingArrival(Undo::fromJSON(row.undo), arrivals, fs);
                } catch (const std::exception& error) {
                    fail(error.what());
                    continue;
                }
            }
            // The file is back; a row that cannot say so ends the batch, or
            // the rest would be put back with no record of it.
            try {
                markUndone(store, kept, index);
            } catch (const std::exception& error) {
                storeFailure = error.what();
            }
        }
        UndoOutcome outcome;
        std::string message;
        if (!failures.empty()) {
            message = "Some actions could not be undone:";
            for (const auto& line : failures)
                message += "\n" + line;
        }
        if (storeFailure)
            message += (message.empty() ? "" : "\n\n") + historyNotSavedMessage(*storeFailure);
        if (!message.empty())
            outcome.alert.emplace(QStringLiteral("Error"), displayText(message));
        if (!blocked.rules.empty() && !storeFailure)
            outcome.blocked = std::move(blocked);
        return outcome;
    });
}

void AppModel::startUndo(std::function<UndoOutcome(Database&, ArrivalRecord&, bool paused, std::stop_token)> work)
{
    // Paused is read now: while watching is paused no rule can take the
    // restored file back, whatever happens before the worker gets to it.
    QPointer<AppModel> self(this);
    Database* store = m_db.get();
    ArrivalRecord* arrivals = m_arrivals.get();
    if (m_pendingUndos++ == 0)
        emit isUndoingChanged();
    m_workers->undo.post([this, self, store, arrivals, paused = m_paused, work = std::move(work),
                             stop = m_stop.get_token()] {
        UndoOutcome outcome;
        try {
            outcome = work(*store, *arrivals, paused, stop);
        } catch (const std::exception& error) {
            outcome.alert.emplace(QStringLiteral("Error"), displayText(error.what()));
        }
        arrivals->flush();
        QMetaObject::invokeMethod(
            this,
            [self, outcome] {
                if (self)
                    self->finishUndo(outcome);
            },
            Qt::QueuedConnection);
    });
}

void AppModel::finishUndo(const UndoOutcome& outcome)
{
    if (outcome.reload)
        announceHistoryChange();
    // The busy state ends with the rows already showing the result, and
    // before an alert that may wait for the user.
    if (--m_pendingUndos == 0)
        emit isUndoingChanged();
    if (outcome.alert)
        showAlert(outcome.alert->first, outcome.alert->second, outcome.blocked);
}

void AppModel::undoPausingWatching(const BlockedUndo& blocked)
{
    // Paused, no rule takes a restored file back; the undo reads the switch
    // as it is asked.
    if (!m_paused)
        togglePaused();
    retryBlockedUndo(blocked);
}

void AppModel::undoTurningRulesOff(const BlockedUndo& blocked)
{
    try {
        m_db->withLock([&](Database& db) {
            for (const auto& rule : blocked.rules)
                db.rules().toggle(rule.first, false);
        });
    } catch (const std::exception& error) {
        reloadRules();
        showError(error);
        return;
    }
    reloadRules();
    retryBlockedUndo(blocked);
}

void AppModel::retryBlockedUndo(const BlockedUndo& blocked)
{
    if (blocked.entry)
        undo(*blocked.entry);
    else
        undoBatch(blocked.batchId);
}

} // namespace mirabo
