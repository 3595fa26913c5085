/*
 * Drives the label and accent colour pickers as a user would, with clicks on their swatches, and
 * compares the selection with what the edit signal carries. The tests separate two paths:
 * setSelection() moves the mark silently, while a click moves it and emits selectionEdited once
 * with the new value. Swatches are identified by tooltip, object name or index, so their order and
 * spelling are part of what is checked.
 */
#include "ThemeFixture.h"

#include "components/ColorPickers.h"

#include <QSignalSpy>
#include <QTest>

namespace mirabo::test {
namespace {

using ColorPickersTest = ThemeTest;

// Turns the picker's optional index into readable text. "(none)" means that no swatch is selected,
// which differs from "No label", a swatch that can itself be selected.
QString selectedName(const ColorLabelPicker& picker)
{
    const auto index = picker.selectedIndex();
    return index ? picker.swatches()[*index]->toolTip() : QString("(none)");
}

TEST_F(ColorPickersTest, LabelPickerSelectsByNameAndWritesTheTableSpelling)
{
    struct Case {
        bool allowNone;
        QString bound;
        QString selected; // tooltip of the selected swatch
        QString pressed; // tooltip of the swatch then pressed
        QString written; // what that press writes
    };
    // Matching ignores case, and an unknown name such as "Teal" selects nothing. An empty text
    // selects "No label" where that swatch exists and nothing where it doesn't. The first case
    // presses the swatch already selected, which still writes: "purple" becomes "Purple".
    const Case cases[] = {
        { false, "purple", "Purple", "Purple", "Purple" },
        { false, "RED", "Red", "Gray", "Gray" },
        { false, "Teal", "(none)", "Blue", "Blue" },
        { false, "", "(none)", "Green", "Green" },
        { true, "", "No label", "No label", "" },
        { true, "Orange", "Orange", "No label", "" },
    };
    for (const Case& c : cases) {
        ColorLabelPicker picker(c.allowNone, theme);
        QSignalSpy edited(&picker, &ColorLabelPicker::selectionEdited);
        picker.setSelection(c.bound);
        EXPECT_EQ(selectedName(picker), c.selected) << c.bound.toStdString();
        // The bound text is kept as given, so loading "RED" or "Teal" does not rewrite it; only a
        // press does.
        EXPECT_EQ(picker.selection(), c.bound);
        EXPECT_EQ(edited.count(), 0);

        ColorSwatch* pressed = nullptr;
        for (ColorSwatch* swatch : picker.swatches()) {
            if (swatch->toolTip() == c.pressed)
                pressed = swatch;
        }
        // Stops the test if no swatch has the tooltip, as the click below needs a real widget.
        ASSERT_NE(pressed, nullptr) << c.pressed.toStdString();
        QTest::mouseClick(pressed, Qt::LeftButton);
        ASSERT_EQ(edited.count(), 1);
        EXPECT_EQ(edited.at(0).at(0).toString(), c.written);
        EXPECT_EQ(picker.selection(), c.written);
        EXPECT_TRUE(pressed->isSelected());
        // The old mark has to go when the new one appears, so exactly one swatch is selected after
        // the press.
        const size_t selectedCount = std::count_if(
            picker.swatches().begin(), picker.swatches().end(), [](const ColorSwatch* s) { return s->isSelected(); });
        EXPECT_EQ(selectedCount, 1u);
    }
}

TEST_F(ColorPickersTest, NoLabelSwatchComesFirstOnlyWhenAllowed)
{
    ColorLabelPicker without(false, theme);
    ASSERT_EQ(without.swatches().size(), 7u);
    EXPECT_EQ(without.swatches().front()->toolTip(), "Red");
    EXPECT_EQ(without.swatches().back()->toolTip(), "Gray");

    ColorLabelPicker with(true, theme);
    ASSERT_EQ(with.swatches().size(), 8u);
    // The extra swatch goes to the front and shifts the seven colours by one place. It is filled
    // with the theme's surface colour, having no label colour to show.
    EXPECT_EQ(with.swatches().front()->toolTip(), "No label");
    EXPECT_EQ(with.swatches().front()->fillColor(), theme.surface());
    EXPECT_EQ(with.swatches().front()->size(), QSize(22, 22));
}

TEST_F(ColorPickersTest, AccentPickerShowsEightSwatchesInCaseOrder)
{
    AccentColorPicker picker(theme);
    const QStringList names { "Blue", "Purple", "Pink", "Red", "Orange", "Yellow", "Green", "Graphite" };
    // Checked before the loop, which indexes the swatches and allAccentPresets in step with the
    // names.
    ASSERT_EQ(picker.swatches().size(), 8u);
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(picker.swatches()[size_t(i)]->toolTip(), names[i]);
        EXPECT_EQ(picker.swatches()[size_t(i)]->fillColor(), accentColor(allAccentPresets[size_t(i)]));
    }
    // Blue, at index 0, is marked before anything has been set.
    EXPECT_TRUE(picker.swatches()[0]->isSelected());

    QSignalSpy edited(&picker, &AccentColorPicker::selectionEdited);
    picker.setSelection(AccentPreset::yellow);
    EXPECT_EQ(edited.count(), 0);
    // Yellow is index 5 and graphite index 7 in the list above. The click must therefore clear 5
    // as well as mark 7.
    EXPECT_TRUE(picker.swatches()[5]->isSelected());
    QTest::mouseClick(picker.findChild<ColorSwatch*>("swatch-graphite"), Qt::LeftButton);
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).value<AccentPreset>(), AccentPreset::graphite);
    EXPECT_FALSE(picker.swatches()[5]->isSelected());
    EXPECT_TRUE(picker.swatches()[7]->isSelected());
}

} // namespace
} // namespace mirabo::test
