/*
 * Shows rules as a column of cards and turns mouse, keyboard and drag input into a selection and
 * into signals. setRules brings in the data: it fills m_ids, the shown order, and m_cards, the
 * widgets by id, and the other methods look up positions in the first and widgets in the second,
 * so both must name the same rules. User input changes the selection through select. A press
 * records the row and the point, a move may turn them into a drag, and a release ends the press. A
 * drop is emitted as a request, and the order shown changes when setRules is called again.
 */
#include "screens/RuleCardList.h"

#include "model/AppModel.h"
#include "screens/RuleCard.h"
#include "screens/RuleListModel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace mirabo {

RuleCardList::RuleCardList(AppModel& model, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("ruleCards"));
    setAccessibleName(QStringLiteral("Rules"));
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    m_layout = new QVBoxLayout(this);
    // Rows are 4 apart above and below: 8 between cards.
    m_layout->setContentsMargins(0, 4, 0, 4);
    m_layout->setSpacing(8);
    // The stretch takes the spare height, so the cards stay packed at the top. It must remain the
    // last item, which is why setRules inserts cards by index instead of appending them.
    m_layout->addStretch(1);
}

// Reuses the card of each rule already shown, creates cards for new rules and drops the rest. The
// layout is rebuilt only when the sequence of ids differs; otherwise the cards are updated where
// they stand.
void RuleCardList::setRules(const std::vector<Rule>& rules, const std::set<std::string>& selection)
{
    std::vector<std::string> ids;
    ids.reserve(rules.size());
    for (const auto& rule : rules)
        ids.push_back(rule.id);
    // Added and removed rules make the lists differ too. Equal lists therefore mean that no card
    // is new or gone, and the layout can be left alone.
    const bool orderChanged = ids != m_ids;
    // Set directly and not through select, so the caller gets no selectionEdited for a selection
    // it passed in itself.
    m_selection = selection;

    std::map<std::string, RuleCard*> kept;
    for (size_t i = 0; i < rules.size(); ++i) {
        const Rule& rule = rules[i];
        RuleCard* card = nullptr;
        if (auto found = m_cards.find(rule.id); found != m_cards.end()) {
            card = found->second;
            // A reused card leaves the old map, so what remains there after the loop is exactly
            // the cards whose rules are gone.
            m_cards.erase(found);
        } else {
            card = new RuleCard(m_model, m_theme, this);
            // The handlers ask the card for its rule when the signal fires. A rule captured here
            // would go stale, because the card is reused for later states of the rule.
            connect(card, &RuleCard::toggleExpandedRequested, this,
                [this, card] { emit toggleExpandedRequested(card->rule()); });
            connect(card, &RuleCard::editRequested, this, [this, card] { emit editRequested(card->rule()); });
            connect(card, &RuleCard::copyRequested, this,
                [this, card] { emit copyRequested({ card->rule().id }); });
        }
        card->setState(rule, int(i) + 1, m_model.ruleExpansionPreferences().isExpanded(rule),
            selection.contains(rule.id));
        kept.emplace(rule.id, card);
    }
    // Cards of rules that are gone may be running the click that removed
    // them: they leave at the next turn of the event loop.
    for (auto& [id, card] : m_cards) {
        // Deletion comes later, so the card is hidden and taken out of the layout now; otherwise
        // it would keep its place until then.
        card->hide();
        m_layout->removeWidget(card);
        card->deleteLater();
    }
    m_cards = std::move(kept);
    if (orderChanged) {
        // The surviving cards leave the layout first, so that an index in ids is also an index in
        // the layout. Going from A, B to B, C: A went above, B is taken out here, then B and C go
        // in at 0 and 1 and the stretch ends up at 2.
        for (const auto& id : m_ids) {
            if (auto found = m_cards.find(id); found != m_cards.end())
                m_layout->removeWidget(found->second);
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            RuleCard* card = m_cards.at(ids[i]);
            m_layout->insertWidget(int(i), card);
            card->show();
        }
        m_ids = std::move(ids);
    }
    // An anchor whose rule is gone is dropped. An empty list keeps it, so the anchor survives if
    // the same rules come back later.
    if (!m_ids.empty() && indexOf(m_anchor) < 0)
        m_anchor.clear();
}

void RuleCardList::refreshRunCounts()
{
    for (auto& [id, card] : m_cards)
        card->refreshRunCount();
}

// Walks m_ids because the map is sorted by id, not by shown order.
std::vector<RuleCard*> RuleCardList::cards() const
{
    std::vector<RuleCard*> result;
    for (const auto& id : m_ids)
        result.push_back(m_cards.at(id));
    return result;
}

