#include "engine/SystemFileFilter.h"

#include <gtest/gtest.h>

using namespace mirabo;

TEST(SystemFileFilter, NameTable)
{
    struct Case {
        std::string name;
        bool excluded;
    };
    const Case cases[] = {
        // System metadata, matched without regard to case.
        { ".DS_Store", true },
        { ".ds_store", true },
        { "Thumbs.db", true },
        { "DESKTOP.INI", true },
        { ".Trashes", true },
        { "Network Trash Folder", true },
        { "Temporary Items", true },
        { ".Spotlight-V100", true },
        { std::string("Icon\r"), true },
        { "Icon", false },
        { "Icon\r\r", false },
        // Full Unicode lower-casing: KELVIN SIGN lower-cases to "k".
        { "des\xE2\x84\xAAtop.ini", true },
        { ".DS_Store.txt", false },
        // Cloud placeholders need the leading dot.
        { ".report.pdf.icloud", true },
        { ".Report.PDF.ICLOUD", true },
        { "report.icloud", false },
        // The application's expansion folders (case-sensitive prefix).
        { ".mirabo-uncompress-0F8E4C3A-1D2B-4E5F-8A9B-0C1D2E3F4A5B", true },
        { ".MIRABO-UNCOMPRESS-x", false },
        // Its partial copies, made beside the target of a copy or of a move
        // across file systems, and the archives it is writing.
        { ".mirabo-partial-0F8E4C3A-1D2B-4E5F-8A9B-0C1D2E3F4A5B", true },
        { ".mirabo-partial-", true },
        { "mirabo-partial-x", false },
        { ".mirabo-0F8E4C3A-1D2B-4E5F-8A9B-0C1D2E3F4A5B.zip.part", true },
        { ".mirabo-report.zip", false },
        // AppleDouble companions and office lock files.
        { "._report.pdf", true },
        { "~$budget.xlsx", true },
        { "_report.pdf", false },
        { "~budget.xlsx", false },
        // Browser partial files: prefixes are case-sensitive.
        { ".com.google.Chrome.xYz12Q", true },
        { ".org.chromium.Chromium.abc", true },
        { ".com.operasoftware.Opera.q", true },
        { ".COM.GOOGLE.CHROME.xYz12Q", false },
        // Partial downloads: suffixes are matched without regard to case.
        { "movie.mkv.part", true },
        { "FILE.PDF.CRDOWNLOAD", true },
        { "setup.iso.aria2", true },
        { "a.opdownload", true },
        { "a.download", true },
        { "partition.txt", false },
        { "report.pdf", false },
        // Bytes that are not UTF-8 cannot hide a suffix.
        { "caf\xE9.part", true },
        { "caf\xE9.txt", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemFileFilter::isExcluded(c.name), c.excluded) << '"' << c.name << '"';
}

TEST(SystemFileFilter, ComponentsBelowTheRoot)
{
    struct Case {
        const char* root;
        const char* path;
        bool excluded;
    };
    const Case cases[] = {
        { "/w", "/w/report.pdf", false },
        { "/w", "/w/.mirabo-uncompress-1/report.pdf", true },
        { "/w", "/w/a/.Trashes/b/c.txt", true },
        { "/w", "/w/a/b/movie.mkv.part", true },
        // A folder whose name merely ends like a partial download hides its
        // contents too: nothing inside it is ever complete.
        { "/w", "/w/old.part/a.txt", true },
        // The root's own components never count.
        { "/x/.Trashes/w", "/x/.Trashes/w/a.txt", false },
        { "/x/.Trashes/w/", "/x/.Trashes/w/a.txt", false },
        { "/w", "/w", false },
        // "/wx" is not inside "/w": all its components are tested.
        { "/w", "/wx/a.txt", false },
        { "/w", "/.Trashes/a.txt", true },
        { "/", "/a/._b", true },
        { "/", "/a/b", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemFileFilter::hasExcludedComponent(c.root, c.path), c.excluded) << c.root << " " << c.path;
}
