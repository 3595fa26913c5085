#pragma once

#include "components/Theme.h"

#include <QAbstractButton>
#include <QVariantAnimation>

#include <string>

namespace mirabo {

class ThemeLabel;

// The application's on/off switch: an accent capsule with a white knob that
// slides over on a click. Assistive technologies read it as a button named
// "Enabled" (or its row's title) with the value "On" or "Off".
class MiraboSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit MiraboSwitch(MiraboTheme& theme, bool compact = false, QWidget* parent = nullptr);

    bool isCompact() const { return m_compact; }
    // A value set from outside places the knob at once and emits nothing;
    // only the user's click announces itself (checkedEdited, clicked).
    void setChecked(bool checked);

    QColor trackColor() const;
    QRectF knobRect() const;
    QSize sizeHint() const override;

signals:
    void checkedEdited(bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    void checkStateSet() override;
    bool hitButton(const QPoint& pos) const override;

private:
    void announceState();

    MiraboTheme& m_theme;
    bool m_compact;
    qreal m_position = 0; // 0 at the leading end, 1 at the trailing end
    QVariantAnimation m_slide;
};

// A titled switch with a one-line explanation under the title.
class ToggleRow : public QWidget {
    Q_OBJECT

public:
    ToggleRow(const QString& title, const QString& subtitle, MiraboTheme& theme, QWidget* parent = nullptr);

    bool isChecked() const;
    void setChecked(bool checked);
    MiraboSwitch* toggle() const { return m_switch; }

signals:
    void checkedEdited(bool checked);

private:
    MiraboSwitch* m_switch;
};

// One watched folder in the tray panel: a folder tile, the folder's name and
// a compact switch for its enabled flag.
class QuickFolderRow : public QWidget {
    Q_OBJECT

public:
    QuickFolderRow(const std::string& path, MiraboTheme& theme, QWidget* parent = nullptr);

    void setPath(const std::string& path);
    const std::string& path() const { return m_path; }
    QString name() const;
    bool isChecked() const;
    void setChecked(bool checked);
    MiraboSwitch* toggle() const { return m_switch; }

signals:
    void checkedEdited(bool checked);

private:
    std::string m_path;
    ThemeLabel* m_name;
    MiraboSwitch* m_switch;
};

} // namespace mirabo
