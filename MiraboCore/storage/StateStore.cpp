/*
 * Answers questions about settings, tags and the state of watched paths. A path's state may still
 * be waiting in m_recordedStates, not yet in its table, so the readers of path states must allow
 * for both places. Two of them merge the waiting records in themselves, and the search for missing
 * fingerprints has them stored before it queries.
 */
#include "storage/Database.h"

namespace mirabo {

std::optional<std::string> Database::getSetting(const std::string& key)
{
    auto statement = prepare("SELECT value FROM app_settings WHERE key = ?1");
    statement.bind(1, key);
    if (!statement.step())
        return std::nullopt;
    return statement.text(0);
}

void Database::setSetting(const std::string& key, const std::string& value)
{
    prepare("INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
            "excluded.value")
        .bind(1, key)
        .bind(2, value)
        .run();
}

std::vector<std::string> Database::listCustomTags()
{
    auto statement = prepare("SELECT name FROM custom_tags ORDER BY name");
    std::vector<std::string> names;
    while (statement.step())
        names.push_back(statement.text(0));
    return names;
}

void Database::insertCustomTag(const std::string& name)
{
    prepare("INSERT OR IGNORE INTO custom_tags (name) VALUES (?1)").bind(1, name).run();
}

std::optional<WatchedPathState> Database::getWatchedPathState(const std::string& path)
{
    // The waiting record comes first, as the table may still hold an older state of this path.
    if (const auto waiting = m_recordedStates.find(path); waiting != m_recordedStates.end())
        return waiting->second;
    auto statement = reused(m_statements.stateGet,
        "SELECT path, volume_id, file_id, fingerprint, updated_at FROM watched_path_state WHERE path=?1");
    statement->bind(1, path);
    if (!statement->step())
        return std::nullopt;
    // NULL ids and fingerprints stay nullopt here, rather than turning into 0 or an empty text.
    return WatchedPathState { statement->text(0), statement->optionalInt64(1), statement->optionalInt64(2),
        statement->optionalText(3), statement->text(4) };
}

// Takes matching rows first, then waiting records. If the table has a path as file 7 and its
// waiting record says 9, asking for 7 skips the row and asking for 9 finds the record.
std::vector<std::string> Database::watchedPaths(int64_t volumeId, int64_t fileId)
{
    auto statement
        = reused(m_statements.statePaths, "SELECT path FROM watched_path_state WHERE volume_id=?1 AND file_id=?2");
    statement->bind(1, volumeId).bind(2, fileId);
    std::vector<std::string> paths;
    while (statement->step()) {
        // A waiting record replaces the stored row of its path.
        if (auto path = statement->text(0); !m_recordedStates.contains(path))
            paths.push_back(std::move(path));
    }
    // A record with no id matches nothing here, just as NULL matches nothing in the SQL.
    for (const auto& [path, state] : m_recordedStates) {
        if (state.volumeId == volumeId && state.fileId == fileId)
            paths.push_back(path);
    }
    return paths;
}

std::vector<std::string> Database::watchedPathsWithoutFingerprint(const std::string& root)
{
    // Has to precede the query, which sees the table alone.
    storeRecordedItemsBeforeReading();
    // Below the root is the byte range [root + "/", root + "0").
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    std::string upper = prefix;
    // For "/a/b" the range runs from "/a/b/" up to "/a/b0": "/a/b/c" falls inside, "/a/b-old" and
    // "/a/bc" outside. Unlike a LIKE pattern, it gives "%" and "_" in a path no special meaning.
    upper.back() = static_cast<char>('/' + 1);
    auto statement = prepare("SELECT path FROM watched_path_state WHERE fingerprint IS NULL\n"
                             "AND (path = ?1 OR (path >= ?2 AND path < ?3)) ORDER BY path");
    statement.bind(1, root).bind(2, prefix).bind(3, upper);
    std::vector<std::string> paths;
    while (statement.step())
        paths.push_back(statement.text(0));
    return paths;
}

// Replaces every column of an existing row, so a state without a fingerprint clears the stored
// one.
void Database::upsertWatchedPathState(const WatchedPathState& state)
{
    reused(m_statements.stateUpsert,
        "INSERT INTO watched_path_state (path, volume_id, file_id, fingerprint, updated_at)\n"
        "VALUES (?1,?2,?3,?4,?5)\n"
        "ON CONFLICT(path) DO UPDATE SET\n"
        "    volume_id = excluded.volume_id,\n"
        "    file_id = excluded.file_id,\n"
        "    fingerprint = excluded.fingerprint,\n"
        "    updated_at = excluded.updated_at")
        ->bind(1, state.path)
        .bind(2, state.volumeId)
        .bind(3, state.fileId)
        .bind(4, state.fingerprint)
        .bind(5, state.updatedAt)
        .run();
}

} // namespace mirabo
