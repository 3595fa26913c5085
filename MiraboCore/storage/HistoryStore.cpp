#include "storage/HistoryStore.h"

#include "model/Paths.h"
#include "storage/HistoryIndexes.h"
#include "storage/HistoryRuleCounts.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

namespace mirabo {
namespace {

constexpr const char* historyColumns = "id, batch_id, rule_id, rule_name, action_kind, original_path, result_path, "
                                       "undo, reversible, status, message, created_at, result_volume_id, "
                                       "result_file_id";

} // namespace

void HistoryStore::insertRows(const std::vector<HistoryEntry>& entries, OnConflict onConflict, RuleCountsBatch& counts)
{
    static const std::string insertSql = std::string("INTO action_history (") + historyColumns + ")\n"
        + "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)";
    static const std::string sql[] = { "INSERT " + insertSql, "INSERT OR IGNORE " + insertSql };
    const auto which = static_cast<size_t>(onConflict);
    for (const auto& entry : entries) {
        auto insert = m_connection.reused(m_insert[which], sql[which].c_str());
        insert->bind(1, entry.id)
            .bind(2, entry.batchId)
            .bind(3, entry.ruleId)
            .bind(4, entry.ruleName)
            .bind(5, rawValue(entry.actionKind))
            .bind(6, entry.originalPath)
            .bind(7, entry.resultPath)
            .bind(8, entry.undo.jsonString())
            .bind(9, entry.reversible)
            .bind(10, rawValue(entry.status))
            .bind(11, entry.message)
            .bind(12, entry.createdAt)
            .bind(13, entry.resultVolumeId)
            .bind(14, entry.resultFileId);
        insert->run();
        if (m_connection.changes() > 0)
            counts.add(entry);
    }
}

void HistoryStore::insert(const std::vector<HistoryEntry>& entries)
{
    if (entries.empty())
        return;
    // One item's rows are one unit: a crash or a failed row (an undo record
    // that JSON cannot carry among them) never leaves half an item behind,
    // and the rows of items stored before stay.
    m_connection.inSavepoint([&] {
        RuleCountsBatch counts;
        insertRows(entries, OnConflict::fail, counts);
        counts.store(m_connection);
    });
}

HistoryEntry HistoryStore::rowToEntry(const SQLiteStatement& row)
{
    HistoryEntry entry;
    entry.id = row.text(0);
    entry.batchId = row.text(1);
    entry.ruleId = row.optionalText(2);
    entry.ruleName = row.text(3);
    entry.actionKind = fromDbValue<ActionKind>(row.text(4));
    entry.originalPath = row.text(5);
    entry.resultPath = row.text(6);
    entry.undo = JSONValue::parse(row.text(7));
    entry.reversible = row.int64(8) != 0;
    entry.status = fromDbValue<HistoryStatus>(row.text(9));
    entry.message = row.optionalText(10);
    entry.createdAt = row.text(11);
    entry.resultVolumeId = row.optionalInt64(12);
    entry.resultFileId = row.optionalInt64(13);
    return entry;
}

std::vector<HistoryEntry> HistoryStore::read(SQLiteStatement& statement)
{
    std::vector<HistoryEntry> entries;
    while (statement.step())
        entries.push_back(rowToEntry(statement));
    return entries;
}

std::optional<HistoryStore::FolderRange> HistoryStore::folderRange(const std::optional<std::string>& directoryPath)
{
    if (!directoryPath)
        return std::nullopt;
    std::string folder = paths::standardize(*directoryPath);
    std::string prefix = folder == "/" || (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    // Everything below the folder is the byte range [prefix, prefix with its
    // final "/" raised to "0"): text compares byte by byte, so the match is
    // exact, case-sensitive as the file system is, and has no wildcard
    // characters to escape.
    std::string upper = prefix;
    upper.back() = static_cast<char>('/' + 1);
    return FolderRange { std::move(folder), std::move(prefix), std::move(upper) };
}

bool HistoryStore::FolderRange::holds(const HistoryEntry& entry) const
{
    // std::string compares bytes as unsigned, as SQLite compares text.
    const auto below = [this](const std::string& path) { return path >= prefix && path < upper; };
    return entry.originalPath == folder || entry.resultPath == folder || below(entry.originalPath)
        || below(entry.resultPath);
}

HistoryStore::HistoryFilter HistoryStore::directoryFilter(const std::optional<std::string>& directoryPath)
{
    const auto range = folderRange(directoryPath);
    if (!range)
        return {};
    // A path lies in the range exactly when the folder that holds it does,
    // which the folder indexes answer; the folder itself is found among the
    // paths its own parent holds.
    const std::string original = historyindex::originalFolder;
    const std::string result = historyindex::resultFolder;
    const std::string parent = historyindex::folderOfFirstBind;
    // "+path" keeps SQLite from putting ?1 in place of the path inside the
    // folder expression, which would no longer be the indexed one.
    return { " WHERE (" + original + " = " + parent + " AND +original_path = ?1)" + " OR (" + result + " = " + parent
            + " AND +result_path = ?1)" + " OR (" + original + " >= ?2 AND " + original + " < ?3)" + " OR (" + result
            + " >= ?2 AND " + result + " < ?3)",
        " WHERE original_path = ?1 OR result_path = ?1"
        " OR (original_path >= ?2 AND original_path < ?3)"
        " OR (result_path >= ?2 AND result_path < ?3)",
        { range->folder, range->prefix, range->upper } };
}

std::vector<HistoryEntry> HistoryStore::storedRows(
    std::optional<int64_t> limit, int64_t offset, const std::optional<std::string>& directoryPath)
{
    const auto filter = directoryFilter(directoryPath);
    if (limit && !filter.binds.empty())
        return listFilteredPage(filter, *limit, std::max<int64_t>(offset, 0));
    std::string page;
    if (limit)
        page = " LIMIT " + std::to_string(*limit) + " OFFSET " + std::to_string(std::max<int64_t>(offset, 0));
    auto statement = m_connection.prepare(std::string("SELECT ") + historyColumns + " FROM action_history"
        + filter.clause + " ORDER BY created_at DESC, id DESC" + page);
    for (size_t i = 0; i < filter.binds.size(); ++i)
        statement.bind(static_cast<int>(i + 1), filter.binds[i]);
    return read(statement);
}

int64_t HistoryStore::countFiltered(const HistoryFilter& filter)
{
    // The clause is the same for every folder; only its binds differ.
    static const std::string sql = "SELECT COUNT(*) FROM action_history" + filter.clause;
    auto counting = m_connection.reused(m_filteredCount, sql.c_str());
    for (size_t i = 0; i < filter.binds.size(); ++i)
        counting->bind(static_cast<int>(i + 1), filter.binds[i]);
    return counting->scalarInt64();
}

std::vector<HistoryEntry> HistoryStore::listFilteredPage(const HistoryFilter& filter, int64_t limit, int64_t offset)
{
    if (limit <= 0)
        return {};

    // Two ways to the same page. Walking the date index from the newest row
    // reads about rows/matches rows for each match it needs, and stops at
    // the page's end; the folder indexes hold every match with its date, and
    // are read whole and sorted. A walked row, read from the table and
    // tested, costs about two and a half times as much as a listed match,
    // so the walk is taken only when it reads that many times fewer rows
    // than there are matches: when there are at least
    // sqrt(2.5 * (offset + limit) * rows) of them. The folder indexes are
    // read until that many are found, which costs less than counting the
    // matches first. The largest row number stands in for the row count
    // (purged rows only make it larger), which is enough to choose.
    const auto rows
        = static_cast<double>(m_connection.reused(m_lastRow, "SELECT MAX(rowid) FROM action_history")->scalarInt64());
    const auto enoughToWalk = static_cast<size_t>(std::sqrt(2.5 * static_cast<double>(offset + limit) * rows)) + 1;

    // Each folder index gives its matches with the keys they are listed
    // by, without a look at the rows; only the page's rows are read. The
    // keys are kept as "<created_at>\0<id>" in one buffer: compared byte by
    // byte, as SQLite compares text, that orders as the pair does, and a
    // listing of thousands of matches costs no allocation per match.
    struct Listed {
        size_t key = 0;
        size_t length = 0;
        int64_t row = 0;
    };
    std::string keys;
    std::vector<Listed> listed;
    std::optional<size_t> listedByOriginal;
    static const auto scanSql = [] {
        std::vector<std::string> sql;
        for (const auto& [index, column, folderOfPath] :
            { std::tuple { "idx_action_history_original_folder", "original_path", historyindex::originalFolder },
                std::tuple { "idx_action_history_result_folder", "result_path", historyindex::resultFolder } }) {
            // The folder itself and the range below it are searched apart:
            // with an OR between them SQLite gathers row numbers and reads
            // every matching row from the table, which is what this plan
            // avoids.
            const std::string select = std::string("SELECT created_at, id, rowid FROM action_history INDEXED BY ")
                + index + " WHERE " + folderOfPath;
            sql.push_back(select + " = " + historyindex::folderOfFirstBind + " AND +" + column + " = ?1");
            sql.push_back(select + " >= ?2 AND " + folderOfPath + " < ?3");
        }
        return sql;
    }();
    // The root is its own folder, so its row already lies in the range below
    // it; looked up on its own as well, it would be listed twice.
    const size_t firstScan = filter.binds[0] == "/" ? 1 : 0;
    for (size_t byResult = 0; byResult < 2 && listed.size() < enoughToWalk; ++byResult) {
        for (size_t below = firstScan; below < 2 && listed.size() < enoughToWalk; ++below) {
            const size_t which = byResult * 2 + below;
            auto scan = m_connection.reused(m_folderScans[which], scanSql[which].c_str());
            if (below)
                scan->bind(2, filter.binds[1]).bind(3, filter.binds[2]);
            else
                scan->bind(1, filter.binds[0]);
            while (listed.size() < enoughToWalk && scan->step()) {
                const auto createdAt = scan->textView(0);
                const auto id = scan->textView(1);
                listed.push_back(Listed { keys.size(), createdAt.size() + 1 + id.size(), scan->int64(2) });
                keys.append(createdAt);
                keys.push_back('\0');
                keys.append(id);
            }
        }
        if (!listedByOriginal)
            listedByOriginal = listed.size();
    }
    if (listed.size() >= enoughToWalk) {
        auto statement = m_connection.prepare(std::string("SELECT ") + historyColumns
            + " FROM action_history INDEXED BY idx_action_history_listing" + filter.rowTest
            + " ORDER BY created_at DESC, id DESC LIMIT " + std::to_string(limit) + " OFFSET "
            + std::to_string(offset));
        for (size_t i = 0; i < filter.binds.size(); ++i)
            statement.bind(static_cast<int>(i + 1), filter.binds[i]);
        return read(statement);
    }

    // A row that matches by both of its paths is listed once; only rows
    // found by both scans can be listed twice.
    if (*listedByOriginal > 0 && *listedByOriginal < listed.size()) {
        std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.row < b.row; });
        listed.erase(
            std::unique(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.row == b.row; }),
            listed.end());
    }
    const auto keyOf
        = [&keys](const Listed& listing) { return std::string_view(keys).substr(listing.key, listing.length); };
    // Newest first, ties by identifier.
    const auto end = listed.begin() + std::min<int64_t>(offset + limit, static_cast<int64_t>(listed.size()));
    std::partial_sort(
        listed.begin(), end, listed.end(), [&keyOf](const Listed& a, const Listed& b) { return keyOf(a) > keyOf(b); });

    std::vector<HistoryEntry> entries;
    static const std::string readSql
        = std::string("SELECT ") + historyColumns + " FROM action_history WHERE rowid = ?1";
    auto read = m_connection.reused(m_row, readSql.c_str());
    for (auto at = listed.begin() + std::min<int64_t>(offset, static_cast<int64_t>(listed.size())); at < end; ++at) {
        read->reset();
        read->bind(1, at->row);
        if (read->step())
            entries.push_back(rowToEntry(*read));
    }
    return entries;
}

