#include "model/QuickActivityFeedModel.h"

#include "storage/Database.h"

namespace mirabo {

QuickActivityFeedModel::QuickActivityFeedModel(Database& db, QObject* parent)
    : QObject(parent)
    , m_db(db)
{
}

std::vector<HistoryEntry> QuickActivityFeedModel::read(int64_t limit, int64_t offset)
{
    try {
        return m_db.withLock([&](Database& db) { return db.listHistory(limit, offset, std::nullopt); });
    } catch (const std::exception&) {
        // The panel shows no store errors: an unreadable page is an empty one.
        return {};
    }
}

void QuickActivityFeedModel::reload()
{
    const auto shown = static_cast<int64_t>(m_entries.size());
    const int64_t fetchSize = shown > pageSize ? shown : pageSize;
    m_entries = read(fetchSize, 0);
    emit entriesChanged();
    m_hasMore = static_cast<int64_t>(m_entries.size()) == fetchSize;
    emit hasMoreChanged();
}

void QuickActivityFeedModel::loadMore()
{
    if (!m_hasMore)
        return;
    auto page = read(pageSize, static_cast<int64_t>(m_entries.size()));
    const bool full = static_cast<int64_t>(page.size()) == pageSize;
    m_entries.insert(m_entries.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    emit entriesChanged();
    m_hasMore = full;
    emit hasMoreChanged();
}

} // namespace mirabo
