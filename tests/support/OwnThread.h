#pragma once

#include <exception>
#include <thread>

namespace mirabo::test {

// Runs `body` on a thread of its own and waits for it; what the body throws
// is thrown on here. For what the kernel keeps per thread (capabilities,
// the mount namespace), which the test changes for the body alone.
template <typename Body> void onThreadOfItsOwn(Body&& body)
{
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace mirabo::test
