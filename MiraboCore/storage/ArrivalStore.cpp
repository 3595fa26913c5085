/*
 * Keeps ItemArrival records in the item_arrivals table, one row per path. The reading methods
 * share one column list and one row converter, and differ only in which rows they select. store()
 * makes its deletions and insertions in a single savepoint, so a batch is applied as a unit.
 */
#include "storage/ArrivalStore.h"

namespace mirabo {
namespace {

// rowToArrival reads these by position, so the order here and its indexes 0 to 4 must change
// together.
constexpr const char* arrivalColumns = "path, volume_id, file_id, born_at, arrived_at";

ItemArrival rowToArrival(const SQLiteStatement& row)
{
    return ItemArrival { row.text(0), row.int64(1), row.int64(2), row.int64(3), row.int64(4) };
}

std::vector<ItemArrival> readArrivals(SQLiteStatement& statement)
{
    std::vector<ItemArrival> rows;
    while (statement.step())
        rows.push_back(rowToArrival(statement));
    return rows;
}

} // namespace

std::optional<ItemArrival> ArrivalStore::get(const std::string& path)
{
    auto statement
        = m_connection.prepare(std::string("SELECT ") + arrivalColumns + " FROM item_arrivals WHERE path = ?1");
    statement.bind(1, path);
    // `path` is the table's conflict key, so one step is enough: there is at most one row.
    if (!statement.step())
        return std::nullopt;
    return rowToArrival(statement);
}

std::vector<ItemArrival> ArrivalStore::below(const std::string& folder)
{
    // Below the folder is the byte range [folder + "/", folder + "0").
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    std::string upper = prefix;
    // '/' is byte 47 and '0' is 48, so "/a" gives the range from "/a/" up to "/a0". "/a/b" falls
    // inside; "/a-b", "/ab" and "/a" itself fall outside. Unlike a LIKE pattern, this gives "%"
    // and "_" in a folder name no special meaning.
    upper.back() = static_cast<char>('/' + 1);
    auto statement = m_connection.prepare(
        std::string("SELECT ") + arrivalColumns + " FROM item_arrivals WHERE path >= ?1 AND path < ?2 ORDER BY path");
    statement.bind(1, prefix).bind(2, upper);
    return readArrivals(statement);
}

std::vector<ItemArrival> ArrivalStore::list()
{
    auto statement
        = m_connection.prepare(std::string("SELECT ") + arrivalColumns + " FROM item_arrivals ORDER BY path");
    return readArrivals(statement);
}

void ArrivalStore::store(const std::vector<std::string>& erased, const std::vector<ItemArrival>& stored)
{
    if (erased.empty() && stored.empty())
        return;
    m_connection.inSavepoint([&] {
        // Deletions run first, so a path in both lists ends up stored.
        auto erase = m_connection.prepare("DELETE FROM item_arrivals WHERE path = ?1");
        for (const auto& path : erased) {
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            erase.reset();
            erase.bind(1, path).run();
        }
        // A path already present has its row overwritten, so when `stored` names a path twice the
        // later entry wins.
        auto store = m_connection.prepare("INSERT INTO item_arrivals (path, volume_id, file_id, born_at, arrived_at)\n"
                                          "VALUES (?1,?2,?3,?4,?5)\n"
                                          "ON CONFLICT(path) DO UPDATE SET\n"
                                          "    volume_id = excluded.volume_id,\n"
                                          "    file_id = excluded.file_id,\n"
                                          "    born_at = excluded.born_at,\n"
                                          "    arrived_at = excluded.arrived_at");
        for (const auto& row : stored) {
            store.reset();
            store.bind(1, row.path)
                .bind(2, row.volumeId)
                .bind(3, row.fileId)
                .bind(4, row.bornAt)
                .bind(5, row.arrivedAt)
                .run();
        }
    });
}

} // namespace mirabo
