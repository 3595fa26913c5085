#pragma once

#include "components/Theme.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

namespace mirabo::test {

// A desktop palette of the given lightness, as a desktop would install it.
inline QPalette desktopPalette(bool dark)
{
    QPalette palette;
    const QColor window = dark ? QColor(30, 30, 30) : QColor(239, 239, 239);
    const QColor text = dark ? QColor(230, 230, 230) : QColor(20, 20, 20);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    return palette;
}

// Starts every test on a light desktop with a fresh theme, and leaves the
// application palette as it found it.
class ThemeTest : public ::testing::Test {
protected:
    ~ThemeTest() override { QApplication::setPalette(m_original); }

    QPalette m_original = QApplication::palette();
    bool m_light = (QApplication::setPalette(desktopPalette(false)), true);
    MiraboTheme theme;
};

} // namespace mirabo::test
