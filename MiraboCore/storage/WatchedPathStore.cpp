/*
 * Each call is one SQL statement on the shared connection. The lookups by path and by identity and
 * the write reuse statements kept in the object, while the search below a folder prepares a new
 * one on each call.
 */
#include "storage/WatchedPathStore.h"

namespace mirabo {

std::optional<WatchedPathState> WatchedPathStore::get(const std::string& path)
{
    auto statement = m_connection.reused(
        m_get, "SELECT path, volume_id, file_id, fingerprint, updated_at FROM watched_path_state WHERE path=?1");
    statement->bind(1, path);
    if (!statement->step())
        return std::nullopt;
    return WatchedPathState { statement->text(0), statement->optionalInt64(1), statement->optionalInt64(2),
        statement->optionalText(3), statement->text(4) };
}

std::vector<std::string> WatchedPathStore::paths(int64_t volumeId, int64_t fileId)
{
    // A row whose identity is NULL never equals a bound number, so such records are not found
    // here. The order of the paths is unspecified.
    auto statement
        = m_connection.reused(m_paths, "SELECT path FROM watched_path_state WHERE volume_id=?1 AND file_id=?2");
    statement->bind(1, volumeId).bind(2, fileId);
    std::vector<std::string> paths;
    while (statement->step())
        paths.push_back(statement->text(0));
    return paths;
}

std::vector<std::string> WatchedPathStore::withoutFingerprint(const std::string& root)
{
    // Below the root is the byte range [root + "/", root + "0").
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    // For the root "/a/b" the range runs from "/a/b/" up to "/a/b0", as '0' is the byte after '/'.
    // "/a/b/c" falls inside, "/a/b-old" and "/a/bc" outside.
    std::string upper = prefix;
    upper.back() = static_cast<char>('/' + 1);
    auto statement = m_connection.prepare("SELECT path FROM watched_path_state WHERE fingerprint IS NULL\n"
                                          "AND (path = ?1 OR (path >= ?2 AND path < ?3)) ORDER BY path");
    statement.bind(1, root).bind(2, prefix).bind(3, upper);
    std::vector<std::string> paths;
    while (statement.step())
        paths.push_back(statement.text(0));
    return paths;
}

void WatchedPathStore::upsert(const WatchedPathState& state)
{
    // Relies on path being unique in the table. A second write replaces the whole record, so a
    // state without a fingerprint erases the stored one.
    m_connection
        .reused(m_upsert,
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
