/*
 * Checks that iWork documents are read through the PDF preview stored inside them, both as zip
 * files and as package folders. Each test builds its documents in a temporary folder and then
 * calls ContentExtractor::extract without injected readers, so dispatch, preview lookup and PDF
 * text are exercised together.
 */
#include "ReaderFixtures.h"

#include "conditions/ConditionEvaluator.h"
#include "conditions/ContentExtractor.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

ContentExtraction iWorkText(std::string value)
{
    return { std::move(value), ContentStrategy::iWork, std::nullopt };
}

// previewPath must have exactly one slash: the part before it is the only subfolder created, so
// "QuickLook/Preview.pdf" makes QuickLook and a deeper path would have nowhere to go.
void makePackage(const std::string& package, const std::string& previewPath, const std::string& pdf)
{
    ASSERT_EQ(::mkdir(package.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((package + "/" + previewPath.substr(0, previewPath.find('/'))).c_str(), 0700), 0);
    writeFile(package + "/Index.zip", "not the preview");
    writeFile(package + "/" + previewPath, pdf);
}

TEST(IWorkReader, PreviewTextOfZippedAndPackageDocuments)
{
    TempDir dir;
    const auto preview = textPdf({ "Quarterly plan 2025" });
    writeZip(dir / "plan.pages",
        { { "Index/Document.iwa", "binary" }, { "QuickLook/Thumbnail.jpg", "jpeg" },
            { "QuickLook/Preview.pdf", preview } });
    // Any letter case, at any depth; an empty entry is passed over.
    writeZip(dir / "sheet.numbers",
        { { "a/quicklook/preview.pdf", "" }, { "Data/QUICKLOOK/PREVIEW.PDF", textPdf({ "Cash flow" }) } });
    makePackage(dir / "deck.key", "QuickLook/Preview.pdf", textPdf({ "Launch deck" }));

    struct Case {
        std::string name;
        ContentExtraction expected;
    };
    // sheet.numbers holds two matching entries, and the first is empty, so "Cash flow" shows that
    // the search goes on to the second.
    const Case cases[] = {
        { "plan.pages", iWorkText("Quarterly plan 2025") },
        { "sheet.numbers", iWorkText("Cash flow") },
        { "deck.key", iWorkText("Launch deck") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentExtractor::extract(dir / c.name), c.expected) << c.name;

    EXPECT_TRUE(contains(dir / "plan.pages", "plan 2025"));
}

TEST(IWorkReader, MissingOrEmptyPreviews)
{
    TempDir dir;
    // This archive does have a preview.pdf, but at its root; outside a QuickLook folder it does
    // not count.
    writeZip(dir / "nopreview.pages", { { "Index/Document.iwa", "binary" }, { "preview.pdf", textPdf({ "x" }) } });
    writeZip(dir / "emptypreview.pages", { { "QuickLook/Preview.pdf", "" } });
    writeZip(dir / "badpreview.key", { { "QuickLook/Preview.pdf", "not a PDF" } });
    // The preview opens as a PDF but holds only a space, so it is reported as having no text
    // rather than as unavailable.
    writeZip(dir / "blank.numbers", { { "QuickLook/Preview.pdf", textPdf({ " " }) } });
    writeFile(dir / "notzip.pages", "plain text");
    // Inside a package the name is exact.
    makePackage(dir / "lower.key", "quicklook/preview.pdf", textPdf({ "hidden" }));

    struct Case {
        std::string name;
        ContentExtraction expected;
    };
    // An absent, empty or damaged preview and an unreadable or missing document all share one
    // message.
    const Case cases[] = {
        { "nopreview.pages", noText("iWork preview not available.") },
        { "emptypreview.pages", noText("iWork preview not available.") },
        { "badpreview.key", noText("iWork preview not available.") },
        { "notzip.pages", noText("iWork preview not available.") },
        { "lower.key", noText("iWork preview not available.") },
        { "missing.pages", noText("iWork preview not available.") },
        // No recognition is tried on previews.
        { "blank.numbers", noText("iWork preview has no readable text.") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentExtractor::extract(dir / c.name), c.expected) << c.name;
}

} // namespace
