#pragma once

#include "model/ModelValues.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mirabo {

// The tray panel's recent activity: the newest history rows of every watched
// folder, read in pages of its own and never narrowed by the Activity
// screen's folder filter. Main thread only.
class QuickActivityFeedModel : public QObject {
    Q_OBJECT

public:
    static constexpr int64_t pageSize = 10;
    // Reads `limit` rows from `offset`, newest first; none when the read
    // fails, and the feed then keeps what it shows. The application reads
    // through AppModel::recentHistory, which tells the user why.
    using Reader = std::function<std::optional<std::vector<HistoryEntry>>(int64_t limit, int64_t offset)>;

    explicit QuickActivityFeedModel(Reader read, QObject* parent = nullptr);

    const std::vector<HistoryEntry>& entries() const { return m_entries; }
    // The last read filled its page, so another page may exist.
    bool hasMore() const { return m_hasMore; }

    // Reads the head of the history again, as many rows as are shown now
    // and at least a page, so a reload never shrinks the list under the user.
    void reload();
    // Appends the next page while more may exist.
    void loadMore();

signals:
    // Both are announced on every assignment, also of an unchanged value;
    // a failed read assigns nothing.
    void entriesChanged();
    void hasMoreChanged();

private:
    Reader m_read;
    std::vector<HistoryEntry> m_entries;
    bool m_hasMore = false;
};

} // namespace mirabo
