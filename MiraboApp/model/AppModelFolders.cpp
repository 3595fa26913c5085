#include "model/AppModel.h"

#include "model/AppModelWorkers.h"

#include "model/DisplayText.h"
#include "model/Identifiers.h"
#include "model/Paths.h"
#include "model/RuleRunStatsLoader.h"
#include "model/Time.h"
#include "storage/Database.h"
#include "watching/WatcherCoordinator.h"

#include <QPointer>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace mirabo {
namespace {

// A failed read gives the fallback.
template <typename Body> auto readOr(Database& db, Body&& body, std::invoke_result_t<Body, Database&> fallback)
{
    try {
        return db.withLock(std::forward<Body>(body));
    } catch (const std::exception&) {
        return fallback;
    }
}

// Passes on every failure of the store, but not the refusal of an order
// that is out of date.
template <typename Body> void reorderUnlessOutOfDate(Body&& body)
{
    try {
        body();
    } catch (const ReorderRefused&) {
        // The dragged order was made before an item came or went elsewhere.
        // The reload that follows puts the list back in the stored order,
        // which shows that the drop did not take; nothing was lost.
    }
}

} // namespace

std::string AppModel::readFailureText(const std::string& what, const std::exception& error)
{
    return "The " + what + " could not be read: " + error.what() + ".";
}

bool AppModel::writeShowingErrors(const std::function<void(Database&)>& body)
{
    try {
        m_db->withLock(body);
        return true;
    } catch (const std::exception& error) {
        showError(error);
        return false;
    }
}

// --- reloads ---

void AppModel::reloadFolders()
{
    std::vector<WatchedFolder> folders;
    try {
        folders = m_db->withLock([](Database& db) { return db.folders().list(); });
    } catch (const std::exception& error) {
        // The sidebar and the watches stay as they were: an empty list would
        // read as "no folders" and stop watching every one of them.
        showAlert(QStringLiteral("Error"), displayText(readFailureText("watched folders", error)));
        return;
    }
    assignFolders(std::move(folders));
    const auto exists = [this](const std::optional<std::string>& id) {
        return id && std::any_of(m_folders.begin(), m_folders.end(), [&](const auto& f) { return f.id == *id; });
    };
    if (!exists(m_selectedFolderId)) {
        assignSelectedFolderId(m_folders.empty() ? std::nullopt : std::optional<std::string>(m_folders.front().id));
    }
    if (m_historyFolderFilterId && !exists(m_historyFolderFilterId)) {
        assignHistoryFolderFilterId(std::nullopt);
        reloadHistory();
    }
    reloadRules();
    refreshWatching();
}

void AppModel::reloadRules()
{
    if (!m_selectedFolderId) {
        assignRules({});
        return;
    }
    const auto id = *m_selectedFolderId;
    try {
        assignRules(m_db->withLock([&id](Database& db) { return db.rules().list(id); }));
    } catch (const std::exception& error) {
        // The folder's rules as last read stay; another folder's must not
        // show under this one.
        if (!std::all_of(m_rules.begin(), m_rules.end(), [&](const Rule& rule) { return rule.folderId == id; }))
            assignRules({});
        showAlert(QStringLiteral("Error"), displayText(readFailureText("rules", error)));
    }
    reloadRuleRunStats();
}

void AppModel::refreshWatching()
{
    std::set<std::string> wanted;
    if (!m_paused) {
        for (const auto& folder : m_folders) {
            if (folder.enabled)
                wanted.insert(folder.path);
        }
    }
    auto* coordinator = m_coordinator.get();
    QPointer<AppModel> self(this);
    // Each change is done on the worker, and then reported back here.
    const auto change = [&](std::function<void()> work, std::optional<std::string> added) {
        ++m_pendingWatchChanges;
        m_workers->watching.post([this, self, work = std::move(work), added = std::move(added)] {
            work();
            QMetaObject::invokeMethod(
                this,
                [self, added] {
                    if (self)
                        self->watchesPlaced(added);
                },
                Qt::QueuedConnection);
        });
    };
    for (const auto& path : m_registeredWatchPaths) {
        if (!wanted.contains(path))
            change([coordinator, path] { coordinator->remove(path); }, std::nullopt);
    }
    for (const auto& path : wanted) {
        if (m_registeredWatchPaths.contains(path))
            continue;
        ++m_startingWatchPaths[path];
        change([coordinator, path] { coordinator->add(path); }, path);
    }
    m_registeredWatchPaths = std::move(wanted);
    refreshWatchStates();
}

void AppModel::watchesPlaced(const std::optional<std::string>& added)
{
    --m_pendingWatchChanges;
    if (added) {
        if (const auto found = m_startingWatchPaths.find(*added);
            found != m_startingWatchPaths.end() && --found->second <= 0)
            m_startingWatchPaths.erase(found);
    }
    refreshWatchStates();
}

