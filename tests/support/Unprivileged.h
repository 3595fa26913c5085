#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace mirabo::test {

// Runs `body` on a thread of its own that has given up the capabilities
// that let root write into read-only folders, so that permission bits mean
// to the test what they mean to an ordinary user. Capabilities belong to a
// thread in Linux, so the rest of the test program keeps them.
template <typename Body> void runAsOrdinaryUser(Body&& body)
{
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            if (::geteuid() == 0) {
                __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
                __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
                ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
                for (const int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER }) {
                    const auto bit = 1u << (capability % 32);
                    data[capability / 32].effective &= ~bit;
                    data[capability / 32].permitted &= ~bit;
                }
                ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
            }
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
