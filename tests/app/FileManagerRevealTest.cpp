#include "screens/FileManagerReveal.h"

#include <gtest/gtest.h>

namespace mirabo {
namespace {

TEST(FileManagerReveal, FileUrisEncodeEveryByteOfThePath)
{
    struct Case {
        std::string path;
        const char* uri;
    };
    const Case cases[] = {
        { "/home/me/Inbox", "file:///home/me/Inbox" },
        { "/home/me/My Files/a#b?c%d", "file:///home/me/My%20Files/a%23b%3Fc%25d" },
        // A Latin-1 "é" is one byte, the UTF-8 one two: the URIs differ, so
        // each names its own folder.
        { "/home/me/caf\xE9", "file:///home/me/caf%E9" },
        { "/home/me/caf\xC3\xA9", "file:///home/me/caf%C3%A9" },
        { "/tmp/<i>x</i>", "file:///tmp/%3Ci%3Ex%3C/i%3E" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileManagerReveal::fileUri(c.path), QString::fromLatin1(c.uri)) << c.path;
}

} // namespace
} // namespace mirabo
