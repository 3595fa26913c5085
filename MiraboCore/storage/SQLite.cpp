#include "storage/SQLite.h"

#include "platform/UniqueFd.h"
#include "storage/StoreFiles.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace mirabo {
namespace {

// SQLite says "unable to open database file" whatever the system said, and
// makes a missing file with the mode 0644: the store's file is opened here
// first, where the system's reason is still at hand. It is closed before
// SQLite opens it, while no lock of SQLite's is held on it: closing any
// descriptor of a file drops every POSIX lock the process holds on it.
void openStoreFile(int folder, const std::string& path)
{
    const UniqueFd file(folder >= 0 ? storefiles::openOwn(folder, path, OwnedFolders::Keeps::store)
                                    : storefiles::openOwn(path, OwnedFolders::Keeps::store));
    if (file.valid())
        return;
    const int error = errno;
    const auto reason = storefiles::reason(path, error);
    if (::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
        // There, but not to be written: SQLite would open it for reading
        // alone, and every history row of a run would then be lost.
        if (error == EACCES || error == EPERM || error == EROFS)
            throw SQLiteError("cannot write to the database at " + path + ": " + reason, 0, error);
        throw SQLiteError("cannot open the database at " + path + ": " + reason, 0, error);
    }
    throw SQLiteError("cannot open the database in " + storefiles::folderOf(path) + ": " + reason, 0, error);
}

} // namespace

int sqliteSystemError(sqlite3* connection, int resultCode)
{
    // SQLite keeps the errno only with these two; with any other result the
    // number it holds is that of an earlier failure.
    const int primary = resultCode & 0xff;
    return primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR ? sqlite3_system_errno(connection) : 0;
}

void SQLiteConnection::checkPathFits(const std::string& path, const char* vfs)
{
    if (path.empty() || path == ":memory:")
        return;
    const sqlite3_vfs* layer = sqlite3_vfs_find(vfs);
    if (!layer)
        return;
    // A relative path is made absolute from the working folder.
    size_t length = path.size();
    if (path.front() != '/') {
        if (const std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free); here)
            length += std::strlen(here.get()) + 1;
    }
    // The pager makes room for the rollback journal's name ("-journal").
    constexpr size_t longestSuffix = 8;
    const auto longest = static_cast<size_t>(std::max(layer->mxPathname, 0));
    if (length + longestSuffix <= longest)
        return;
    throw SQLiteError("cannot open the database at " + path + ": its path is " + std::to_string(length)
            + " bytes long, and the database takes paths of at most "
            + std::to_string(longest > longestSuffix ? longest - longestSuffix : 0) + " bytes",
        0, ENAMETOOLONG);
}

SQLiteConnection::SQLiteConnection(const std::string& path, Access access, const char* vfs, int folder)
{
    checkPathFits(path, vfs);
    const bool systemFile = vfs == nullptr && !path.empty() && path != ":memory:";
    if (access == Access::readWrite && systemFile)
        openStoreFile(folder, path);
    // Before SQLite opens the store, which plays into it a log it finds.
    if (folder >= 0)
        storefiles::checkSQLiteFiles(folder, path);
    sqlite3* raw = nullptr;
    const int flags = access == Access::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int result = sqlite3_open_v2(path.c_str(), &raw, flags, vfs);
    // SQLite hands back a connection even when the open fails; it still has
    // to be closed.
    m_handle.reset(raw);
    if (result == SQLITE_OK && raw)
        return;
    const int error = raw ? sqliteSystemError(raw, result) : 0;
    const std::string reason = error != 0 ? storefiles::reason(path, error)
        : raw                             ? sqlite3_errmsg(raw)
                                          : sqlite3_errstr(result);
    throw SQLiteError("cannot open the database at " + path + ": " + reason, result & 0xff, error);
}

void SQLiteConnection::Closer::operator()(sqlite3* handle) const
{
    sqlite3_close_v2(handle);
}

std::string SQLiteConnection::lastErrorMessage() const
{
    return sqlite3_errmsg(m_handle.get());
}

void SQLiteStatement::Finalizer::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

SQLiteStatement::SQLiteStatement(sqlite3* connection, std::string_view sql)
    : m_connection(connection)
{
    sqlite3_stmt* raw = nullptr;
    const int result = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    m_statement.reset(raw);
    if (result != SQLITE_OK || !raw)
        fail();
}

void SQLiteStatement::fail() const
{
    const int result = sqlite3_errcode(m_connection);
    throw SQLiteError(sqlite3_errmsg(m_connection), result & 0xff, sqliteSystemError(m_connection, result));
}

SQLiteStatement& SQLiteStatement::bind(int index, std::string_view text)
{
    // A zero-length text still needs a non-null pointer, or SQLite binds NULL.
    const char* data = text.data() ? text.data() : "";
    if (sqlite3_bind_text(m_statement.get(), index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail();
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, int64_t value)
{
    if (sqlite3_bind_int64(m_statement.get(), index, value) != SQLITE_OK)
        fail();
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, const std::optional<std::string>& text)
{
    return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

SQLiteStatement& SQLiteStatement::bind(int index, const std::optional<int64_t>& value)
{
    return value ? bind(index, *value) : bindNull(index);
}

SQLiteStatement& SQLiteStatement::bindNull(int index)
{
    if (sqlite3_bind_null(m_statement.get(), index) != SQLITE_OK)
        fail();
    return *this;
}

bool SQLiteStatement::step()
{
    switch (sqlite3_step(m_statement.get())) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        fail();
    }
}

void SQLiteStatement::run()
{
    while (step()) { }
}

void SQLiteStatement::reset()
{
    // The result of reset repeats the last step's failure, which that step
    // has already reported.
    sqlite3_reset(m_statement.get());
    sqlite3_clear_bindings(m_statement.get());
}

int64_t SQLiteStatement::scalarInt64()
{
    return step() ? int64(0) : 0;
}

std::string SQLiteStatement::text(int column) const
{
    return std::string(textView(column));
}

std::string_view SQLiteStatement::textView(int column) const
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    if (!bytes)
        return {};
    return std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(m_statement.get(), column)));
}

int64_t SQLiteStatement::int64(int column) const
{
    return sqlite3_column_int64(m_statement.get(), column);
}

bool SQLiteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL;
}

int SQLiteStatement::columnCount() const
{
    return sqlite3_column_count(m_statement.get());
}

std::optional<std::string> SQLiteStatement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<int64_t> SQLiteStatement::optionalInt64(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return int64(column);
}

} // namespace mirabo
