/*
 * Draws and animates an on/off switch and builds two kinds of row around it. The picture follows
 * the fraction m_position, from which trackColor and knobRect both derive: a click runs m_slide to
 * move it between 0 and 1, while a value set by the host puts it at an end at once. A click
 * travels from clicked to the switch's checkedEdited and on to that of the row holding it, whereas
 * setChecked emits nothing. Colours are read from the theme while painting, so the theme must
 * outlive the switch.
 */
#include "components/Switch.h"

#include "components/SymbolTile.h"
#include "components/ThemeLabel.h"
#include "model/Paths.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace mirabo {

namespace {

struct SwitchGeometry {
    int trackWidth;
    int trackHeight;
    int knob;
};

constexpr SwitchGeometry kRegular { 46, 25, 20 };
constexpr SwitchGeometry kCompact { 42, 23, 18 };
constexpr int kKnobGap = 3;

QColor blend(const QColor& from, const QColor& to, qreal t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
        float(from.greenF() + (to.greenF() - from.greenF()) * t), float(from.blueF() + (to.blueF() - from.blueF()) * t),
        float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

// What assistive tools read of a switch: a button named by its host (or
// "Enabled") whose value says "On" or "Off", so the state is spoken rather
// than left to a checked flag that some readers ignore.
class SwitchAccessible : public QAccessibleWidget {
public:
    explicit SwitchAccessible(MiraboSwitch* widget)
        : QAccessibleWidget(widget, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return toggle()->isChecked() ? QStringLiteral("On") : QStringLiteral("Off");
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = toggle()->isChecked();
        state.pressed = toggle()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        return { pressAction(), toggleAction() };
    }

    void doAction(const QString& name) override
    {
        // Goes through click(), so an action from an assistive tool emits checkedEdited as a mouse
        // click does, and a disabled switch ignores it.
        if (name == pressAction() || name == toggleAction())
            toggle()->click();
    }

private:
    MiraboSwitch* toggle() const { return static_cast<MiraboSwitch*>(widget()); }
};

QAccessibleInterface* switchAccessibleFactory(const QString& className, QObject* object)
{
    // Qt asks with the object's own class name and then with those of its base classes; null lets
    // it try other factories.
    if (className == QLatin1String(MiraboSwitch::staticMetaObject.className()) && object != nullptr)
        return new SwitchAccessible(static_cast<MiraboSwitch*>(object));
    return nullptr;
}

} // namespace

MiraboSwitch::MiraboSwitch(MiraboTheme& theme, bool compact, QWidget* parent)
    : QAbstractButton(parent)
    , m_theme(theme)
    , m_compact(compact)
{
    // Qt keeps accessibility factories for the whole process; one is enough.
    static const bool accessibleFactoryInstalled = (QAccessible::installFactory(switchAccessibleFactory), true);
    Q_UNUSED(accessibleFactoryInstalled);
    setCheckable(true);
    setAccessibleName(QStringLiteral("Enabled"));
    setFocusPolicy(Qt::TabFocus);
    const SwitchGeometry& g = compact ? kCompact : kRegular;
    setFixedSize(g.trackWidth, g.trackHeight);
    // A short, well-damped slide: long enough to read as motion, short
    // enough that a second quick click never waits for the first.
    m_slide.setDuration(160);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, &MiraboSwitch::checkedEdited);
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void MiraboSwitch::setChecked(bool checked)
{
    // The base setChecked emits toggled, hence the blocker. It does not cover m_slide, an object
    // of its own, which has to be stopped or its next step would overwrite m_position.
    const QSignalBlocker blocker(this);
    QAbstractButton::setChecked(checked);
    m_slide.stop();
    m_position = checked ? 1 : 0;
    update();
}

void MiraboSwitch::announceState()
{
    if (!QAccessible::isActive())
        return;
    QAccessible::State changed;
    // Marks which flag changed, not its new value, so it is true for switching off as well; the
    // value event below carries the word.
    changed.checked = true;
    QAccessibleStateChangeEvent stateEvent(this, changed);
    QAccessible::updateAccessibility(&stateEvent);
    QAccessibleValueChangeEvent valueEvent(this, isChecked() ? QStringLiteral("On") : QStringLiteral("Off"));
    QAccessible::updateAccessibility(&valueEvent);
}

// Every change of the value passes here, the user's clicks and the host's
// setChecked alike.
void MiraboSwitch::checkStateSet()
{
    // The base class's setChecked is not virtual: a call through a QAbstractButton pointer passes
    // by the one above but still arrives here, so the knob follows.
    m_slide.stop();
    m_position = isChecked() ? 1 : 0;
    announceState();
    update();
}

void MiraboSwitch::nextCheckState()
{
    // The position is read before the toggle and put back after it, so the slide starts where the
    // knob is seen: a click at 0.4 on the way to 1 runs from 0.4 back to 0. The stop is needed
    // because start() does nothing on a running animation.
    const qreal from = m_position;
    QAbstractButton::nextCheckState();
    m_slide.stop();
    m_slide.setStartValue(from);
    m_slide.setEndValue(isChecked() ? 1.0 : 0.0);
    m_position = from;
    m_slide.start();
}

QSize MiraboSwitch::sizeHint() const
{
    const SwitchGeometry& g = m_compact ? kCompact : kRegular;
    return { g.trackWidth, g.trackHeight };
}

QColor MiraboSwitch::trackColor() const
{
    return blend(withOpacity(m_theme.surfaceBorder(), 0.9), m_theme.accent(), m_position);
}

QRectF MiraboSwitch::knobRect() const
{
    const SwitchGeometry& g = m_compact ? kCompact : kRegular;
    // The regular knob travels 46 - 6 - 20 = 20 pixels, from 3 to 23, so its right edge ends at 43
    // and leaves the same gap of 3 as on the left.
    const qreal travel = g.trackWidth - 2 * kKnobGap - g.knob;
    return { kKnobGap + travel * m_position, (g.trackHeight - g.knob) / 2.0, qreal(g.knob), qreal(g.knob) };
}

bool MiraboSwitch::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void MiraboSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    paintSurface(painter, track, track.height() / 2, trackColor(), QColor());
    const QRectF knob = knobRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(QColor(Qt::black), 0.25));
    // The shadow goes first, a pixel lower and half a pixel larger all round, so only its rim
    // shows past the knob.
    painter.drawEllipse(knob.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5));
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(knob);
    if (hasFocus())
        paintFocusRing(painter, track, track.height() / 2, m_theme.accent());
}

