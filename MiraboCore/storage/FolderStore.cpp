/*
 * Keeps the watched folders as table rows and picks which of them a path belongs to. The rows are
 * read in priority order, and that order settles ties when a folder is chosen for a path. Choosing
 * splits paths into components, keeps the enabled folders whose components begin the path's, and
 * takes the one with the most characters. The methods take no lock, so callers hold the store's
 * lock around them, and insert and reorder depend on it because they read the table before they
 * write.
 */
#include "storage/FolderStore.h"

#include "model/Text.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace mirabo {
namespace {

// Columns are read by position, so this order must match the SELECT in list().
WatchedFolder readFolder(const SQLiteStatement& row)
{
    return WatchedFolder { row.text(0), row.text(1), row.int64(2) != 0, row.int64(3), row.text(4) };
}

// Components as a user sees them: a leading slash is a component of its own,
// as is a trailing one; repeated slashes give no empty components.
std::vector<std::string_view> pathComponents(std::string_view path)
{
    std::vector<std::string_view> components;
    if (path.empty())
        return components;
    if (path.front() == '/')
        components.emplace_back(path.substr(0, 1));
    size_t at = 0;
    while (at < path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at)
            components.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    // The size check keeps a lone "/" from being counted as both leading and trailing slash.
    if (path.size() > 1 && path.back() == '/')
        components.emplace_back(path.substr(path.size() - 1));
    return components;
}

// User-perceived characters, so that two spellings of the same accented name
// count alike when folders are compared by length.
size_t characterCount(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the length falls back to bytes, so a folder can still be chosen.
    if (U_FAILURE(status) || !breaks)
        return text.size();
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    breaks->setText(unicode);
    size_t count = 0;
    // The iterator starts at 0 and each step ends one character, so empty text counts 0. It reads
    // from `unicode`, which must stay alive through the loop.
    for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next())
        ++count;
    return count;
}

} // namespace

std::vector<WatchedFolder> FolderStore::list()
{
    auto statement = m_connection.reused(
        m_list, "SELECT id, path, enabled, priority, created_at FROM watched_folders ORDER BY priority, created_at");
    std::vector<WatchedFolder> folders;
    while (statement->step())
        folders.push_back(readFolder(*statement));
    return folders;
}

int64_t FolderStore::nextPriority()
{
    // MAX over an empty table is NULL, which COALESCE turns into 0. Priorities 0, 1 and 4 give 5:
    // gaps left by removed folders are not filled.
    return m_connection.prepare("SELECT COALESCE(MAX(priority) + 1, 0) FROM watched_folders").scalarInt64();
}

void FolderStore::insert(const WatchedFolder& folder)
{
    // A new folder always goes last, whatever priority the caller set.
    const int64_t priority = nextPriority();
    m_connection
        .prepare("INSERT INTO watched_folders (id, path, enabled, priority, created_at) VALUES (?1,?2,?3,?4,?5)")
        .bind(1, folder.id)
        .bind(2, folder.path)
        .bind(3, folder.enabled)
        .bind(4, priority)
        .bind(5, folder.createdAt)
        .run();
}

void FolderStore::remove(const std::string& folderId)
{
    m_connection.prepare("DELETE FROM watched_folders WHERE id=?1").bind(1, folderId).run();
}

void FolderStore::updatePath(const std::string& folderId, const std::string& path)
{
    m_connection.prepare("UPDATE watched_folders SET path=?1 WHERE id=?2").bind(1, path).bind(2, folderId).run();
}

void FolderStore::toggle(const std::string& folderId, bool enabled)
{
    m_connection.prepare("UPDATE watched_folders SET enabled=?1 WHERE id=?2").bind(1, enabled).bind(2, folderId).run();
}

void FolderStore::reorder(const std::vector<std::string>& folderIds)
{
    std::vector<std::string> stored;
    for (const auto& folder : list())
        stored.push_back(folder.id);
    // Checked before the transaction starts, so a refused list changes no row.
    checkReorder(folderIds, stored,
        { "reorder must include every watched folder", "reorder contains duplicate folder ids",
            "reorder contains unknown or missing folder ids" });
    // One transaction, so that a failing update cannot leave old and new priorities mixed. The ids
    // c, a, b get 0, 1, 2.
    m_connection.inTransaction([&] {
        for (size_t i = 0; i < folderIds.size(); ++i) {
            m_connection.prepare("UPDATE watched_folders SET priority=?1 WHERE id=?2")
                .bind(1, static_cast<int64_t>(i))
                .bind(2, folderIds[i])
                .run();
        }
    });
}

// Whole components are compared, so "/a/Doc" does not contain "/a/Documents", while a folder does
// contain its own path.
bool FolderStore::isPathPrefix(std::string_view folderPath, std::string_view path)
{
    const auto folder = pathComponents(folderPath);
    const auto inner = pathComponents(path);
    // This also keeps inner[i] within range in the loop below.
    if (inner.size() < folder.size())
        return false;
    for (size_t i = 0; i < folder.size(); ++i) {
        if (!unicodeEquals(folder[i], inner[i]))
            return false;
    }
    return true;
}

std::optional<WatchedFolder> FolderStore::folderForPath(const std::string& path)
{
    return folderForPath(list(), path);
}

std::optional<WatchedFolder> FolderStore::folderForPath(
    const std::vector<WatchedFolder>& folders, const std::string& path)
{
    const WatchedFolder* best = nullptr;
    // Counted only when a second folder holds the path too: counting
    // characters is the dearest step, and most paths lie in one folder.
    std::optional<size_t> bestLength;
    for (const auto& folder : folders) {
        if (!folder.enabled || !isPathPrefix(folder.path, path))
            continue;
        // With "/a" and "/a/b" both enabled, "/a/b/c" first takes "/a", then "/a/b", since 4
        // characters beat 2 whatever their priorities.
        if (!best) {
            best = &folder;
            continue;
        }
        if (!bestLength)
            bestLength = characterCount(best->path);
        const size_t length = characterCount(folder.path);
        // Strictly longer only: among equal lengths the first in list order wins.
        if (length > *bestLength) {
            bestLength = length;
            best = &folder;
        }
    }
    // The folder is returned as a copy, because `best` points into a list that may be the caller's
    // temporary.
    return best ? std::optional(*best) : std::nullopt;
}

} // namespace mirabo
