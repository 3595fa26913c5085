#pragma once

#include "components/Theme.h"

#include <QAbstractButton>
#include <QFrame>
#include <QIcon>

#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace mirabo {

class SymbolTile;
class ThemeLabel;

// The rounded card that groups rows. It adds no padding: rows bring their
// own. There is no blur on this desktop, so the card is the surface colour
// over the window background.
class GlassCard : public QFrame {
    Q_OBJECT

public:
    explicit GlassCard(MiraboTheme& theme, QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return m_layout; }
    void addRow(QWidget* row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MiraboTheme& m_theme;
    QVBoxLayout* m_layout;
};

// The small upper-case caption above a card. Upper case follows Unicode's
// default mapping, never the user's locale.
class SectionLabel : public QWidget {
    Q_OBJECT

public:
    SectionLabel(const QString& title, MiraboTheme& theme, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString displayedText() const;

private:
    ThemeLabel* m_label;
};

// The pill that says whether watching runs.
class StatusBadge : public QWidget {
    Q_OBJECT

public:
    StatusBadge(bool active, MiraboTheme& theme, QWidget* parent = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active);
    QString text() const;
    QColor textColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MiraboTheme& m_theme;
    bool m_active;
};

// Where the application icon comes from; a null icon draws the placeholder.
QIcon brandIcon();

// The application icon on a rounded square tile; black while no icon image
// is available.
class BrandMark : public QWidget {
    Q_OBJECT

public:
    explicit BrandMark(int size, QWidget* parent = nullptr);

    qreal cornerRadius() const { return width() * 0.26; }
    void setIcon(const QIcon& icon);
    bool hasIcon() const { return !m_icon.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_icon;
};

// A page header: an icon tile (or the brand mark), a title over a subtitle,
// and controls at the trailing end that keep their width while the titles
// are cut.
class ViewHeader : public QWidget {
    Q_OBJECT

public:
    ViewHeader(const QString& title, const QString& subtitle, const std::optional<QString>& systemImage,
        MiraboTheme& theme, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    void addTrailing(QWidget* widget);
    QHBoxLayout* trailingLayout() const { return m_trailing; }

private:
    ThemeLabel* m_title;
    ThemeLabel* m_subtitle;
    QHBoxLayout* m_trailing;
};

// The orange banner offering a newer release.
class UpdateAvailableBanner : public QWidget {
    Q_OBJECT

public:
    UpdateAvailableBanner(MiraboTheme& theme, QWidget* parent = nullptr);

    void setVersion(const std::optional<QString>& version);
    void setInstalling(bool installing);
    bool isInstalling() const { return m_installing; }
    QString versionLine() const;
    QAbstractButton* button() const { return m_button; }

signals:
    void triggered();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MiraboTheme& m_theme;
    ThemeLabel* m_versionLine;
    QAbstractButton* m_button;
    std::optional<QString> m_version;
    bool m_installing = false;
};

// Stands in for the blurred window material: this desktop has no blur, so
// it is the window background.
class VisualEffectBlur : public QWidget {
    Q_OBJECT

public:
    explicit VisualEffectBlur(MiraboTheme& theme, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MiraboTheme& m_theme;
};

} // namespace mirabo
