#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace mirabo {

// Every store failure: SQLite's own message for the connection's last error,
// or one of the store's texts. The message is what the user is shown.
class SQLiteError : public std::runtime_error {
public:
    explicit SQLiteError(const std::string& message, int resultCode = 0, int systemError = 0)
        : std::runtime_error(message)
        , m_resultCode(resultCode)
        , m_systemError(systemError)
    {
    }
    std::string message() const { return what(); }
    // SQLite's primary result code (SQLITE_CANTOPEN, ...) when SQLite
    // refused; 0 for the store's own texts.
    int resultCode() const { return m_resultCode; }
    // The errno of the system call behind the failure, when known: that of
    // the store's own opening of its file, or the one SQLite's file layer
    // saw fail when it refused for want of a file (SQLITE_CANTOPEN) or for
    // an I/O error; 0 otherwise.
    int systemError() const { return m_systemError; }

private:
    int m_resultCode;
    int m_systemError;
};

// The errno behind the connection's last failure with this result code, as
// SQLiteError::systemError() holds it.
int sqliteSystemError(sqlite3* connection, int resultCode);

// Owns one connection and closes it however its owner goes away, including
// when the owner's constructor throws after the file was opened.
class SQLiteConnection {
public:
    enum class Access {
        // Creating the file when missing.
        readWrite,
        // An existing file, which the connection never writes.
        readOnly,
    };

    // Opens the file. A file opened for writing on the system's own file
    // layer is opened by Mirabo first (storefiles::openOwn): made 0600 when
    // missing, so that the log and shared memory SQLite makes beside it take
    // that mode too, and never through a link. Throws SQLiteError with the
    // path and the system's reason: "cannot open the database in FOLDER:
    // REASON" when the file cannot be made there, "cannot write to the
    // database at PATH: REASON" when it can only be read, and "cannot open
    // the database at PATH: REASON" otherwise. `vfs` names a file layer
    // registered with SQLite (tests use one that simulates power cuts); none
    // for the system's own. `folder` is the store's folder, checked and
    // open (storefiles::openFolder): the file is opened in it, and the files
    // SQLite opens beside it by itself are checked there before SQLite sees
    // them (storefiles::checkSQLiteFiles), whatever the file layer.
    explicit SQLiteConnection(
        const std::string& path, Access access = Access::readWrite, const char* vfs = nullptr, int folder = -1);

    // SQLite opens no file whose full path, with the longest name it gives
    // the files beside it ("-journal"), is longer than its file layer
    // takes, and then says only "unable to open database file", with the
    // reason of an unrelated earlier call. Throws SQLiteError ("cannot open
    // the database at PATH: its path is N bytes long, ...") for such a path,
    // before anything is made for it.
    static void checkPathFits(const std::string& path, const char* vfs = nullptr);

    sqlite3* handle() const { return m_handle.get(); }
    std::string lastErrorMessage() const;

private:
    struct Closer {
        void operator()(sqlite3* handle) const;
    };
    std::unique_ptr<sqlite3, Closer> m_handle;
};

// One prepared statement, finalised on every path out of the operation that
// made it. Parameters are numbered from 1, as in the SQL text (?1, ?2...).
class SQLiteStatement {
public:
    // Throws SQLiteError with SQLite's message when the text does not prepare.
    SQLiteStatement(sqlite3* connection, std::string_view sql);

    // Texts are bound with their byte length and copied at once, so paths
    // that are not valid UTF-8 and texts with no terminator are kept intact.
    SQLiteStatement& bind(int index, std::string_view text);
    SQLiteStatement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    SQLiteStatement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    SQLiteStatement& bind(int index, int64_t value);
    SQLiteStatement& bind(int index, bool value) { return bind(index, int64_t { value ? 1 : 0 }); }
    SQLiteStatement& bind(int index, const std::optional<std::string>& text);
    SQLiteStatement& bind(int index, const std::optional<int64_t>& value);
    SQLiteStatement& bindNull(int index);

    // One step: true when a row is ready, false at the end. Any other result
    // throws SQLiteError with the connection's message.
    bool step();
    // Steps to the end, for writes.
    void run();
    // Makes a statement kept for reuse ready for its next use: back to its
    // first step, every parameter NULL again.
    void reset();
    // The first column of the first row as an integer, for counts and
    // pragmas; 0 when there is no row.
    int64_t scalarInt64();

    // Column readers for the current row, numbered from 0. A NULL text
    // column reads as the empty text.
    std::string text(int column) const;
    // The same bytes without a copy, valid until the next step or reset.
    std::string_view textView(int column) const;
    int64_t int64(int column) const;
    bool isNull(int column) const;
    int columnCount() const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<int64_t> optionalInt64(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    [[noreturn]] void fail() const;

    sqlite3* m_connection;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
};

} // namespace mirabo