RuleCard* RuleCardList::card(const std::string& ruleId) const
{
    auto found = m_cards.find(ruleId);
    return found == m_cards.end() ? nullptr : found->second;
}

int RuleCardList::indexOf(const std::string& ruleId) const
{
    for (size_t i = 0; i < m_ids.size(); ++i) {
        if (m_ids[i] == ruleId)
            return int(i);
    }
    return -1;
}

// childAt gives the innermost widget, such as a label inside a card, so the search climbs through
// the parents until it meets a card. Between cards there is no child and the result is null.
RuleCard* RuleCardList::cardAt(const QPoint& pos) const
{
    for (QWidget* child = childAt(pos); child; child = child->parentWidget()) {
        if (auto* card = qobject_cast<RuleCard*>(child))
            return card;
        if (child == this)
            break;
    }
    return nullptr;
}

size_t RuleCardList::dropOffsetAt(int y) const
{
    for (size_t i = 0; i < m_ids.size(); ++i) {
        const QRect geometry = m_cards.at(m_ids[i])->geometry();
        // The middle of a card divides before from after. A card from 4 to 43 has its centre at
        // 23: y 22 drops before it, y 23 goes on to the next card. Below the last centre the
        // result is the count, which means the end.
        if (y < geometry.center().y())
            return i;
    }
    return m_ids.size();
}

std::set<std::string> RuleCardList::contextIdsAt(const QPoint& pos) const
{
    RuleCard* card = cardAt(pos);
    if (!card || m_selection.contains(card->rule().id))
        return m_selection;
    return { card->rule().id };
}

// The path for selection changes made by the user. An equal selection returns early, so
// selectionEdited is sent for real changes, and the cards are already redrawn when listeners hear
// of it.
void RuleCardList::select(std::set<std::string> selection)
{
    if (selection == m_selection)
        return;
    m_selection = std::move(selection);
    for (auto& [id, card] : m_cards)
        card->setSelected(m_selection.contains(id));
    emit selectionEdited(m_selection);
}