ToggleRow::ToggleRow(const QString& title, const QString& subtitle, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    auto* texts = settingsTitleStack(theme, title, subtitle);
    row->addLayout(texts, 1);
    m_switch = new MiraboSwitch(theme, false);
    m_switch->setObjectName(QStringLiteral("switch"));
    // The switch was made without a parent; adding it to the layout hands it to this row, which
    // then deletes it.
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    connect(m_switch, &MiraboSwitch::checkedEdited, this, &ToggleRow::checkedEdited);
}

bool ToggleRow::isChecked() const
{
    return m_switch->isChecked();
}
void ToggleRow::setChecked(bool checked)
{
    m_switch->setChecked(checked);
}

QuickFolderRow::QuickFolderRow(const std::string& path, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 7, 14, 7);
    row->setSpacing(10);
    const auto tileFill = [](const MiraboTheme& t) { return withOpacity(t.accent(), 0.18); };
    auto* tile = new SymbolTile(QStringLiteral("folder.fill"), { 26, 7, 12, tileFill, &MiraboTheme::accent }, theme);
    tile->setObjectName(QStringLiteral("tile"));
    row->addWidget(tile);
    m_name = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(13));
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setElided(true);
    row->addWidget(m_name, 1);
    m_switch = new MiraboSwitch(theme, true);
    m_switch->setObjectName(QStringLiteral("switch"));
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    connect(m_switch, &MiraboSwitch::checkedEdited, this, &QuickFolderRow::checkedEdited);
    setPath(path);
}

void QuickFolderRow::setPath(const std::string& path)
{
    // Leaves the switch as it is, so a host that reuses the row for another folder must set its
    // state too. The tooltip holds the full path, which tells apart folders that share a name.
    m_path = path;
    const QString name = QString::fromStdString(paths::lastComponent(path));
    m_name->setText(name);
    setToolTip(plainToolTip(QString::fromStdString(path)));
}

QString QuickFolderRow::name() const
{
    return m_name->text();
}
bool QuickFolderRow::isChecked() const
{
    return m_switch->isChecked();
}
void QuickFolderRow::setChecked(bool checked)
{
    m_switch->setChecked(checked);
}

} // namespace mirabo