int64_t HistoryStore::storedCount(const std::optional<std::string>& directoryPath)
{
    const auto filter = directoryFilter(directoryPath);
    if (!filter.binds.empty())
        return countFiltered(filter);
    // Every canonical row is in the hourly counts; the others are few and
    // have their own index. Counting a million rows would read one of the
    // table's indexes whole.
    return m_connection
        .prepare(std::string("SELECT (SELECT IFNULL(SUM(entries), 0) FROM history_rule_counts "
                             "WHERE period > 'd' AND period < 'e')\n"
                             "    + (SELECT COUNT(*) FROM action_history WHERE ")
            + historytime::oddCreatedAt + ")")
        .scalarInt64();
}

std::optional<HistoryEntry> HistoryStore::storedRow(const std::string& entryId)
{
    auto statement = m_connection.prepare(std::string("SELECT ") + historyColumns + " FROM action_history WHERE id=?1");
    statement.bind(1, entryId);
    if (!statement.step())
        return std::nullopt;
    return rowToEntry(statement);
}

std::vector<HistoryEntry> HistoryStore::storedBatch(const std::string& batchId)
{
    // In the order the rows were stored, which is the order the actions
    // ran: the clock may have been set back during a run, and a second
    // holds many of its rows.
    auto statement = m_connection.prepare(
        std::string("SELECT ") + historyColumns + " FROM action_history WHERE batch_id=?1 ORDER BY rowid");
    statement.bind(1, batchId);
    return read(statement);
}

