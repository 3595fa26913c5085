#include "model/QuickActivityFeedModel.h"

namespace mirabo {

QuickActivityFeedModel::QuickActivityFeedModel(Reader read, QObject* parent)
    : QObject(parent)
    , m_read(std::move(read))
{
}

void QuickActivityFeedModel::reload()
{
    const auto shown = static_cast<int64_t>(m_entries.size());
    const int64_t fetchSize = shown > pageSize ? shown : pageSize;
    auto rows = m_read(fetchSize, 0);
    if (!rows)
        return;
    m_entries = std::move(*rows);
    emit entriesChanged();
    m_hasMore = static_cast<int64_t>(m_entries.size()) == fetchSize;
    emit hasMoreChanged();
}

void QuickActivityFeedModel::loadMore()
{
    if (!m_hasMore)
        return;
    auto read = m_read(pageSize, static_cast<int64_t>(m_entries.size()));
    if (!read) {
        // The reader has said why; the list stops offering a page it cannot
        // get, rather than wait for it at its end, until the next reload.
        m_hasMore = false;
        emit hasMoreChanged();
        return;
    }
    auto& page = *read;
    const bool full = static_cast<int64_t>(page.size()) == pageSize;
    m_entries.insert(m_entries.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    emit entriesChanged();
    m_hasMore = full;
    emit hasMoreChanged();
}

} // namespace mirabo