void AppModel::refreshWatchStates()
{
    std::set<std::string> missing;
    for (const auto& path : m_coordinator->missingRoots()) {
        if (m_registeredWatchPaths.contains(path) && !m_startingWatchPaths.contains(path))
            missing.insert(path);
    }
    // Told once while it stays missing, also across a pause or a restart of
    // its watching; once it is back, a new absence is told again.
    for (const auto& path : missing) {
        if (m_toldMissingPaths.insert(path).second)
            queueProcessingError(missingFolderText(path) + " Mirabo will watch it again as soon as it is back.", path);
    }
    std::erase_if(m_toldMissingPaths, [&](const std::string& path) {
        return m_registeredWatchPaths.contains(path) && !m_startingWatchPaths.contains(path) && !missing.contains(path);
    });
    m_missingWatchPaths = std::move(missing);
    emit watchStatesChanged();
}

bool AppModel::isExistingFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string AppModel::missingFolderText(const std::string& path)
{
    return "The watched folder \u201C" + bidiIsolated(paths::lastComponent(path)) + "\u201D is missing ("
        + bidiIsolated(path) + ").";
}

AppModel::WatchState AppModel::watchState(const WatchedFolder& folder) const
{
    if (!m_registeredWatchPaths.contains(folder.path))
        return WatchState::notWatched;
    if (m_startingWatchPaths.contains(folder.path))
        return WatchState::starting;
    if (m_missingWatchPaths.contains(folder.path))
        return WatchState::missing;
    return WatchState::watching;
}

void AppModel::reloadRuleRunStats()
{
    m_ruleRunStatsLoader->request();
}

std::optional<RuleRunStats> AppModel::runStats(const Rule& rule) const
{
    const auto found = std::find_if(
        m_ruleRunStats.begin(), m_ruleRunStats.end(), [&](const RuleRunStats& stats) { return stats.id == rule.id; });
    if (found == m_ruleRunStats.end())
        return std::nullopt;
    return *found;
}

// --- history paging ---

std::optional<std::string> AppModel::historyFilterDirectoryPath() const
{
    if (!m_historyFolderFilterId)
        return std::nullopt;
    for (const auto& folder : m_folders) {
        if (folder.id == *m_historyFolderFilterId)
            return folder.path;
    }
    return std::nullopt;
}

void AppModel::loadHistoryPage(bool reset)
{
    readHistory(reset, historyPageSize);
}

