/*
 * Builds one window that sets out the interface's components in their various states and saves a
 * picture of it in the light and in the dark palette. buildGallery() fills two columns and returns
 * an unshown window that the caller owns. The test sets the palette first, builds a fresh gallery
 * for it, saves it and deletes it before the next round. Only the saving and the picture's size
 * are checked; how things look is left to the eye.
 */
#include "ThemeFixture.h"

#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/ColorPickers.h"
#include "components/Fields.h"
#include "components/Switch.h"
#include "shell/Screenshot.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QVBoxLayout>

namespace mirabo::test {
namespace {

// Every building block in each of its states on one window, for a person to
// look at; nothing is compared pixel by pixel.
QWidget* buildGallery(MiraboTheme& theme)
{
    // The window has no parent, so the caller must delete it; the widgets laid out inside it go
    // with it.
    auto* window = new QWidget;
    window->setObjectName("componentGallery");
    theme.applyTo(window);
    window->setAutoFillBackground(true);
    auto* columns = new QHBoxLayout(window);
    columns->setContentsMargins(20, 20, 20, 20);
    columns->setSpacing(20);

    auto* left = new QVBoxLayout;
    left->setSpacing(10);
    // The title is meant to be too long for its column, so that the picture shows it cut beside
    // the two trailing controls.
    auto* header = new ViewHeader("Downloads with a title long enough to be cut", "12 rules · watching since Monday",
        QString("folder.fill"), theme);
    header->addTrailing(new PrimaryButton("Run Now", theme));
    header->addTrailing(new IconButton("ellipsis", theme));
    left->addWidget(header);
    left->addWidget(new ViewHeader("Mirabo", "A header without a symbol shows the brand mark", std::nullopt, theme));
    left->addWidget(new SectionLabel("Conditions", theme));
    auto* card = new GlassCard(theme);
    auto* on = new ToggleRow("Watch this folder", "New files are sorted as they arrive", theme);
    on->setChecked(true);
    card->addRow(on);
    card->addRow(new ToggleRow("Notifications", "Say when a rule moved something", theme));
    auto* folder = new QuickFolderRow("/home/me/Downloads/", theme);
    folder->setChecked(true);
    card->addRow(folder);
    // The tag is part of the folder's name. Were the path read as rich text, "<b>" would vanish
    // from the picture.
    card->addRow(new QuickFolderRow("/srv/<b>x a folder with a very long name indeed, cut to one line", theme));
    left->addWidget(card);

    auto* badges = new QHBoxLayout;
    badges->addWidget(new StatusBadge(true, theme));
    badges->addWidget(new StatusBadge(false, theme));
    // The second argument asks for the compact form; one switch stays off and the other is turned
    // on below.
    auto* compactOff = new MiraboSwitch(theme, true);
    auto* compactOn = new MiraboSwitch(theme, true);
    compactOn->setChecked(true);
    badges->addWidget(compactOff);
    badges->addWidget(compactOn);
    badges->addStretch(1);
    left->addLayout(badges);

    auto* banner = new UpdateAvailableBanner(theme);
    banner->setVersion(QString("2.4.1"));
    left->addWidget(banner);
    // This banner gets no version, so the picture has both the versioned and the general wording,
    // besides the two states of the button.
    auto* installing = new UpdateAvailableBanner(theme);
    installing->setInstalling(true);
    left->addWidget(installing);
    // The stretch takes up spare height at the bottom, so the blocks above are not spread apart
    // when the other column is taller.
    left->addStretch(1);
    // Adding the column to the window's layout is what gives its widgets the window as their
    // parent. A column left out would be neither drawn nor deleted with the window.
    columns->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(10);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new PrimaryButton("Save", theme));
    auto* pressed = new PrimaryButton("Pressed", theme);
    // Sets the pressed look directly, since no mouse button is held while the picture is taken.
    pressed->setDown(true);
    buttons->addWidget(pressed);
    buttons->addWidget(new SecondaryButton("Cancel", theme, ButtonRole::cancel));
    buttons->addWidget(new SecondaryButton("Delete", theme, ButtonRole::destructive));
    buttons->addStretch(1);
    right->addLayout(buttons);
    auto* icons = new QHBoxLayout;
    for (const char* symbol : { "plus", "minus", "pencil", "doc.on.doc", "tag", "gearshape", "eye" })
        icons->addWidget(new IconButton(symbol, theme));
    icons->addWidget(new IconButton("trash", theme, ButtonRole::destructive));
    icons->addStretch(1);
    right->addLayout(icons);
    right->addWidget(new GlassField("Rule name", theme));
    auto* typed = new GlassField("Rule name", theme);
    typed->setText("Invoices to Archive");
    right->addWidget(typed);
    auto* destination = new FolderField("Destination folder", theme);
    destination->setPath("/home/me/Documents/Invoices/a path long enough to stay on one line inside the box");
    right->addWidget(destination);
    auto* hinted = new FolderField("Destination folder", theme);
    hinted->setHint(QString("Folders that do not exist yet are created"));
    right->addWidget(hinted);
    auto* labels = new ColorLabelPicker(true, theme);
    // The lower-case name still marks the purple swatch, as matching ignores case.
    labels->setSelection("purple");
    right->addWidget(labels);
    auto* noneSelected = new ColorLabelPicker(false, theme);
    // "Teal" is not among the label colours, so this picker shows the state in which no swatch is
    // marked.
    noneSelected->setSelection("Teal");
    right->addWidget(noneSelected);
    auto* accents = new AccentColorPicker(theme);
    accents->setSelection(AccentPreset::green);
    right->addWidget(accents);
    right->addWidget(new SettingsActionRow("Reset statistics", QString("Clears the counters"), "Reset…", theme));
    auto* footer = new QHBoxLayout;
    footer->addWidget(new QuickPanelFooterButton("Open Mirabo", "macwindow", theme));
    footer->addWidget(new QuickPanelFooterButton("Settings", "gearshape", theme));
    right->addLayout(footer);
    auto* links = new QHBoxLayout;
    links->addWidget(new FooterLink("History", "clock.arrow.circlepath", theme));
    links->addWidget(new FooterLink("Settings", "gearshape", theme));
    links->addStretch(1);
    right->addLayout(links);
    right->addStretch(1);
    // Equal stretch factors share the width evenly: 980 less 40 for the margins and 20 for the gap
    // leaves 460 pixels a column, as long as the contents can shrink to that.
    columns->addLayout(right, 1);
    window->resize(980, 620);
    return window;
}

using ComponentGallery = ThemeTest;

TEST_F(ComponentGallery, SavesLightAndDarkScreenshots)
{
    // The pictures go beside the test program, wherever it is started from. mkpath() also succeeds
    // when the folder already exists.
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath("screenshots");
    QDir().mkpath(folder);
    for (const bool dark : { false, true }) {
        // The palette has to be in place before the gallery is built, so that its widgets start
        // out with the right colours.
        QApplication::setPalette(desktopPalette(dark));
        std::unique_ptr<QWidget> gallery(buildGallery(theme));
        const QString file = folder + (dark ? "/components-dark.png" : "/components-light.png");
        // Ends the test when saving fails, as the size check below would otherwise read a missing
        // or older picture.
        ASSERT_TRUE(Screenshot::save(gallery.get(), file)) << file.toStdString();
        // The file counts device pixels and the widget logical ones: at a ratio of 2, a window of
        // 980 by 620 gives a picture of 1960 by 1240.
        EXPECT_EQ(QImage(file).size(), gallery->size() * gallery->devicePixelRatioF());
    }
}

} // namespace
} // namespace mirabo::test
