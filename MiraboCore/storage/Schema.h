#pragma once

#include "storage/StoreConnection.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace mirabo {

// The tables of mirabo.db and the steps that bring a file written by an
// earlier version up to this one (Migrations.cpp). Every step runs on the
// store's connection before any table's store is used.
class Schema {
public:
    static constexpr int64_t currentVersion = 12;

    struct Migration {
        int64_t version;
        std::function<void(StoreConnection&)> apply;
    };
    static std::vector<Migration> migrations();
    // The list sorted by version; throws unless it covers 1..currentVersion
    // exactly once each.
    static std::vector<Migration> validatedMigrations();
    static std::vector<Migration> validatedMigrations(std::vector<Migration> migrations);

    // Throws the store's "database schema version N is newer than supported
    // M" for a file written by a newer version.
    static void checkNotNewer(StoreConnection& connection);
    // Throws "cannot write to the database at PATH: REASON" when the file
    // could only be opened for reading.
    static void checkWritable(StoreConnection& connection);
    // Sets the connection up for writing, creates the missing tables and
    // runs the steps the file has not had yet, each committed on its own.
    static void createAndMigrate(StoreConnection& connection, std::vector<Migration> migrations);

    static void migrateV5AddFolderPriority(StoreConnection& connection);
    static void migrateV7AddHistoryResultIdentity(StoreConnection& connection);

private:
    static void runMigrations(StoreConnection& connection, std::vector<Migration> migrations);
};

} // namespace mirabo
