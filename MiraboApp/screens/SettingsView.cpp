#include "screens/SettingsView.h"

#include "screens/SettingsGeneralPane.h"
#include "services/UpdaterManager.h"
#include "components/SymbolTile.h"
#include "components/ThemeLabel.h"
#include "model/AppModel.h"
#include "screens/PermissionsSection.h"

#include <QFrame>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mirabo {

namespace {

// A pane stands in the scroll area with the window's margins around it.
QWidget* padded(QWidget* pane)
{
    auto* page = new QWidget;
    page->setObjectName(pane->objectName() + QStringLiteral("Page"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(pane);
    layout->addStretch(1);
    return page;
}

} // namespace

SettingsSidebarRow::SettingsSidebarRow(SettingsCategory category, MiraboTheme& theme, QWidget* parent)
    : QAbstractButton(parent)
    , m_category(category)
    , m_theme(theme)
{
    const QString title = settingsCategoryTitle(category);
    setObjectName(settingsCategoryKey(category) + QStringLiteral("CategoryRow"));
    setAccessibleName(title);
    setText(title);
    setCheckable(false);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    const QColor tint = settingsCategoryTint(category);
    auto* tile = new SymbolTile(settingsCategorySymbol(category),
        { 22, 6, 11, [tint](const MiraboTheme&) { return tint; }, [](const MiraboTheme&) { return QColor(Qt::white); } },
        theme);
    tile->setObjectName(QStringLiteral("tile"));
    m_title = new ThemeLabel(theme, [this](const MiraboTheme&) { return titleColor(); }, themeFont(13, QFont::Medium));
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setText(title);
    // Inside a button a label paints with the button's text role, which the
    // theme leaves at the desktop's dark or light text: pin it to the role
    // that carries the row's title colour.
    m_title->setForegroundRole(QPalette::WindowText);
    // The whole row takes the click, tile and title included.
    for (QWidget* child : { static_cast<QWidget*>(tile), static_cast<QWidget*>(m_title) })
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(tile);
    row->addWidget(m_title, 1);
    connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
}

void SettingsSidebarRow::setSelected(bool selected)
{
    m_selected = selected;
    m_title->setColor([this](const MiraboTheme&) { return titleColor(); });
    update();
}

QColor SettingsSidebarRow::backgroundColor() const
{
    return m_selected ? m_theme.accent() : QColor(Qt::transparent);
}

QColor SettingsSidebarRow::titleColor() const
{
    return m_selected ? QColor(Qt::white) : m_theme.primaryText();
}

QSize SettingsSidebarRow::sizeHint() const
{
    return layout()->sizeHint();
}

void SettingsSidebarRow::focusInEvent(QFocusEvent* event)
{
    // The ring marks where the keyboard is; a click or the window opening
    // needs no mark.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void SettingsSidebarRow::keyPressEvent(QKeyEvent* event)
{
    // Up and down walk the column as Tab does; Space chooses.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        m_keyboardFocus = true;
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SettingsSidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(backgroundColor());
        painter.drawRoundedRect(box, 7, 7);
    }
    if (hasFocus() && m_keyboardFocus)
        paintFocusRing(painter, box, 7, m_selected ? QColor(Qt::white) : m_theme.accent());
}

SettingsView::SettingsView(AppModel& model, UpdaterManager& updater, SettingsNavigation& navigation,
    MiraboTheme& theme, SettingsOptions options, QWidget* parent)
    : QWidget(parent)
    , m_navigation(navigation)
{
    setObjectName(QStringLiteral("settingsView"));
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar->setFixedWidth(170);
    auto* rows = new QVBoxLayout(sidebar);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(2);
    for (const SettingsCategory category : allSettingsCategories) {
        auto* row = new SettingsSidebarRow(category, theme);
        connect(row, &QAbstractButton::clicked, &navigation,
            [&navigation, category] { navigation.setSelectedCategory(category); });
        rows->addWidget(row);
        m_rows[category] = row;
    }
    rows->addStretch(1);
    columns->addWidget(sidebar);

    auto* divider = new QWidget;
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    const auto tintDivider = [divider, &theme] {
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, theme.divider());
        divider->setPalette(palette);
    };
    tintDivider();
    connect(&theme, &MiraboTheme::changed, divider, tintDivider);
    columns->addWidget(divider);

    std::shared_ptr<LibraryBackend> backend = options.libraryBackend;
    if (!backend)
        backend = std::make_shared<FolderLibraryBackend>(options.libraryFolders);
    m_general = new SettingsGeneralPane(model, options.loginItem, theme);
    m_permissions = new PermissionsSection(std::move(backend), options.libraryFolders, theme);
    m_updates = new SettingsUpdatesPane(updater, theme);
    m_about = new SettingsAboutPane(options.about, theme);
    if (options.openUrl) {
        m_permissions->setUrlOpener(options.openUrl);
        m_about->setUrlOpener(options.openUrl);
    }
    // One page shows at a time. Hidden pages take no room in the column, so
    // the shown pane alone decides the width it needs and the height it
    // scrolls over: a short pane never scrolls over the blank height of a
    // long one, and no pane is laid out wider than the window.
    m_panes = new QWidget;
    m_panes->setObjectName(QStringLiteral("settingsPanes"));
    auto* pages = new QVBoxLayout(m_panes);
    pages->setContentsMargins(0, 0, 0, 0);
    pages->setSpacing(0);
    for (QWidget* pane : { static_cast<QWidget*>(m_general), static_cast<QWidget*>(m_permissions),
             static_cast<QWidget*>(m_updates), static_cast<QWidget*>(m_about) }) {
        QWidget* page = padded(pane);
        page->hide();
        pages->addWidget(page);
        m_pages.push_back(page);
    }
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsDetail"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_panes);
    scroll->viewport()->setAutoFillBackground(false);
    m_panes->setAutoFillBackground(false);
    columns->addWidget(scroll, 1);

    connect(&navigation, &SettingsNavigation::selectedCategoryChanged, this, &SettingsView::showSelectedCategory);
    showSelectedCategory();
}

QWidget* SettingsView::currentPane() const
{
    for (QWidget* page : m_pages) {
        if (!page->isHidden())
            return page->layout()->itemAt(0)->widget();
    }
    return nullptr;
}

void SettingsView::showSelectedCategory()
{
    const SettingsCategory selected = m_navigation.selectedCategory();
    for (const auto& [category, row] : m_rows)
        row->setSelected(category == selected);
    const auto index = size_t(std::distance(allSettingsCategories.begin(),
        std::find(allSettingsCategories.begin(), allSettingsCategories.end(), selected)));
    // The old page goes first, so the two never stand in the column at once.
    for (size_t i = 0; i < m_pages.size(); ++i) {
        if (i != index)
            m_pages[i]->hide();
    }
    m_pages.at(index)->show();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_general->refreshLaunchAtLogin();
}

} // namespace mirabo
