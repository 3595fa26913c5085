/*
 * Checks path handling that works on the text alone: splitting off names and extensions, joining,
 * and normalising with tilde expansion. The paths are plain byte strings and need not exist on
 * disk. The tilde cases depend on HOME, which the second test sets before its first call.
 */
#include "model/Paths.h"

#include "platform/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace mirabo;

TEST(Paths, ComponentOperations)
{
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
        const char* ext;
        const char* withoutExt;
    };
    // A trailing slash is ignored, and the root is its own name and parent. A leading dot starts a
    // hidden name, not an extension, and a final dot gives none either. Only the last extension
    // counts, so Report.final.pdf leaves Report.final.
    const Case cases[] = {
        { "/a/b.txt", "b.txt", "/a", "txt", "/a/b" },
        { "/a/b/", "b", "/a", "", "/a/b" },
        { "/", "/", "/", "", "/" },
        { "", "", "", "", "" },
        { "b", "b", "", "", "b" },
        { "/a", "a", "/", "", "/a" },
        { "/x/.hidden", ".hidden", "/x", "", "/x/.hidden" },
        { "/x/a.", "a.", "/x", "", "/x/a." },
        { "/x/Report.final.pdf", "Report.final.pdf", "/x", "pdf", "/x/Report.final" },
        { "/x/Photos.2024/", "Photos.2024", "/x", "2024", "/x/Photos" },
        { "/x/caf\xE9.txt", "caf\xE9.txt", "/x", "txt", "/x/caf\xE9" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::lastComponent(c.path), c.last) << c.path;
        EXPECT_EQ(paths::deletingLastComponent(c.path), c.parent) << c.path;
        EXPECT_EQ(paths::extension(c.path), c.ext) << c.path;
        EXPECT_EQ(paths::deletingExtension(c.path), c.withoutExt) << c.path;
    }
    EXPECT_EQ(paths::appendingComponent("/a", "b"), "/a/b");
    // Joining leaves exactly one separator between the parts and drops a trailing one.
    EXPECT_EQ(paths::appendingComponent("/a/", "/b/"), "/a/b");
    EXPECT_EQ(paths::appendingComponent("/", "b"), "/b");
    EXPECT_EQ(paths::appendingComponent("", "b"), "b");
    EXPECT_EQ(paths::appendingComponent("/a", ""), "/a");
}

TEST(Paths, StandardizeAndTilde)
{
    // The trailing slash is deliberate: the expected results below show that it does not reach the
    // expanded path.
    const test::ScopedEnvironment home("HOME", "/home/tester/");
    struct Case {
        const char* input;
        const char* expected;
    };
    // The tilde is expanded before dots are resolved, so "~/../x" becomes /home/tester/../x and
    // then /home/x. Going above the root stays at the root, but a relative path keeps what it
    // cannot cancel: in "rel/../.." the first pair removes rel and the second remains.
    const Case cases[] = {
        { "/a//b/./c/", "/a/b/c" },
        { "/a/b/../c", "/a/c" },
        { "/../..", "/" },
        { "/a/..", "/" },
        { "~", "/home/tester" },
        { "~/Archives", "/home/tester/Archives" },
        { "~/../x", "/home/x" },
        { "rel/../..", ".." },
        { "a/./b", "a/b" },
        { "", "" },
        { "/", "/" },
        { "//", "/" },
        { "/a/b", "/a/b" },
        { "/a/b/", "/a/b" },
        { "/a/b/.", "/a/b" },
        { "/a/.b/c..", "/a/.b/c.." },
        { "./a", "a" },
        { ".", "." },
        { "..", ".." },
        { "a/b", "a/b" },
        { "/x/~", "/x/~" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths::standardize(c.input), c.expected) << c.input;
    // A named user's home comes from that account and not from HOME, so this expects root's home
    // to be /root.
    EXPECT_EQ(paths::expandTilde("~root"), "/root");
    EXPECT_EQ(paths::expandTilde("/x/~"), "/x/~");
}
