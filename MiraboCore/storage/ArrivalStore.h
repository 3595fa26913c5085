#pragma once

#include "storage/StoreConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirabo {

// When an item arrived at its path, and which item it was: the file system's
// identity of the item (device, file number and birth time, zero where the
// file system keeps none), so that a row is never applied to another item
// that later took the same name.
struct ItemArrival {
    std::string path;
    int64_t volumeId = 0;
    int64_t fileId = 0;
    // Nanoseconds since the epoch.
    int64_t bornAt = 0;
    int64_t arrivedAt = 0;

    friend bool operator==(const ItemArrival&, const ItemArrival&) = default;
};

// The arrivals of items in the watched folders (item_arrivals). What writes
// them, and keeps notes not written yet, is the engine's ArrivalRecord.
class ArrivalStore {
public:
    explicit ArrivalStore(StoreConnection& connection)
        : m_connection(connection)
    {
    }

    std::optional<ItemArrival> get(const std::string& path);
    // The rows strictly below `folder`, by byte comparison, in path order.
    std::vector<ItemArrival> below(const std::string& folder);
    std::vector<ItemArrival> list();
    // Removes the rows of `erased`, then writes `stored` over any row of the
    // same path: all of it or, on failure, nothing.
    void store(const std::vector<std::string>& erased, const std::vector<ItemArrival>& stored);

private:
    StoreConnection& m_connection;
};

} // namespace mirabo
