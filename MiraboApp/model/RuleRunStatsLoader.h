#pragma once

#include "model/ModelValues.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

    // `store` must outlive the loader. `deliver` is called on the loader's
    // thread; a reading that fails delivers an empty list, as the cards then
    // show no count rather than an alert.
    RuleRunStatsLoader(Database& store, int64_t windowDays, Deliver deliver);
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
    void finish(int64_t reading, std::vector<RuleRunStats> stats);
    void deliver(int64_t reading, std::vector<RuleRunStats> stats);

    Database& m_store;
    const int64_t m_windowDays;
    Deliver m_deliver;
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