void AppModel::readHistory(bool fromTop, int64_t limit)
{
    if (m_isLoadingHistory)
        return;
    assignIsLoadingHistory(true);
    const auto filter = historyFilterDirectoryPath();
    const auto shown = static_cast<int64_t>(m_history.size());
    int64_t count = m_historyTotalCount;
    std::vector<HistoryEntry> page;
    // The count and the rows under one hold, so that the rows kept paged in
    // are reckoned from the count they are shown with.
    const bool read = readHistoryTellingOnce([&](Database& db) {
        if (!fromTop) {
            page = db.history().list(limit, shown, filter);
            return;
        }
        count = db.history().count(filter);
        if (limit == keepPagedIn)
            limit = std::max(historyPageSize, shown + std::max(int64_t { 0 }, count - m_historyTotalCount));
        page = db.history().list(limit, 0, filter);
    });
    bool changed = read;
    if (read && fromTop) {
        m_historyRowsFilter = filter;
        m_history = std::move(page);
        m_historyTotalCount = count;
        emit historyTotalCountChanged();
    } else if (read) {
        m_history.insert(m_history.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    } else if (fromTop && filter != m_historyRowsFilter) {
        // Rows read under another filter must not show under this one.
        m_historyRowsFilter = filter;
        m_history.clear();
        m_historyTotalCount = 0;
        emit historyTotalCountChanged();
        changed = true;
    } else if (!fromTop && m_hasMoreHistory) {
        // The alert says why; the list stops offering a page it cannot get,
        // rather than wait for it at its end, until the next reload.
        m_hasMoreHistory = false;
        emit hasMoreHistoryChanged();
    }
    // Otherwise a failed read keeps the rows and the count as they were: an
    // empty page would read as a history that was deleted, and announcing
    // nothing keeps the list from asking for the page again at once.
    if (changed) {
        emit historyChanged();
        m_hasMoreHistory = static_cast<int64_t>(m_history.size()) < m_historyTotalCount;
        emit hasMoreHistoryChanged();
    }
    assignIsLoadingHistory(false);
}

bool AppModel::readHistoryTellingOnce(const std::function<void(Database&)>& body)
{
    try {
        m_db->withLock(body);
    } catch (const std::exception& error) {
        // Activity, the tray panel and the undo counts read the history again
        // on every change of it: a store that keeps refusing is said once,
        // and again only after a read has worked in between.
        if (!std::exchange(m_historyReadFailureTold, true))
            showNotice(QStringLiteral("History unavailable"), displayText(readFailureText("history", error)));
        return false;
    }
    m_historyReadFailureTold = false;
    return true;
}

void AppModel::announceHistoryChange()
{
    readHistory(true, keepPagedIn);
    reloadRuleRunStats();
    emit storedHistoryChanged();
}

void AppModel::clearHistory()
{
    try {
        m_db->withLock([](Database& db) { db.history().clear(); });
    } catch (const std::exception& error) {
        // Nothing was deleted; the reload below shows the history as it stands.
        showAlert(QStringLiteral("Error"),
            displayText("The history could not be cleared: " + std::string(error.what()) + "."));
    }
    // Also after a failure: what the store holds is shown.
    announceHistoryChange();
}

std::optional<std::vector<HistoryEntry>> AppModel::recentHistory(int64_t limit, int64_t offset)
{
    std::vector<HistoryEntry> rows;
    if (!readHistoryTellingOnce([&](Database& db) { rows = db.history().list(limit, offset, std::nullopt); }))
        return std::nullopt;
    return rows;
}

std::map<std::string, int64_t> AppModel::undoableCounts(const std::vector<std::string>& batchIds)
{
    std::map<std::string, int64_t> counts;
    readHistoryTellingOnce([&](Database& db) { counts = db.history().countUndoable(batchIds); });
    return counts;
}

int64_t AppModel::totalRuleCount()
{
    return readOr(
        *m_db, [](Database& db) { return db.rules().count(); }, int64_t { 0 });
}

void AppModel::loadMoreHistoryIfNeeded(const std::optional<HistoryEntry>& currentEntry)
{
    if (!m_hasMoreHistory || m_isLoadingHistory)
        return;
    if (currentEntry && (m_history.empty() || m_history.back().id != currentEntry->id))
        return;
    loadHistoryPage(false);
}

void AppModel::setHistoryFolderFilter(std::optional<std::string> folderId)
{
    if (folderId == m_historyFolderFilterId)
        return;
    assignHistoryFolderFilterId(std::move(folderId));
    reloadHistory();
}

void AppModel::reloadHistory()
{
    loadHistoryPage(true);
    // A marked row further down than the first page is paged in, so that
    // Activity can show it.
    const auto& marked = m_markedHistoryEntryIds;
    const auto markLoaded = [&] {
        return std::any_of(m_history.begin(), m_history.end(), [&](const HistoryEntry& entry) {
            return std::find(marked.begin(), marked.end(), entry.id) != marked.end();
        });
    };
    while (!marked.empty() && m_hasMoreHistory && !markLoaded()) {
        // A page that adds nothing (a failed read, or a count above the rows
        // there are) ends the search rather than asking for it again.
        const auto before = m_history.size();
        loadHistoryPage(false);
        if (m_history.size() == before)
            break;
    }
    reloadRuleRunStats();
}

void AppModel::openHistory()
{
    assignMarkedHistoryEntryIds({});
    reloadHistory();
    setDetailRoute(DetailRoute::history);
}

// --- folders ---

void AppModel::refuseAlreadyWatched(const WatchedFolder& folder)
{
    assignSelectedFolderId(folder.id);
    setDetailRoute(DetailRoute::rules);
    reloadRules();
    showAlert(QStringLiteral("Folder already watched"),
        QStringLiteral("\"") + isolatedDisplayText(paths::lastComponent(folder.path))
            + QStringLiteral("\" is already in your watched folders."));
}

void AppModel::addFolder(const std::string& path)
{
    const auto standardized = paths::standardize(path);
    for (const auto& folder : m_folders) {
        if (paths::standardize(folder.path) == standardized) {
            refuseAlreadyWatched(folder);
            return;
        }
    }
    WatchedFolder folder;
    folder.id = makeIdentifier();
    folder.path = standardized;
    folder.enabled = true;
    folder.priority = 0;
    folder.createdAt = currentISO8601();
    try {
        m_db->withLock([&](Database& db) { db.folders().insert(folder); });
    } catch (const std::exception& error) {
        showError(error);
        return;
    }
    reloadFolders();
}

void AppModel::updateFolderPath(const WatchedFolder& folder, const std::string& path)
{
    if (m_isRunningNow || m_isPreviewing) {
        showAlert(QStringLiteral("Folder is busy"),
            QStringLiteral("Wait for the current Run Now or Dry Run to finish before changing this watched folder."));
        return;
    }
    if (m_coordinator->isProcessing(folder.path)) {
        showAlert(QStringLiteral("Folder is busy"),
            QStringLiteral(
                "Mirabo is still processing a file event in this watched folder. Try again once it finishes."));
        return;
    }
    const auto standardized = paths::standardize(path);
    if (standardized == paths::standardize(folder.path))
        return;
    for (const auto& other : m_folders) {
        if (other.id != folder.id && paths::standardize(other.path) == standardized) {
            refuseAlreadyWatched(other);
            return;
        }
    }
    try {
        m_db->withLock([&](Database& db) { db.folders().updatePath(folder.id, standardized); });
    } catch (const std::exception& error) {
        showError(error);
        return;
    }
    reloadFolders();
    reloadRules();
    if (m_historyFolderFilterId == folder.id)
        reloadHistory();
}

void AppModel::removeFolder(const WatchedFolder& folder)
{
    std::set<std::string> ruleIds;
    // The watcher lets go in refreshWatching(), and only when the folder has
    // really left the store: a failed delete keeps it listed and watched.
    const bool removed = writeShowingErrors([&](Database& db) {
        for (const auto& rule : db.rules().list(folder.id))
            ruleIds.insert(rule.id);
        db.folders().remove(folder.id);
    });
    if (removed)
        clearRuleExpansionState(ruleIds);
    reloadFolders();
}

void AppModel::toggleFolder(const WatchedFolder& folder, bool enabled)
{
    writeShowingErrors([&](Database& db) { db.folders().toggle(folder.id, enabled); });
    reloadFolders();
}

void AppModel::reorderFolders(const std::vector<std::string>& folderIds)
{
    writeShowingErrors([&](Database& db) { reorderUnlessOutOfDate([&] { db.folders().reorder(folderIds); }); });
    reloadFolders();
}

// --- rules ---

std::optional<std::vector<Rule>> AppModel::executionRules(const WatchedFolder& folder, const QString& failureTitle)
{
    try {
        return m_db->withLock([&](Database& db) { return db.rules().executionRules(folder.id); });
    } catch (const std::exception& error) {
        showAlert(failureTitle, displayText(readFailureText("rules", error)));
        return std::nullopt;
    }
}

const WatchedFolder* AppModel::selectedFolder() const
{
    if (!m_selectedFolderId)
        return nullptr;
    for (const auto& folder : m_folders) {
        if (folder.id == *m_selectedFolderId)
            return &folder;
    }
    return nullptr;
}

bool AppModel::saveRule(const Rule& rule)
{
    const bool listed = std::any_of(m_rules.begin(), m_rules.end(), [&](const Rule& r) { return r.id == rule.id; });
    if (!listed && !m_selectedFolderId)
        return false;
    // The editor may leave gaps or repeats in positions after a delete or a
    // drag; storing the list order itself keeps the actions in the order the
    // user sees them.
    Rule stored = rule;
    for (size_t i = 0; i < stored.actions.size(); ++i)
        stored.actions[i].position = static_cast<int64_t>(i);
    try {
        m_db->withLock([&](Database& db) {
            const auto existing = db.rules().list(stored.folderId);
            const bool known
                = std::any_of(existing.begin(), existing.end(), [&](const Rule& r) { return r.id == stored.id; });
            if (known)
                db.rules().update(stored);
            else
                db.rules().insert(stored);
        });
    } catch (const std::exception& error) {
        showError(error);
        return false;
    }
    reloadRules();
    return true;
}

void AppModel::copyRules(
    const std::set<std::string>& ruleIds, const std::string& fromFolderId, const std::string& toFolderId)
{
    m_db->withLock([&](Database& db) { db.rules().copy(ruleIds, fromFolderId, toFolderId); });
    assignSelectedFolderId(toFolderId);
    reloadRules();
}

void AppModel::deleteRule(const Rule& rule)
{
    if (writeShowingErrors([&](Database& db) { db.rules().remove(rule.id); }))
        clearRuleExpansionState({ rule.id });
    reloadRules();
}

void AppModel::toggleRule(const Rule& rule, bool enabled)
{
    writeShowingErrors([&](Database& db) { db.rules().toggle(rule.id, enabled); });
    reloadRules();
}

void AppModel::reorderRules(const std::vector<std::string>& ruleIds)
{
    if (!m_selectedFolderId)
        return;
    const auto folderId = *m_selectedFolderId;
    writeShowingErrors([&](Database& db) { reorderUnlessOutOfDate([&] { db.rules().reorder(folderId, ruleIds); }); });
    reloadRules();
}

void AppModel::toggleRuleExpanded(const Rule& rule)
{
    m_db->withLock([&](Database& db) { m_ruleExpansionPreferences.toggle(rule, db); });
    emit ruleExpansionPreferencesChanged();
}

void AppModel::clearRuleExpansionState(const std::set<std::string>& ruleIds)
{
    m_db->withLock([&](Database& db) { m_ruleExpansionPreferences.clear(ruleIds, db); });
    emit ruleExpansionPreferencesChanged();
}

} // namespace mirabo