std::map<std::string, int64_t> HistoryStore::storedUndoableCounts(const std::vector<std::string>& batchIds)
{
    // One indexed count per batch: a list of thousands of identifiers would
    // pass SQLite's limit on bound values in a single IN clause.
    auto statement = m_connection.prepare(
        "SELECT COUNT(*) FROM action_history WHERE batch_id=?1 AND status='applied' AND reversible=1");
    std::map<std::string, int64_t> counts;
    for (const auto& batchId : batchIds) {
        if (counts.contains(batchId))
            continue;
        statement.reset();
        statement.bind(1, batchId);
        counts[batchId] = statement.scalarInt64();
    }
    return counts;
}

void HistoryStore::markUndone(const std::string& entryId)
{
    m_connection.prepare("UPDATE action_history SET status='undone' WHERE id=?1").bind(1, entryId).run();
}

void HistoryStore::markUndone(
    const std::string& entryId, const std::vector<std::string>& sameFile, FileIdentity identity)
{
    m_connection.inSavepoint([&] {
        markUndone(entryId);
        auto update
            = m_connection.prepare("UPDATE action_history SET result_volume_id=?2, result_file_id=?3 "
                                   "WHERE id=?1 AND result_volume_id IS NOT NULL AND result_file_id IS NOT NULL");
        for (const auto& id : sameFile) {
            update.reset();
            update.bind(1, id).bind(2, identity.first).bind(3, identity.second).run();
        }
    });
}

