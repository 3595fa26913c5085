#pragma once

#include "model/ModelValues.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirabo {

class Database;
class SerialExecutor;

// Reads the rules' run counts of the last days away from the main thread.
// The reading is a pass over the whole history (about a second at a million
// rows), so it runs on a thread of its own over a read-only connection to
// the store's file: the main thread's next store call waits neither for the
// reading nor for the store's lock.
//
// Requests made while a reading runs are folded into one more reading after
// it, which sees every change made before the last request. Results reach
// the main thread in the order they were read, so an older one never
// replaces a newer. A store without a file (in memory) is read on the
// calling thread instead, as is one whose file a second connection cannot
// open.
class RuleRunStatsLoader final : public QObject {
    Q_OBJECT

public:
    using Deliver = std::function<void(std::vector<RuleRunStats>)>;
    using Fail = std::function<void(const std::string& reason)>;

    // `store` must outlive the loader. `deliver` and `fail` are called on the
    // loader's thread: a reading that fails calls `fail` with the store's
    // reason instead of delivering (an empty list would read as no runs),
    // or, without `fail`, delivers an empty list.
    RuleRunStatsLoader(Database& store, int64_t windowDays, Deliver deliver, Fail fail = {});
    // Interrupts a reading in progress and waits for its thread; nothing is
    // delivered afterwards.
    ~RuleRunStatsLoader() override;

    RuleRunStatsLoader(const RuleRunStatsLoader&) = delete;
    RuleRunStatsLoader& operator=(const RuleRunStatsLoader&) = delete;

    void request();

    // Readings begun so far, and whether one has not delivered yet.
    int64_t readingsStarted() const { return m_started; }
    bool isReading() const { return m_running; }
    // False when readings run on the calling thread.
    bool readsInBackground() const { return m_reader != nullptr; }

private:
    void start();
    // A reading's counts, or the reason it failed.
    struct Reading {
        std::vector<RuleRunStats> stats;
        std::optional<std::string> failure;
    };
    static Reading read(Database& db, int64_t windowDays);
    void finish(int64_t reading, Reading result);
    void deliver(int64_t reading, Reading result);

    Database& m_store;
    const int64_t m_windowDays;
    Deliver m_deliver;
    Fail m_fail;
    bool m_running = false;
    bool m_requestedAgain = false;
    int64_t m_started = 0;
    int64_t m_delivered = 0;
    std::atomic<bool> m_closing { false };
    // Used by the worker only, except for interrupt().
    std::unique_ptr<Database> m_reader;
    std::unique_ptr<SerialExecutor> m_worker;
};

} // namespace mirabo
