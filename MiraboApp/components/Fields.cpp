/*
 * Provides text and folder inputs painted in the theme's colours, a folder dialog, and a combo box
 * that shortens long paths. In the folder field, typing and the dialog both end in pathEdited,
 * while setPath() changes the text silently. The dialog's answer is checked to be an existing
 * folder, then mapped through the current mounts before it reaches the field. Palettes and the
 * folder symbol hold copies of theme colours, so they are rebuilt whenever the theme reports a
 * change.
 */
#include "components/Fields.h"

#include "components/Buttons.h"
#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"

#include <QEvent>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QVBoxLayout>

namespace mirabo {

namespace {

// A frameless line edit that draws on whatever is behind it.
void makeTransparent(QLineEdit* edit, const MiraboTheme& theme)
{
    // Starts from the edit's present palette, so roles not set here keep their colours.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, theme.primaryText());
    palette.setColor(QPalette::PlaceholderText, theme.secondaryText());
    palette.setColor(QPalette::Highlight, theme.accent());
    edit->setPalette(palette);
}

std::string toBytes(const QString& path)
{
    // The volume code works on raw bytes, so paths are converted to the file system's encoding
    // here and back again in fromBytes().
    return QFile::encodeName(path).toStdString();
}

QString fromBytes(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// The box behind the folder field's symbol and text.
class SurfaceBox : public QWidget {
public:
    SurfaceBox(MiraboTheme& theme, QWidget* parent)
        : QWidget(parent)
        , m_theme(theme)
    {
        // The colours are read while painting, so a repaint is enough to follow the theme.
        connect(&theme, &MiraboTheme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintSurface(painter, rect(), 8, m_theme.surface(), m_theme.surfaceBorder());
    }

private:
    MiraboTheme& m_theme;
};

} // namespace

GlassField::GlassField(const QString& placeholder, MiraboTheme& theme, QWidget* parent)
    : QLineEdit(parent)
    , m_theme(theme)
{
    setFrame(false);
    setPlaceholderText(placeholder);
    setFont(themeFont(13));
    // A frameless QLineEdit keeps a pixel or two of its own; together these
    // give the field its 10 by 7 padding.
    setTextMargins(8, 6, 8, 6);
    applyColors();
    connect(&theme, &MiraboTheme::changed, this, &GlassField::applyColors);
}

void GlassField::applyColors()
{
    // The palette stores colours by value and must be filled again after each theme change.
    makeTransparent(this, m_theme);
    update();
}

void GlassField::paintEvent(QPaintEvent* event)
{
    {
        // The inner scope ends this painter before the base class opens its own, since a widget
        // can have only one active painter. The surface goes first and shows through the edit's
        // transparent base.
        QPainter painter(this);
        paintSurface(painter, rect(), 8, m_theme.surface(), m_theme.surfaceBorder());
    }
    QLineEdit::paintEvent(event);
}

namespace FolderPicker {

QString unreadableNameMessage()
{
    return QObject::tr("This folder's name can't be read as text. Rename the folder, then choose it again.");
}

std::optional<QString> choose(QWidget* parent, const QString& startingAt)
{
    // Blocks in exec() until the user answers. Cancelling, an empty answer and a path that is not
    // a folder all return nothing, and only the last shows a message.
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("folderChooser"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
    // Without a folder of its own to start at, the dialog would open in the
    // process's working folder, which means nothing to the user.
    dialog.setDirectory(startingAt.isEmpty() ? QDir::homePath() : startingAt);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    const QString path = chosen.first();
    if (!QFileInfo(path).isDir()) {
        QMessageBox box(QMessageBox::Warning, QString(), unreadableNameMessage(), QMessageBox::Ok, parent);
        box.setObjectName(QStringLiteral("unreadableFolderName"));
        box.exec();
        return std::nullopt;
    }
    // Mounts are read after the dialog closes, so a share mounted while it was open is taken into
    // account.
    return canonicalPath(path, VolumePaths::currentMounts(), VolumePaths::mountBases());
}

QString canonicalPath(const QString& path, const std::vector<VolumePaths::Mount>& mounts,
    const std::vector<std::string>& bases, const VolumePaths::RemountLookup& remount,
    const VolumePaths::IdentityLookup& identity)
{
    return fromBytes(VolumePaths::canonical(toBytes(path), mounts, bases, remount, identity));
}

} // namespace FolderPicker

FolderField::FolderField(const QString& placeholder, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* box = new SurfaceBox(theme, this);
    box->setObjectName(QStringLiteral("pathBox"));
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 7, 10, 7);
    boxRow->setSpacing(6);
    auto* symbol = new QLabel(box);
    // The pixmap has its colour baked in, so it is drawn again on each theme change. Using the
    // symbol as the connection's context ends the connection with the label; the theme is held by
    // reference and must outlive the field.
    const auto paintSymbol = [symbol, &theme] {
        symbol->setPixmap(
            symbolPixmap(QStringLiteral("folder"), 11, theme.secondaryText(), symbol->devicePixelRatioF()));
    };
    paintSymbol();
    connect(&theme, &MiraboTheme::changed, symbol, paintSymbol);
    boxRow->addWidget(symbol);
    m_edit = new QLineEdit(box);
    m_edit->setObjectName(QStringLiteral("path"));
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(placeholder);
    m_edit->setAccessibleName(placeholder);
    m_edit->setFont(themeFont(12));
    m_edit->setTextMargins(0, 0, 0, 0);
    makeTransparent(m_edit, theme);
    connect(&theme, &MiraboTheme::changed, m_edit, [this, &theme] { makeTransparent(m_edit, theme); });
    // QLineEdit has no signal for gaining focus, so eventFilter() watches for it to show and hide
    // the hint.
    m_edit->installEventFilter(this);
    boxRow->addWidget(m_edit, 1);
    row->addWidget(box, 1);
    m_choose = new SecondaryButton(tr("Choose…"), theme, ButtonRole::none, this);
    m_choose->setObjectName(QStringLiteral("choose"));
    row->addWidget(m_choose);
    column->addLayout(row);
    m_hint = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(10), this);
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setContentsMargins(10, 0, 0, 0);
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);
    // textEdited fires for the user's typing but not for setText(), which is why setPath()
    // announces nothing.
    connect(m_edit, &QLineEdit::textEdited, this, &FolderField::pathEdited);
    connect(m_choose, &QAbstractButton::clicked, this, &FolderField::choose);
    updateHint();
}

QString FolderField::path() const
{
    return m_edit->text();
}

void FolderField::setPath(const QString& path)
{
    m_edit->setText(path);
    // A long path shows its beginning, not its tail.
    m_edit->setCursorPosition(0);
}

void FolderField::setHint(const std::optional<QString>& hint)
{
    // Kept apart from the label's text because no hint and an empty hint differ: the first keeps
    // the label hidden, the second still shows it, blank, during editing.
    m_hintText = hint;
    m_hint->setText(hint.value_or(QString()));
    updateHint();
}

bool FolderField::isHintShown() const
{
    // Reads the label's own hidden flag; isVisible() would also be false whenever a parent window
    // is not shown.
    return !m_hint->isHidden();
}

void FolderField::updateHint()
{
    m_hint->setVisible(m_hintText.has_value() && m_editing);
}

bool FolderField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Only notes the focus change. The event still goes on to the edit, which needs it for its
        // cursor.
        m_editing = event->type() == QEvent::FocusIn;
        updateHint();
    }
    return QWidget::eventFilter(watched, event);
}

void FolderField::choose()
{
    const std::optional<QString> chosen = FolderPicker::choose(this, path());
    if (!chosen)
        return;
    // setText() does not send textEdited, so the choice is announced by hand on the next line,
    // after path() already returns the new folder.
    m_edit->setText(*chosen);
    emit pathEdited(*chosen);
}

PathComboBox::PathComboBox(QWidget* parent)
    : QComboBox(parent)
{
    // Also runs when the list is emptied: the index becomes -1, the current text is empty, and the
    // old path leaves the tooltip.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { setToolTip(plainToolTip(currentText())); });
}

QString PathComboBox::displayedText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style reports the text area without the arrow, so the cut follows the current style and
    // width.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, field.width());
}

void PathComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The frame and arrow are drawn first; only then is the option's text swapped for the
    // shortened one, which the label step paints. The stored entry stays whole.
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = displayedText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

} // namespace mirabo
