/*
 * Builds the general settings page: accent colour, four switches and the slider for how long
 * history is kept. Most edits go to AppModel, whose change signals lead back to
 * refreshFromModel(), which sets the controls from the stored values. Start at login takes its own
 * path through LaunchAtLoginSetting, because that state is not read from the model and a change
 * can fail. The history slider passes through m_sliderLogic, which knows whether a drag is under
 * way and supplies the number the label shows.
 */
#include "screens/SettingsGeneralPane.h"

#include "components/AlertBox.h"
#include "components/Cards.h"
#include "components/ColorPickers.h"
#include "components/Switch.h"
#include "components/ThemeLabel.h"
#include "model/AppModel.h"
#include "screens/SettingsRows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

namespace mirabo {

namespace {

QString watchingSubtitle(bool paused)
{
    return paused ? QStringLiteral("Paused — new files are ignored")
                  : QStringLiteral("Watching folders — rules run automatically");
}

} // namespace

// The slider logic starts from the stored number of days and saves through the callback given
// here, so the slider's handlers never write to the model themselves.
SettingsGeneralPane::SettingsGeneralPane(AppModel& model, LoginItem loginItem, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_launchAtLoginSetting(model.db(), std::move(loginItem))
    , m_sliderLogic([this](int64_t days) { m_model.setHistoryMaxDays(days); }, model.historyMaxDays())
{
    setObjectName(QStringLiteral("generalPane"));
    QVBoxLayout* stack = paneStack(this, QStringLiteral("Appearance"), theme);
    auto* appearance = new GlassCard(theme);
    auto* accentBox = new QWidget;
    auto* accentStack = new QVBoxLayout(accentBox);
    accentStack->setContentsMargins(14, 10, 14, 10);
    accentStack->setSpacing(8);
    auto* accentTitle = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(13));
    accentTitle->setText(QStringLiteral("Accent color"));
    accentStack->addWidget(accentTitle);
    m_accent = new AccentColorPicker(theme);
    m_accent->setObjectName(QStringLiteral("accentColorPicker"));
    m_accent->setAccessibleName(QStringLiteral("Accent color"));
    accentStack->addWidget(m_accent, 0, Qt::AlignLeft);
    appearance->addRow(accentBox);
    stack->addWidget(appearance);

    stack->addWidget(new SectionLabel(QStringLiteral("General"), theme));
    auto* general = new GlassCard(theme);
    m_watching = toggleRow("watchingRow", QStringLiteral("Automatic watching"), watchingSubtitle(model.paused()), theme);
    m_launchAtLoginRow = toggleRow("launchAtLoginRow", QStringLiteral("Start at login"),
        QStringLiteral("Open Mirabo automatically when you log in"), theme);
    // This desktop has no taskbar switch of its own: the preference decides
    // whether the window opens at start or Mirabo stays in the tray.
    m_windowAtStart = toggleRow("windowAtStartRow", QStringLiteral("Show window at start"),
        QStringLiteral("Open the Mirabo window at start instead of staying in the tray"), theme);
    m_notifications = toggleRow("watcherNotificationsRow", QStringLiteral("Watcher notifications"),
        QStringLiteral("Notify when automatic rules process files"), theme);
    general->addRow(m_watching);
    general->addRow(new RowDivider(theme));
    general->addRow(m_launchAtLoginRow);
    general->addRow(new RowDivider(theme));
    general->addRow(m_windowAtStart);
    general->addRow(new RowDivider(theme));
    general->addRow(m_notifications);
    general->addRow(new RowDivider(theme));

    auto* retention = new QWidget;
    auto* retentionStack = new QVBoxLayout(retention);
    retentionStack->setContentsMargins(14, 10, 14, 10);
    retentionStack->setSpacing(6);
    auto* retentionHead = new QHBoxLayout;
    auto* keepFor = new ThemeLabel(theme, &MiraboTheme::primaryText, themeFont(13, QFont::DemiBold));
    keepFor->setText(QStringLiteral("Keep history for"));
    retentionHead->addWidget(keepFor);
    retentionHead->addStretch(1);
    m_daysLabel = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(12));
    m_daysLabel->setObjectName(QStringLiteral("historyDaysLabel"));
    retentionHead->addWidget(m_daysLabel);
    retentionStack->addLayout(retentionHead);
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("historyDaysSlider"));
    m_slider->setAccessibleName(QStringLiteral("Keep history for"));
    // Raising the minimum to 1 moves the slider off its initial 0 and emits valueChanged. The
    // handlers are connected further down, so this does not count as an edit.
    m_slider->setRange(1, 30);
    m_slider->setSingleStep(1);
    // Page keys also move by a single day; the default page step of 10 would cross a third of the
    // range.
    m_slider->setPageStep(1);
    // Focus comes by Tab or click, but not by turning the wheel over the slider.
    m_slider->setFocusPolicy(Qt::StrongFocus);
    retentionStack->addWidget(m_slider);
    general->addRow(retention);
    stack->addWidget(general);
    stack->addStretch(1);

    connect(m_accent, &AccentColorPicker::selectionEdited, &model, &AppModel::setAccentPreset);
    connect(m_watching, &ToggleRow::checkedEdited, this, &SettingsGeneralPane::setWatching);
    connect(m_launchAtLoginRow, &ToggleRow::checkedEdited, this, &SettingsGeneralPane::setLaunchAtLogin);
    // This switch is stored as the model's showDockIcon value, the same one refreshFromModel()
    // reads back.
    connect(m_windowAtStart, &ToggleRow::checkedEdited, &model, &AppModel::setShowDockIcon);
    connect(m_notifications, &ToggleRow::checkedEdited, &model, &AppModel::setWatcherNotificationsEnabled);
    connect(m_slider, &QSlider::sliderPressed, this, [this] { m_sliderLogic.pressed(); });
    // Keys and the wheel change the value without a press or release, so the slider-down flag
    // tells the logic whether the change belongs to a drag. The label is updated after the logic
    // because it takes its number from there.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        m_sliderLogic.valueChanged(value, m_slider->isSliderDown());
        showHistoryDays();
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        m_sliderLogic.released(m_slider->value());
        showHistoryDays();
    });

    // A change made elsewhere (the tray's watching switch) shows at once.
    for (const auto signal : { &AppModel::pausedChanged, &AppModel::accentPresetChanged,
             &AppModel::showDockIconChanged, &AppModel::watcherNotificationsEnabledChanged,
             &AppModel::historyMaxDaysChanged })
        connect(&model, signal, this, &SettingsGeneralPane::refreshFromModel);
    refreshFromModel();
    // Read separately, since refreshFromModel() does not cover the login state.
    refreshLaunchAtLogin();
}

