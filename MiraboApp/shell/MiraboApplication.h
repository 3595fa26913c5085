#pragma once

#include "AppDelegate.h"

#include <functional>

namespace mirabo {

// What a start of Mirabo may be given besides its defaults; the released
// application uses none of it.
struct LaunchOptions {
    AppDelegate::Options delegate;
    // Runs once the delegate is made, before the event loop starts.
    std::function<void(AppDelegate&)> launched;
};

// The application from start to exit status, under a QApplication that the
// caller has made: one instance per data folder, the store, the delegate and
// the event loop. A start that cannot go on says why in the "Mirabo cannot
// start" box and returns 1; a later start that handed over to the running
// instance returns 0.
int runMirabo(LaunchOptions options = {});

} // namespace mirabo
