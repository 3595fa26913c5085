/*
 * Checks header, badge, banner, card and label widgets by building them against the fixture's
 * theme and reading back what they show. Layout tests give a widget a size, show it and run the
 * event loop before reading child geometry. Drawing tests paint into a transparent image and probe
 * single pixels, so alpha tells painted areas from untouched ones. Children are reached by object
 * name, which makes names such as "title", "icon" and "button" part of what is tested.
 */
#include "ThemeFixture.h"

#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/ThemeLabel.h"

#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

namespace mirabo::test {
namespace {

using CardsTest = ThemeTest;

// The widget's own drawing over transparency, without a window background.
QImage render(QWidget& widget)
{
    // A new QImage holds uninitialised memory, so without the fill the alpha checks would read
    // garbage. Passing DrawChildren alone leaves out DrawWindowBackground, which would otherwise
    // paint the corners opaque.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

TEST_F(CardsTest, HeaderCutsALongTitleWhileTrailingControlsKeepTheirWidth)
{
    // Both texts must overflow: 200 letters in a 420 pixel header would leave about 2 pixels each
    // even if nothing else took room.
    ViewHeader header(QString(200, 'T'), "Subtitle " + QString(200, 's'), QString("folder"), theme);
    auto* run = new PrimaryButton("Run Now", theme);
    auto* more = new IconButton("ellipsis", theme);
    header.addTrailing(run);
    header.addTrailing(more);
    // The height is read after both trailing controls are in, so that the hint can take them into
    // account.
    header.resize(420, header.sizeHint().height());
    header.show();
    QApplication::processEvents();

    auto* title = header.findChild<ThemeLabel*>("title");
    auto* subtitle = header.findChild<ThemeLabel*>("subtitle");
    EXPECT_TRUE(title->displayedText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(subtitle->displayedText().endsWith(QChar(0x2026)));
    // Cutting affects only what is displayed; text() still returns the full 200 letters.
    EXPECT_EQ(title->text(), QString(200, 'T'));
    EXPECT_EQ(run->width(), run->sizeHint().width());
    EXPECT_EQ(more->size(), QSize(28, 28));
    // Maps the right edge of the last control into header coordinates: the long title must not
    // push it out of the header.
    EXPECT_LE(more->mapTo(&header, QPoint(more->width(), 0)).x(), header.width());
    EXPECT_EQ(header.findChild<QWidget*>("icon")->size(), QSize(34, 34));
}

TEST_F(CardsTest, HeaderWithoutASymbolShowsTheBrandMark)
{
    ViewHeader header("Rules", "3 rules", std::nullopt, theme);
    // The cast gives null if the widget named "icon" is missing or of another type, and the
    // assertion then stops the test before the pointer is used.
    auto* mark = qobject_cast<BrandMark*>(header.findChild<QWidget*>("icon"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->size(), QSize(34, 34));
    // The radius is a fraction of the side, 0.26 × 34 = 8.84, so it is compared with a tolerance
    // rather than for exact equality.
    EXPECT_NEAR(mark->cornerRadius(), 8.84, 1e-9);
}

TEST_F(CardsTest, BrandMarkShowsTheApplicationIcon)
{
    ASSERT_FALSE(brandIcon().isNull());
    BrandMark mark(64);
    // An opaque centre pixel does not prove that the icon was drawn, because the black placeholder
    // is opaque there too. This check tells the two apart.
    EXPECT_TRUE(mark.hasIcon());
    const QImage image = render(mark);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // the clipped corner
    EXPECT_GT(image.pixelColor(32, 32).alpha(), 0);
}

TEST_F(CardsTest, BrandMarkFitsItsIconOrIsABlackSquare)
{
    BrandMark mark(40);
    // A null icon replaces the application's and brings up the placeholder.
    mark.setIcon(QIcon());
    QImage placeholder = render(mark);
    EXPECT_EQ(placeholder.pixelColor(20, 20), QColor(Qt::black));
    EXPECT_EQ(placeholder.pixelColor(0, 0).alpha(), 0); // the clipped corner

    // A wide red icon keeps its proportions: the bands above and below stay
    // empty rather than the icon being stretched.
    QPixmap wide(80, 40);
    // Scaled to fit a 40 pixel square, 80 by 40 becomes 40 by 20, centred on rows 10 to 29. Row 20
    // is therefore red and row 5 lies in the empty band above, where the black placeholder must
    // not show through either.
    wide.fill(Qt::red);
    mark.setIcon(QIcon(wide));
    const QImage fitted = render(mark);
    EXPECT_EQ(fitted.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(fitted.pixelColor(20, 5).alpha(), 0);
}

TEST_F(CardsTest, SectionLabelUpperCasesWithoutTheUsersLocale)
{
    // The default locale is shared by the whole process, so it is saved here and put back once the
    // labels are built; otherwise later tests would run in Turkish.
    const QLocale original;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    SectionLabel conditions("Conditions", theme);
    SectionLabel file("file", theme);
    QLocale::setDefault(original);
    EXPECT_EQ(conditions.displayedText(), "CONDITIONS");
    EXPECT_EQ(file.displayedText(), "FILE");
}

TEST_F(CardsTest, StatusBadgeUsesSuccessAndDangerNotTheAccent)
{
    StatusBadge badge(true, theme);
    EXPECT_EQ(badge.text(), "ACTIVE");
    EXPECT_EQ(badge.textColor(), theme.success());
    badge.setActive(false);
    EXPECT_EQ(badge.text(), "PAUSED");
    EXPECT_EQ(badge.textColor(), theme.danger());
    // Changing the accent while the badge is paused must leave its colour alone. Green is a
    // telling choice, as it could be mistaken for the active state.
    theme.setAccent(AccentPreset::green);
    EXPECT_EQ(badge.textColor(), theme.danger());
}

TEST_F(CardsTest, UpdateBannerVersionLineAndInstallingButton)
{
    UpdateAvailableBanner banner(theme);
    EXPECT_EQ(banner.findChild<QLabel*>("version")->text(), "New version available");
    banner.setVersion(QString("2.4.1"));
    EXPECT_EQ(banner.findChild<QLabel*>("version")->text(), "Version 2.4.1");

    // The same pointer is used after setInstalling(), so the banner has to change this button in
    // place rather than build a new one.
    auto* button = banner.findChild<QAbstractButton*>("button");
    QSignalSpy triggered(&banner, &UpdateAvailableBanner::triggered);
    EXPECT_EQ(button->text(), "Download");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(triggered.count(), 1);

    banner.setInstalling(true);
    EXPECT_EQ(button->text(), "Installing…");
    EXPECT_FALSE(button->isEnabled());
    // The spy's count is cumulative: it stays at 1 because a disabled button ignores the click.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(triggered.count(), 1);
}

TEST_F(CardsTest, GlassCardStacksRowsWithoutPadding)
{
    GlassCard card(theme);
    auto* first = new QWidget;
    first->setFixedHeight(30);
    auto* second = new QWidget;
    second->setFixedHeight(30);
    card.addRow(first);
    card.addRow(second);
    // The card is exactly as tall as its two 30 pixel rows, so a margin or a gap between them
    // would shift or squeeze the expected rectangles.
    card.resize(200, 60);
    card.show();
    QApplication::processEvents();
    EXPECT_EQ(first->geometry(), QRect(0, 0, 200, 30));
    EXPECT_EQ(second->geometry(), QRect(0, 30, 200, 30));
}

// A label that wraps as it must takes one line when it is given the width it
// asks for: that width holds its whole text, fractions of a pixel included.
TEST_F(CardsTest, AWrappingLabelAtItsHintedWidthTakesOneLine)
{
    const QString texts[] = { QStringLiteral("Open-source file automation for Linux"),
        QStringLiteral("Needed by the Import to Library action when importing photos or videos."),
        QStringLiteral("© 2026 Mirabo contributors"), QStringLiteral("Development"),
        QStringLiteral("Move to Documents/Invoices") };
    for (const int pixels : { 10, 11, 12, 13 }) {
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString() + " at " + std::to_string(pixels) + " px");
            ThemeLabel label(theme, &MiraboTheme::secondaryText, themeFont(pixels));
            // Without a line limit the label wraps instead of cutting, so a hint that is too
            // narrow shows up as extra height.
            label.setLineLimit(ThemeLabel::anyLines);
            label.setText(text);
            label.resize(label.sizeHint());
            EXPECT_EQ(label.displayedText(), text);
            // Four times the hinted width surely holds the text on one line, which gives the
            // height to compare with. If a text 100.4 pixels wide were hinted as 100, its last
            // word would wrap and the label would come out taller.
            const int oneLine = label.heightForWidth(4 * label.width());
            EXPECT_EQ(label.height(), oneLine);
        }
    }
}

// An elided label with selectable text sizes itself without its text
// control; a list's row heights and widths rest on it being the size the
// control gives.
TEST_F(CardsTest, AnElidedSelectableLabelHasTheSizeItsTextControlGives)
{
    // The samples mix invisible direction isolates, right-to-left text, CJK characters and an
    // emoji, which may come from fallback fonts with other line heights, and end with a single
    // letter that has a descender.
    const QString texts[] = { QStringLiteral("Invoices \u00b7 Move"),
        QStringLiteral("\u2068/home/ana/Downloads/report_2026_final.pdf\u2069 \u2192 "
                       "\u2068/home/ana/Documents/Invoices/report_2026_final.pdf\u2069"),
        QStringLiteral("\u2068\u0641\u0627\u062a\u0648\u0631\u0629.pdf\u2069 \u00b7 Rename"),
        QStringLiteral("\u8acb\u6c42\u66f8 2026.pdf"), QStringLiteral("\U0001F4C4 scan_0001.png"), QStringLiteral("g") };
    for (const int pixels : { 10, 11, 13 }) {
        for (const bool margins : { false, true }) {
            for (const QString& text : texts) {
                SCOPED_TRACE(text.toStdString() + " at " + std::to_string(pixels) + " px" + (margins ? ", margins" : ""));
                ThemeLabel label(theme, &MiraboTheme::primaryText, themeFont(pixels));
                // A plain QLabel is the reference: selectable text makes it lay out through its
                // text control, the size the elided label has to match.
                QLabel plain;
                plain.setFont(themeFont(pixels));
                // The cast gives the braced list a single element type, so both labels get the
                // same calls through QLabel.
                for (QLabel* each : { static_cast<QLabel*>(&label), &plain }) {
                    each->setText(text);
                    each->setTextInteractionFlags(Qt::TextSelectableByMouse);
                    // Four different margins, adding 7 pixels across and 3 down, expose a side
                    // that is forgotten or counted twice.
                    if (margins)
                        each->setContentsMargins(3, 2, 4, 1);
                }
                label.setElided(true);
                EXPECT_EQ(label.sizeHint(), plain.sizeHint());
                // Only the heights are compared here; the minimum width is left out, since an
                // elided label can be narrower than its text.
                EXPECT_EQ(label.minimumSizeHint().height(), plain.minimumSizeHint().height());
            }
        }
    }
}

} // namespace
} // namespace mirabo::test
