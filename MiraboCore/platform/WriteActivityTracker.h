#pragma once

#include <string_view>

namespace mirabo {

// Tells whether some process is still writing a file. wget, curl and scp
// write straight to the final name and can stall for longer than the settle
// interval, so an unchanged size and time alone would let the rules act on a
// half-written file. The file watcher feeds the real tracker from the kernel's
// open/close notifications; the readiness test only asks.
class WriteActivityTracker {
public:
    virtual ~WriteActivityTracker() = default;
    // Callable from any thread.
    virtual bool isBusy(std::string_view path) const = 0;
};

// For callers without a watcher (Run Now, Dry Run, tests): knows of no writer.
class NullWriteActivityTracker final : public WriteActivityTracker {
public:
    bool isBusy(std::string_view) const override { return false; }
};

} // namespace mirabo
