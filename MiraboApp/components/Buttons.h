#pragma once

#include "components/Theme.h"

#include <QAbstractButton>
#include <QPainterPath>

#include <optional>

class QPainter;

namespace mirabo {

// Only destructive changes anything: its label turns to the danger colour.
enum class ButtonRole { none, cancel, destructive };
enum class ButtonStyle { primary, secondary, icon };

QColor buttonLabelColor(ButtonStyle style, ButtonRole role, const MiraboTheme& theme);

// The application's own buttons: a filled accent capsule (primary), an
// outlined surface capsule (secondary) and a 28-pixel round symbol button
// (icon). A press counts anywhere inside the shape and nowhere outside it.
class StyledButton : public QAbstractButton {
    Q_OBJECT

public:
    StyledButton(ButtonStyle style, MiraboTheme& theme, ButtonRole role, QWidget* parent);

    ButtonStyle buttonStyle() const { return m_style; }
    ButtonRole role() const { return m_role; }
    void setRole(ButtonRole role);
    QColor labelColor() const { return buttonLabelColor(m_style, m_role, m_theme); }
    QPainterPath shape() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    virtual void paintLabel(QPainter& painter, const QRectF& box);

    MiraboTheme& m_theme;

private:
    ButtonStyle m_style;
    ButtonRole m_role;
};

class PrimaryButton : public StyledButton {
    Q_OBJECT

public:
    PrimaryButton(const QString& text, MiraboTheme& theme, QWidget* parent = nullptr);
};

class SecondaryButton : public StyledButton {
    Q_OBJECT

public:
    SecondaryButton(
        const QString& text, MiraboTheme& theme, ButtonRole role = ButtonRole::none, QWidget* parent = nullptr);
};

// Holds a symbol only, so hosts give it an accessible name and a tooltip.
class IconButton : public StyledButton {
    Q_OBJECT

public:
    IconButton(
        const QString& symbol, MiraboTheme& theme, ButtonRole role = ButtonRole::none, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);

protected:
    void paintLabel(QPainter& painter, const QRectF& box) override;

private:
    QString m_symbol;
};

// A painted button with a symbol before its title, shared by the footer
// tile of the tray panel and the sidebar's footer links.
class SymbolTextButton : public QAbstractButton {
    Q_OBJECT

public:
    QString symbol() const { return m_symbol; }

protected:
    SymbolTextButton(const QString& title, const QString& symbol, MiraboTheme& theme, QWidget* parent);

    struct Look {
        int symbolSize;
        QFont font;
        int spacing;
        QColor color;
    };
    virtual Look look() const = 0;
    // Paints symbol and title centred in `rect`.
    void paintLabel(QPainter& painter, const QRect& rect) const;
    QSize labelSize() const;

    MiraboTheme& m_theme;

private:
    QString m_symbol;
};

// The wide tile at the foot of the tray panel: fills the width it is given.
class QuickPanelFooterButton : public SymbolTextButton {
    Q_OBJECT

public:
    QuickPanelFooterButton(const QString& title, const QString& symbol, MiraboTheme& theme, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    Look look() const override;
    void paintEvent(QPaintEvent* event) override;
};

// The quiet symbol-and-text link at the foot of the sidebar.
class FooterLink : public SymbolTextButton {
    Q_OBJECT

public:
    FooterLink(const QString& title, const QString& symbol, MiraboTheme& theme, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    Look look() const override;
    void paintEvent(QPaintEvent* event) override;
};

// The styles paint the same enabled or not; a host whose button can be
// unavailable for a while lets it fade to this opacity while disabled, as
// the rule list's unavailable buttons do.
inline constexpr qreal disabledButtonOpacity = 0.45;
void fadeWhenDisabled(QWidget* button);

// The button at the end of a settings row: the shared outlined capsule with
// its title in the accent, faded while disabled.
class SettingsActionButton : public StyledButton {
    Q_OBJECT

public:
    SettingsActionButton(const QString& text, MiraboTheme& theme, QWidget* parent = nullptr);

protected:
    void paintLabel(QPainter& painter, const QRectF& box) override;
};

// A settings row: a title and an optional explanation, with a button at the
// end that calls the host.
class SettingsActionRow : public QWidget {
    Q_OBJECT

public:
    SettingsActionRow(const QString& title, const std::optional<QString>& subtitle, const QString& buttonTitle,
        MiraboTheme& theme, QWidget* parent = nullptr);

    SettingsActionButton* button() const { return m_button; }

signals:
    void triggered();

private:
    SettingsActionButton* m_button;
};

} // namespace mirabo
