/*
 * Edits a list of tags as a row of chips with a text field after them. Return in the field and the
 * add button both lead to addDraftTag, a chip's button to removeTag. Both get a new list from the
 * free function of the same name, store it in m_tags, rebuild the chips from it and then emit
 * tagsEdited. The chips are only a picture of m_tags, so a change to the list must be followed by
 * rebuildChips.
 */
#include "screens/TagTokensEditor.h"

#include "components/Buttons.h"
#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"
#include "screens/RuleEditorLogic.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

namespace mirabo {

namespace {

class TagChip : public QWidget {
public:
    TagChip(const QString& name, MiraboTheme& theme, QWidget* parent)
        : QWidget(parent)
        , remove(new QToolButton(this))
        , m_theme(theme)
    {
        setObjectName(QStringLiteral("tagChip"));
        auto* label = new ThemeLabel(theme, [](const MiraboTheme& t) { return t.primaryText(); },
            themeFont(12, QFont::Medium), this);
        label->setText(name);
        remove->setObjectName(QStringLiteral("removeTagButton"));
        // The button shows only an icon, so the tag's name is what tells one chip's button from
        // another's to a screen reader.
        remove->setAccessibleName(QStringLiteral("Remove %1").arg(name));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setIcon(QIcon(symbolPixmap(QStringLiteral("xmark"), 8, theme.secondaryText(), devicePixelRatioF())));
        remove->setIconSize(QSize(8, 8));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->setSpacing(5);
        layout->addWidget(label);
        layout->addWidget(remove);
    }

    QToolButton* remove;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps a one-pixel outline inside the widget. A chip 24 pixels high
        // gives a box 23 high and a radius of 11.5, which makes the ends half circles.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        paintSurface(painter, box, box.height() / 2, withOpacity(m_theme.accent(), 0.18),
            withOpacity(m_theme.accent(), 0.35));
    }

private:
    MiraboTheme& m_theme;
};

// The field-like box behind the chips and the draft.
class TokenBox : public QScrollArea {
public:
    TokenBox(MiraboTheme& theme, QWidget* parent)
        : QScrollArea(parent)
        , m_theme(theme)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The content grows to the viewport's width when the tags leave room, and keeps its own
        // minimum width and scrolls when they don't.
        setWidgetResizable(true);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A scroll area receives the paint events of its viewport here, so the painter must open
        // on the viewport and not on the scroll area itself.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        paintSurface(painter, QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, m_theme.surface(),
            m_theme.surfaceBorder());
    }

private:
    MiraboTheme& m_theme;
};

} // namespace

void TagDraftField::keyPressEvent(QKeyEvent* event)
{
    // Key_Enter is the keypad's key. QLineEdit never sees either one, so its returnPressed isn't
    // emitted and listeners need submitted.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit submitted();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// m_chips starts without a parent and belongs to the box once setWidget takes it. It must stay
// declared before m_draft, which is created as its child.
TagTokensEditor::TagTokensEditor(
    std::vector<std::string> tags, const QString& placeholder, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_tags(std::move(tags))
    , m_theme(theme)
    , m_chips(new QWidget)
    , m_chipLayout(new QHBoxLayout)
    , m_draft(new TagDraftField(m_chips))
    , m_add(new IconButton(QStringLiteral("return"), theme, ButtonRole::none, this))
{
    setObjectName(QStringLiteral("tagTokensEditor"));
    m_draft->setObjectName(QStringLiteral("tagDraftField"));
    m_draft->setAccessibleName(placeholder);
    m_draft->setPlaceholderText(placeholder);
    m_draft->setFrame(false);
    m_draft->setFont(themeFont(13));
    m_draft->setMinimumWidth(90);
    // A palette rather than a style sheet, which would ignore the theme's
    // text colours.
    const auto paintDraft = [this, &theme] {
        QPalette palette = m_draft->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Window, Qt::transparent);
        palette.setColor(QPalette::Text, theme.primaryText());
        palette.setColor(QPalette::PlaceholderText, theme.secondaryText());
        m_draft->setPalette(palette);
    };
    paintDraft();
    // With the draft as context the connection ends when the field is destroyed.
    connect(&theme, &MiraboTheme::changed, m_draft, paintDraft);
    m_add->setObjectName(QStringLiteral("addTagButton"));
    m_add->setToolTip(QStringLiteral("Add tag"));
    m_add->setAccessibleName(QStringLiteral("Add tag"));

    auto* inner = new QHBoxLayout(m_chips);
    inner->setContentsMargins(10, 7, 10, 7);
    inner->setSpacing(6);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(6);
    // The chips have a layout of their own, so rebuildChips can empty it without touching the
    // draft beside it.
    inner->addLayout(m_chipLayout);
    inner->addWidget(m_draft, 1);
    m_chips->setAutoFillBackground(false);

    auto* box = new TokenBox(theme, this);
    box->setWidget(m_chips);
    // setWidget turns the background on; the box paints its own surface.
    m_chips->setAutoFillBackground(false);
    // Measured while there are no chips yet, so the draft sets the height: a field 22 pixels high
    // gives 22 + 14 for the margins + 2 = 38.
    box->setFixedHeight(m_chips->sizeHint().height() + 2);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(box, 1);
    layout->addWidget(m_add);

    connect(m_draft, &TagDraftField::submitted, this, &TagTokensEditor::addDraftTag);
    connect(m_add, &QAbstractButton::clicked, this, &TagTokensEditor::addDraftTag);
    setFocusProxy(m_draft);
    rebuildChips();
}

// Button i belongs to m_tags[i], as rebuildChips adds the chips in list order. The pointers last
// only until the next rebuild.
std::vector<QAbstractButton*> TagTokensEditor::removeButtons() const
{
    std::vector<QAbstractButton*> buttons;
    for (int i = 0; i < m_chipLayout->count(); ++i) {
        if (auto* chip = dynamic_cast<TagChip*>(m_chipLayout->itemAt(i)->widget()))
            buttons.push_back(chip->remove);
    }
    return buttons;
}

void TagTokensEditor::addDraftTag()
{
    // The namespace is spelled out because the plain name would find this member function. No
    // result leaves the draft's text as typed.
    const auto added = mirabo::addDraftTag(m_tags, m_draft->text());
    if (!added)
        return;
    // Compared before m_tags is overwritten. An unchanged list still clears the draft but
    // announces nothing.
    const bool changed = *added != m_tags;
    m_tags = *added;
    m_draft->clear();
    if (changed) {
        rebuildChips();
        emit tagsEdited(m_tags);
    }
    // Focus returns once the current event is done, and not at all if the field is gone by then.
    QTimer::singleShot(0, m_draft, [field = m_draft] { field->setFocus(); });
}

void TagTokensEditor::removeTag(const std::string& tag)
{
    m_tags = mirabo::removeTag(m_tags, tag);
    rebuildChips();
    emit tagsEdited(m_tags);
}

void TagTokensEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_draft->setFocus();
}

void TagTokensEditor::rebuildChips()
{
    while (auto* item = m_chipLayout->takeAt(0)) {
        // The click that led here may come from a button in this very chip, so deletion waits for
        // the event loop.
        if (auto* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (const auto& tag : m_tags) {
        auto* chip = new TagChip(QString::fromStdString(tag), m_theme, m_chips);
        // The tag is captured by value, since removeTag replaces the list that the loop's
        // reference points into.
        connect(chip->remove, &QAbstractButton::clicked, this, [this, tag] { removeTag(tag); });
        m_chipLayout->addWidget(chip);
    }
}

} // namespace mirabo
