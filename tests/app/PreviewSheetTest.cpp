#include "PaintedInk.h"
#include "QtApplication.h"
#include "ThemeFixture.h"
#include "components/ThemeLabel.h"
#include "screens/PreviewSheet.h"

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace mirabo {
namespace {

// Fifty matches of a Dry Run, as a watched folder of invoices gives them;
// every fifth has a warning that wraps, so the cards differ in height.
PreviewResult fiftyMatches()
{
    PreviewResult result;
    result.filesScanned = 52;
    for (int i = 0; i < 50; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "invoice-%02d.pdf", i);
        const std::string path = "/home/user/Downloads/" + std::string(name);
        const ConditionPreview condition { .kind = ConditionKind::extension_, .operator_ = Operator::is,
            .value = "pdf", .matched = true, .detail = std::nullopt };
        ActionPreview action { .kind = ActionKind::moveToFolder, .description = "Move to Documents/Invoices",
            .sourcePath = path, .targetPath = "/home/user/Documents/Invoices/" + std::string(name),
            .status = DryRunStatus::wouldRun, .warning = std::nullopt };
        if (i % 5 == 4)
            action.warning = "An item named " + std::string(name)
                + " already exists in the destination, and this warning is long enough to wrap onto a second "
                  "line in a card of the sheet.";
        result.matches.push_back(
            FilePreview { path, name, { RulePreview { "r", "Invoices", { condition }, { action } } } });
    }
    return result;
}

class PreviewSheetTest : public test::ThemeTest {
protected:
    PreviewSheetTest() { testing::ensureApplication(); }

    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // One notch of the wheel over the results, as a mouse gives it.
    static void wheelDown(QWidget* viewport)
    {
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &wheel);
        settle();
    }

    // The file names of the cards that show in the results now, top to
    // bottom, each checked to be painted: its name in ink on the card.
    std::vector<QString> paintedCards(PreviewSheet& sheet)
    {
        QWidget* viewport = sheet.scrollArea()->viewport();
        const QImage image = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
        std::vector<QString> shown;
        for (auto* label : sheet.findChildren<QLabel*>(QStringLiteral("fileName"))) {
            const QRect area(label->mapTo(viewport, QPoint()), label->size());
            if (!label->isVisibleTo(&sheet) || !viewport->rect().contains(area))
                continue;
            const QColor background = test::commonestColour(image, area);
            const QColor ink = test::paintedInk(image, area, background);
            EXPECT_GT(test::colourDistance(ink, background), 100)
                << label->text().toStdString() << " is not painted at " << area.y();
            shown.push_back(label->text());
        }
        std::sort(shown.begin(), shown.end());
        return shown;
    }

    // How much of the results' viewport is painted in the sheet's own
    // background, from 0 to 1.
    double blankShare(PreviewSheet& sheet)
    {
        QWidget* viewport = sheet.scrollArea()->viewport();
        const QImage image = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor background = theme.background();
        // Every third pixel each way tells a blank strip well enough.
        int blank = 0;
        int seen = 0;
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) {
                blank += test::colourDistance(image.pixelColor(x, y), background) < 3 ? 1 : 0;
                ++seen;
            }
        }
        return double(blank) / seen;
    }

    // Scrolls with the wheel from the top to the end, checking every
    // viewport on the way, and gives the cards in the order they showed.
    std::vector<QString> scrollThrough(PreviewSheet& sheet)
    {
        std::vector<QString> seen;
        const auto note = [&] {
            const auto shown = paintedCards(sheet);
            EXPECT_FALSE(shown.empty()) << "no card shows at offset "
                                        << sheet.scrollArea()->verticalScrollBar()->value();
            EXPECT_LT(blankShare(sheet), 0.5) << "blank at offset "
                                              << sheet.scrollArea()->verticalScrollBar()->value();
            for (const QString& name : shown) {
                if (std::find(seen.begin(), seen.end(), name) == seen.end())
                    seen.push_back(name);
            }
        };
        note();
        QScrollBar* bar = sheet.scrollArea()->verticalScrollBar();
        for (int notch = 0; notch < 400; ++notch) {
            const int before = bar->value();
            wheelDown(sheet.scrollArea()->viewport());
            note();
            if (bar->value() == before)
                break;
        }
        return seen;
    }

    static std::vector<QString> everyName()
    {
        std::vector<QString> names;
        for (const auto& match : fiftyMatches().matches)
            names.push_back(QString::fromStdString(match.name));
        return names;
    }
};

// Every match can be reached by scrolling, in order, and no viewport on the
// way is blank, whatever size the sheet has and after it changes size.
TEST_F(PreviewSheetTest, EveryMatchIsReachedByScrollingWithNothingBlank)
{
    for (const QSize size : { QSize(860, 680), QSize(620, 1000) }) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        PreviewSheet sheet(fiftyMatches(), theme, [] {});
        sheet.setFixedSize(size);
        sheet.show();
        settle();
        EXPECT_EQ(scrollThrough(sheet), everyName());
        EXPECT_EQ(sheet.builtCards(), 50);
    }
}

TEST_F(PreviewSheetTest, AResizeFillsTheLargerViewport)
{
    PreviewSheet sheet(fiftyMatches(), theme, [] {});
    sheet.setFixedSize(860, 400);
    sheet.show();
    settle();
    const int before = sheet.builtCards();
    ASSERT_LT(before, 50) << "the cards are made lazily";
    sheet.setFixedSize(860, 1400);
    settle();
    EXPECT_LT(blankShare(sheet), 0.5);
    const auto shown = paintedCards(sheet);
    EXPECT_GT(shown.size(), 6u);
    EXPECT_EQ(scrollThrough(sheet), everyName());
}

} // namespace
} // namespace mirabo
