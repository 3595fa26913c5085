#pragma once

#include "model/ModelValues.h"

#include <QObject>

#include <cstdint>
#include <vector>

namespace mirabo {

class Database;

// The tray panel's recent activity: the newest history rows of every watched
// folder, read from the store in pages of its own and never narrowed by the
// Activity screen's folder filter. Main thread only; each read holds the
// store's lock for its one query, and a failed read counts as no rows.
class QuickActivityFeedModel : public QObject {
    Q_OBJECT

public:
    static constexpr int64_t pageSize = 10;

    explicit QuickActivityFeedModel(Database& db, QObject* parent = nullptr);

    const std::vector<HistoryEntry>& entries() const { return m_entries; }
    // The last read filled its page, so another page may exist.
    bool hasMore() const { return m_hasMore; }

    // Reads the head of the history again, as many rows as are shown now
    // and at least a page, so a reload never shrinks the list under the user.
    void reload();
    // Appends the next page while more may exist.
    void loadMore();

signals:
    // Both are announced on every assignment, also of an unchanged value.
    void entriesChanged();
    void hasMoreChanged();

private:
    std::vector<HistoryEntry> read(int64_t limit, int64_t offset);

    Database& m_db;
    std::vector<HistoryEntry> m_entries;
    bool m_hasMore = false;
};

} // namespace mirabo