void HistoryStore::followMoveBack(const std::string& from, const std::string& to, FileIdentity was, FileIdentity now)
{
    static const std::string select = std::string("SELECT id, undo FROM action_history WHERE ")
        + historyindex::resultFolder + " = " + historyindex::folderOfFirstBind
        + " AND +result_path = ?1 AND status = 'applied' AND result_volume_id = ?2 AND result_file_id = ?3";
    auto rows = m_connection.prepare(select.c_str());
    rows.bind(1, from).bind(2, was.first).bind(3, was.second);
    std::vector<std::string> moved;
    while (rows.step()) {
        const auto undo = JSONValue::parse(rows.text(1));
        const auto member = [&](std::string_view key) {
            const JSONValue* value = undo[key];
            return value ? value->stringValue() : std::nullopt;
        };
        if (member("kind") == "move" && member("from") == to && member("to") == from)
            moved.push_back(rows.text(0));
    }
    auto update = m_connection.prepare("UPDATE action_history SET result_volume_id=?2, result_file_id=?3 WHERE id=?1");
    for (const auto& id : moved) {
        update.reset();
        update.bind(1, id).bind(2, now.first).bind(3, now.second).run();
    }
}

void HistoryStore::clear()
{
    m_connection.inSavepoint(
        [&] { m_connection.exec("DELETE FROM action_history;\nDELETE FROM history_rule_counts;"); });
}

void HistoryStore::purge(int64_t days, SystemTime now)
{
    const auto cut = rulecounts::cutOff(days, now);
    m_connection.inSavepoint([&] {
        // Canonical rows before the cut-off are a range of the listing index;
        // the datetime() test keeps out any other text that sorts before it.
        auto canonical = m_connection.prepare(
            "DELETE FROM action_history WHERE created_at < ?1 AND datetime(created_at) < datetime(?1)");
        canonical.bind(1, cut.text).run();
        const bool deleted = m_connection.changes() > 0;
        m_connection
            .prepare(std::string("DELETE FROM action_history WHERE ") + historytime::oddCreatedAt
                + " AND datetime(created_at) < datetime(?1)")
            .bind(1, cut.text)
            .run();
        if (deleted)
            rulecounts::recountAfterPurge(m_connection, cut);
    });
}

std::vector<rulecounts::RuleRunGroup> HistoryStore::storedRuleRuns(const rulecounts::CutOff& cut)
{
    return rulecounts::statsSince(m_connection, cut);
}

bool HistoryStore::countedSince(const std::string& createdAt, const rulecounts::CutOff& cut)
{
    return rulecounts::countedSince(m_connection, createdAt, cut);
}

} // namespace mirabo