void RuleCardList::mousePressEvent(QMouseEvent* event)
{
    m_deferredSelect = false;
    m_dragged = false;
    m_pressedId.clear();
    setFocus(Qt::MouseFocusReason);
    RuleCard* card = cardAt(event->position().toPoint());
    // A left press beside the cards clears the selection unless Ctrl or Shift is held. Other
    // buttons leave it as it is, so a right click can still open the menu for the whole selection.
    if (event->button() != Qt::LeftButton || !card) {
        if (event->button() == Qt::LeftButton && !(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
            select({});
        return;
    }
    const std::string id = card->rule().id;
    m_pressedId = id;
    m_pressPos = event->position().toPoint();
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl toggles the row: erase returns 0 when the id was absent, and then it is added. The
        // row becomes the anchor even when it was just deselected.
        auto selection = m_selection;
        if (!selection.erase(id))
            selection.insert(id);
        m_anchor = id;
        select(std::move(selection));
    } else if ((event->modifiers() & Qt::ShiftModifier) && indexOf(m_anchor) >= 0) {
        // The range replaces the selection and the anchor stays put, so another Shift+click
        // measures from the same row. With the anchor at 4, a click on 1 selects rows 1 to 4.
        // Without a usable anchor, Shift acts like a plain click.
        const int from = std::min(indexOf(m_anchor), indexOf(id));
        const int to = std::max(indexOf(m_anchor), indexOf(id));
        std::set<std::string> selection;
        for (int i = from; i <= to; ++i)
            selection.insert(m_ids[size_t(i)]);
        select(std::move(selection));
    } else if (m_selection.contains(id)) {
        // A press on a selected row may start dragging the whole selection;
        // only a click without a drag narrows it to this row.
        m_deferredSelect = true;
        m_anchor = id;
    } else {
        m_anchor = id;
        select({ id });
    }
}

void RuleCardList::mouseMoveEvent(QMouseEvent* event)
{
    // m_dragged limits a press to one drag, and a press beside the cards leaves m_pressedId empty,
    // so it starts none.
    if (m_pressedId.empty() || !(event->buttons() & Qt::LeftButton) || m_dragged)
        return;
    if ((event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    m_dragged = true;
    startDrag();
}

void RuleCardList::mouseReleaseEvent(QMouseEvent*)
{
    if (m_deferredSelect && !m_dragged && !m_pressedId.empty())
        select({ m_pressedId });
    m_deferredSelect = false;
    m_pressedId.clear();
}

void RuleCardList::startDrag()
{
    // A Ctrl+press may just have deselected the pressed row; the drag then carries that row alone
    // and not the rest of the selection.
    const std::set<std::string> dragged
        = m_selection.contains(m_pressedId) ? m_selection : std::set<std::string> { m_pressedId };
    QStringList lines;
    // Going through m_ids writes the ids in shown order, whereas the set would give them sorted by
    // id.
    for (const auto& id : m_ids) {
        if (dragged.contains(id))
            lines << QString::fromStdString(id);
    }
    auto* data = new QMimeData;
    data->setText(lines.join(u'\n'));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (RuleCard* card = this->card(m_pressedId)) {
        drag->setPixmap(card->grab().scaledToWidth(std::min(card->width(), 320), Qt::SmoothTransformation));
        drag->setHotSpot(QPoint(12, 12));
    }
    // exec returns when the drag is over. Clearing the id first means that mouse events arriving
    // meanwhile or afterwards find no press to act on.
    m_pressedId.clear();
    drag->exec(Qt::MoveAction);
}

std::set<std::string> RuleCardList::dropIds(const QMimeData* data) const
{
    std::set<std::string> ids;
    if (!data || !data->hasText())
        return ids;
    // Trimming removes a carriage return left by other line endings, which would keep an id from
    // matching.
    for (const QString& line : data->text().split(u'\n', Qt::SkipEmptyParts))
        ids.insert(line.trimmed().toStdString());
    return ids;
}

void RuleCardList::dragEnterEvent(QDragEnterEvent* event)
{
    // A drop is resolved against the rules shown: text naming none of them
    // (from another program, or rows since removed) is not taken.
    const auto ids = dropIds(event->mimeData());
    for (const auto& id : m_ids) {
        if (ids.contains(id)) {
            event->acceptProposedAction();
            return;
        }
    }
}

void RuleCardList::dragMoveEvent(QDragMoveEvent* event)
{
    // Qt sends move events only after the enter event was accepted, so the text is not checked
    // again here.
    event->acceptProposedAction();
    const size_t offset = dropOffsetAt(event->position().toPoint().y());
    int y = 0;
    // The line sits in the middle of the gap of 8: a card whose top is 52 gives 48. After the last
    // card it lies 4 below the bottom edge.
    if (offset < m_ids.size())
        y = m_cards.at(m_ids[offset])->geometry().top() - 4;
    else if (!m_ids.empty())
        y = m_cards.at(m_ids.back())->geometry().bottom() + 4;
    if (y != m_dropIndicator) {
        m_dropIndicator = y;
        update();
    }
}

void RuleCardList::dragLeaveEvent(QDragLeaveEvent*)
{
    m_dropIndicator = -1;
    update();
}

void RuleCardList::dropEvent(QDropEvent* event)
{
    m_dropIndicator = -1;
    update();
    const auto offsets = RuleListModel::offsetsOf(m_ids, dropIds(event->mimeData()));
    // Without a matching row the event is left unaccepted and no move is requested.
    if (offsets.empty())
        return;
    event->acceptProposedAction();
    emit moveRequested(offsets, dropOffsetAt(event->position().toPoint().y()));
}

void RuleCardList::contextMenuEvent(QContextMenuEvent* event)
{
    emit contextMenuRequested(contextIdsAt(event->pos()), event->globalPos());
}

void RuleCardList::keyPressEvent(QKeyEvent* event)
{
    if (m_ids.empty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        select(std::set<std::string>(m_ids.begin(), m_ids.end()));
        return;
    }
    const int step = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : 0;
    if (step == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int current = indexOf(m_anchor);
    // Without an anchor either arrow starts at the first row. At the ends the clamp holds the
    // position: with 5 rows and the anchor at 4, Down gives 5 and is brought back to 4.
    const int next = std::clamp(current < 0 ? 0 : current + step, 0, int(m_ids.size()) - 1);
    const std::string& id = m_ids[size_t(next)];
    if (event->modifiers() & Qt::ShiftModifier) {
        // Shift+arrow adds the row left and the row reached and removes nothing. Unlike
        // Shift+click, it also moves the anchor.
        auto selection = m_selection;
        selection.insert(id);
        if (current >= 0)
            selection.insert(m_ids[size_t(current)]);
        select(std::move(selection));
    } else {
        select({ id });
    }
    m_anchor = id;
    if (RuleCard* card = this->card(id))
        emit currentCardChanged(card);
}

void RuleCardList::paintEvent(QPaintEvent*)
{
    // A negative value means that no drop is being shown; 0 is a real position, above the first
    // card. The line is 2 high around the stored y, so 48 fills rows 47 and 48.
    if (m_dropIndicator < 0)
        return;
    QPainter painter(this);
    painter.fillRect(QRect(8, m_dropIndicator - 1, width() - 16, 2), m_theme.accent());
}

} // namespace mirabo