void SettingsGeneralPane::setWatching(bool watching)
{
    // Only a real change toggles: the switch may report the state it shows.
    if (watching == m_model.paused())
        m_model.togglePaused();
    refreshFromModel();
}

void SettingsGeneralPane::setLaunchAtLogin(bool enabled)
{
    // Shows the requested state first, then settles on the one change() reports. If turning it on
    // fails and the result is still disabled, the switch goes back to off and the alert gives the
    // reason.
    m_launchAtLoginRow->setChecked(enabled);
    const LaunchAtLoginSetting::Change change = m_launchAtLoginSetting.change(enabled);
    m_launchAtLogin = change.enabled;
    m_launchAtLoginRow->setChecked(change.enabled);
    if (!change.error.isEmpty())
        showLaunchAtLoginFailure(change.error);
}

void SettingsGeneralPane::refreshLaunchAtLogin()
{
    m_launchAtLogin = m_launchAtLoginSetting.isEnabled();
    m_launchAtLoginRow->setChecked(m_launchAtLogin);
}

void SettingsGeneralPane::refreshFromModel()
{
    m_accent->setSelection(m_model.accentPreset());
    m_watching->setChecked(!m_model.paused());
    // The subtitle is looked up by object name inside the row; if no such label is found, the text
    // is left alone.
    if (auto* subtitle = m_watching->findChild<ThemeLabel*>(QStringLiteral("subtitle")))
        subtitle->setText(watchingSubtitle(m_model.paused()));
    m_windowAtStart->setChecked(m_model.showDockIcon());
    m_notifications->setChecked(m_model.watcherNotificationsEnabled());
    // The stored number reaches the logic even during a drag, while the handle is left under the
    // user's hand until the drag is over.
    m_sliderLogic.setStoredDays(m_model.historyMaxDays());
    if (!m_sliderLogic.isDragging()) {
        // setValue() would emit valueChanged and pass a model value off as a user's edit. A stored
        // 45, for instance, is clamped to 30 by the slider's range, and that 30 would go to the
        // logic as a new choice.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(int(m_model.historyMaxDays()));
    }
    showHistoryDays();
}

void SettingsGeneralPane::showHistoryDays()
{
    // Asks the logic, not the slider, so callers must update the logic first.
    m_daysLabel->setText(historyDaysText(m_sliderLogic.displayedDays()));
}

void SettingsGeneralPane::showLaunchAtLoginFailure(const QString& reason)
{
    // The reason is the system's text, as long as it is, never markup.
    auto* alert = new AlertBox(AlertBox::Icon::warning, QStringLiteral("Could not change Start at login"),
        QStringLiteral("Could not change Start at login"), window());
    alert->setObjectName(QStringLiteral("launchAtLoginAlert"));
    alert->setInformativeText(reason);
    // The box outlives this function and deletes itself when closed, so no pointer to it is kept.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks the settings window it belongs to, not the application's unrelated windows.
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

} // namespace mirabo
