/*
 * Builds the surfaces that views are composed of: some arrange labels and tiles in layouts, others
 * paint themselves. Theme colours are looked up at paint time, so a theme change needs only a
 * repaint. The section title, the header and the banner fill in their texts through their own
 * setters at the end of construction, once the labels those setters write to exist. Children made
 * without a parent are adopted when they enter a layout installed on a widget, so nothing here is
 * deleted by hand.
 */
#include "components/Cards.h"

#include "components/SymbolTile.h"
#include "components/ThemeLabel.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

// The application's resources live in a static library; their registration
// is pulled in by name (registering twice is harmless).
int qInitResources_mirabo();

namespace mirabo {

GlassCard::GlassCard(MiraboTheme& theme, QWidget* parent)
    : QFrame(parent)
    , m_theme(theme)
    , m_layout(new QVBoxLayout(this))
{
    // Rows touch each other and the card's edges; a row that wants space sets its own margins, as
    // SettingsActionRow does.
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void GlassCard::addRow(QWidget* row)
{
    // The layout makes the card the row's parent, so the card deletes it; rows stack in the order
    // they are added.
    m_layout->addWidget(row);
}

void GlassCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintSurface(painter, rect(), 14, m_theme.surface(), m_theme.surfaceBorder());
}

SectionLabel::SectionLabel(const QString& title, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    m_label = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(11, QFont::DemiBold));
    m_label->setObjectName(QStringLiteral("text"));
    layout->addWidget(m_label);
    setTitle(title);
}

void SectionLabel::setTitle(const QString& title)
{
    // QString's mapping is Unicode's default one; QLocale::toUpper would
    // turn "file" into a dotted capital I under a Turkish locale.
    m_label->setText(title.toUpper());
}

QString SectionLabel::displayedText() const
{
    // Gives the upper-case form, which can differ in length from the title that was set: "Straße"
    // comes back as "STRASSE".
    return m_label->text();
}

StatusBadge::StatusBadge(bool active, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_active(active)
{
    setFont(themeFont(9, QFont::Bold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The word is painted, not held by a label, so assistive technology learns it from this name;
    // setActive() has to renew it.
    setAccessibleName(text());
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void StatusBadge::setActive(bool active)
{
    m_active = active;
    setAccessibleName(text());
    updateGeometry();
    update();
}

QString StatusBadge::text() const
{
    return m_active ? tr("ACTIVE") : tr("PAUSED");
}

QColor StatusBadge::textColor() const
{
    return m_active ? m_theme.success() : m_theme.danger();
}

QSize StatusBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Six is added at each side and four above and below: a word 36 wide in a font 11 high gives
    // 48 by 19.
    return { metrics.horizontalAdvance(text()) + 12, metrics.height() + 8 };
}

void StatusBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintSurface(painter, rect(), height() / 2.0, withOpacity(textColor(), 0.16), QColor());
    painter.setPen(textColor());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

QIcon brandIcon()
{
    // The same leaf as the application icon, from the resources beside it;
    // a missing picture leaves the placeholder rather than failing.
    static const int registered = qInitResources_mirabo();
    Q_UNUSED(registered);
    const QString path = QStringLiteral(":/mirabo/AppIcon.png");
    // An icon built from a missing file is not null, so this check is what lets BrandMark tell
    // that there is no picture. Registration has to come first, or the path would not be found.
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

BrandMark::BrandMark(int size, QWidget* parent)
    : QWidget(parent)
    , m_icon(brandIcon())
{
    setFixedSize(size, size);
}

void BrandMark::setIcon(const QIcon& icon)
{
    m_icon = icon;
    update();
}

void BrandMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect(), cornerRadius(), cornerRadius());
    if (m_icon.isNull()) {
        // Without an icon the mark is a black tile of the same outline, which setIcon() with a
        // null icon brings back.
        painter.fillPath(clip, QColor(Qt::black));
        return;
    }
    painter.setClipPath(clip);
    // Fitted, not stretched: a non-square icon keeps its proportions.
    const QPixmap pixmap = m_icon.pixmap(size(), devicePixelRatioF());
    QSizeF fitted = pixmap.deviceIndependentSize();
    // QIcon does not enlarge a picture, so a small one is scaled up here. In a mark of 34 a pixmap
    // of 32 by 16 becomes 34 by 17 and starts (34 - 17) / 2 = 8.5 from the top.
    fitted.scale(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    // The target is in logical units, the source in the pixmap's own pixels; on a scaled screen
    // the two differ.
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

ViewHeader::ViewHeader(const QString& title, const QString& subtitle, const std::optional<QString>& systemImage,
    MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    if (systemImage) {
        const auto fill = [](const MiraboTheme& t) { return withOpacity(t.accent(), 0.18); };
        auto* tile = new SymbolTile(*systemImage, { 34, 9, 15, fill, &MiraboTheme::accent }, theme);
        // Tile and mark carry the same object name, so a lookup by name finds whichever the header
        // has.
        tile->setObjectName(QStringLiteral("icon"));
        row->addWidget(tile);
    } else {
        auto* mark = new BrandMark(34);
        mark->setObjectName(QStringLiteral("icon"));
        row->addWidget(mark);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(15, QFont::Bold));
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setElided(true);
    m_subtitle = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(11));
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setElided(true);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    // The trailing controls never shrink: the titles are cut first.
    auto* trailing = new QWidget;
    trailing->setObjectName(QStringLiteral("trailing"));
    trailing->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The container exists even while empty, so addTrailing() can be called at any time and leaves
    // the rest of the row alone.
    m_trailing = new QHBoxLayout(trailing);
    m_trailing->setContentsMargins(0, 0, 0, 0);
    row->addWidget(trailing);
    setTitle(title);
    setSubtitle(subtitle);
}

void ViewHeader::setTitle(const QString& title)
{
    m_title->setText(title);
}
void ViewHeader::setSubtitle(const QString& subtitle)
{
    m_subtitle->setText(subtitle);
}
void ViewHeader::addTrailing(QWidget* widget)
{
    m_trailing->addWidget(widget);
}

namespace {

// The banner's white capsule button with an orange title.
class BannerButton : public QAbstractButton {
public:
    // Makes no theme connection of its own: the banner repaints on a change, and Qt repaints a
    // child that is not opaque along with the parent beneath it.
    BannerButton(MiraboTheme& theme, QWidget* parent)
        : QAbstractButton(parent)
        , m_theme(theme)
    {
        setFont(themeFont(11, QFont::Bold));
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return { metrics.horizontalAdvance(text()) + 20, metrics.height() + 10 };
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.7);
        paintSurface(painter, rect(), height() / 2.0, QColor(Qt::white), QColor());
        painter.setPen(m_theme.standard(StandardColor::orange));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
        if (hasFocus())
            paintFocusRing(painter, rect(), height() / 2.0, m_theme.standard(StandardColor::orange));
    }

private:
    MiraboTheme& m_theme;
};

QColor white(double opacity)
{
    return withOpacity(QColor(Qt::white), opacity);
}

} // namespace

UpdateAvailableBanner::UpdateAvailableBanner(MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    // These colour functions are handed the theme but ignore it: the banner's ground is orange, so
    // its content is white whatever the theme.
    const auto tileFill = [](const MiraboTheme&) { return white(0.22); };
    const auto tileSymbol = [](const MiraboTheme&) { return white(1.0); };
    row->addWidget(
        new SymbolTile(QStringLiteral("arrow.down.circle.fill"), { 26, 13, 13, tileFill, tileSymbol }, theme));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new ThemeLabel(theme, tileSymbol, themeFont(12, QFont::Bold));
    title->setObjectName(QStringLiteral("title"));
    title->setElided(true);
    title->setText(tr("Update available"));
    m_versionLine = new ThemeLabel(
        theme, [](const MiraboTheme&) { return white(0.85); }, themeFont(10));
    m_versionLine->setObjectName(QStringLiteral("version"));
    m_versionLine->setElided(true);
    texts->addWidget(title);
    texts->addWidget(m_versionLine);
    row->addLayout(texts, 1);
    row->addSpacing(6);
    m_button = new BannerButton(theme, this);
    m_button->setObjectName(QStringLiteral("button"));
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QAbstractButton::clicked, this, &UpdateAvailableBanner::triggered);
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
    setVersion(std::nullopt);
    setInstalling(false);
}

void UpdateAvailableBanner::setVersion(const std::optional<QString>& version)
{
    m_version = version;
    m_versionLine->setText(versionLine());
}

QString UpdateAvailableBanner::versionLine() const
{
    return m_version ? tr("Version %1").arg(*m_version) : tr("New version available");
}

void UpdateAvailableBanner::setInstalling(bool installing)
{
    m_installing = installing;
    m_button->setText(installing ? tr("Installing…") : tr("Download"));
    // A disabled button sends no clicks, so a second press cannot raise triggered() until
    // setInstalling(false).
    m_button->setEnabled(!installing);
    m_button->updateGeometry();
}

void UpdateAvailableBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor orange = m_theme.standard(StandardColor::orange);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, orange);
    gradient.setColorAt(1, withOpacity(orange, 0.85));
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this the default pen would draw a thin black line round the fill.
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(rect(), 14, 14);
    painter.setPen(QPen(white(0.25), 1.0));
    // The gradient would otherwise be laid on a second time, and its 85 percent end would thicken
    // to about 98.
    painter.setBrush(Qt::NoBrush);
    // A stroke lies half on each side of its path, so the path moves in by 0.5 to keep the whole
    // line inside the widget, and the radius drops from 14 to 13.5 to run parallel to the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
}

VisualEffectBlur::VisualEffectBlur(MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void VisualEffectBlur::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A flat fill with the theme's background colour; what lies behind the widget is not blurred.
    painter.fillRect(rect(), m_theme.background());
}

} // namespace mirabo
