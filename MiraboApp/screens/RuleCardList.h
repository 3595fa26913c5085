#pragma once

#include "components/Theme.h"
#include "model/ModelValues.h"

#include <QPoint>
#include <QWidget>

#include <map>
#include <set>
#include <string>
#include <vector>

class QMimeData;
class QVBoxLayout;

namespace mirabo {

class AppModel;
class RuleCard;

// The column of rule cards on the rules page, with the list's behaviour:
// a multiple selection (click, Ctrl+click, Shift+click, arrows, Ctrl+A),
// rows dragged to new places and a context menu for the selection. The list
// draws no selection highlight of its own: the cards draw their borders.
//
// Cards are kept by rule identifier and only brought up to date when the
// rules change, so flipping one switch does not rebuild the page.
class RuleCardList : public QWidget {
    Q_OBJECT

public:
    // The MIME type a drag carries: the rule identifiers, one a line.
    static constexpr const char* dragMimeType = "text/plain";

    RuleCardList(AppModel& model, MiraboTheme& theme, QWidget* parent = nullptr);

    // Shows `rules` in this order, with the expansion and selection given.
    void setRules(const std::vector<Rule>& rules, const std::set<std::string>& selection);
    void refreshRunCounts();

    const std::set<std::string>& selection() const { return m_selection; }
    std::vector<RuleCard*> cards() const;
    RuleCard* card(const std::string& ruleId) const;

    // Where a drop at `y` (in this widget) would put the dragged rows: an
    // offset into the list before the move, 0...count.
    size_t dropOffsetAt(int y) const;
    // The ids a context menu at `pos` offers: the selection when the click
    // is on a selected card or on no card, else the clicked card alone.
    std::set<std::string> contextIdsAt(const QPoint& pos) const;

signals:
    // The user changed the selection.
    void selectionEdited(const std::set<std::string>& selection);
    void toggleExpandedRequested(const Rule& rule);
    void editRequested(const Rule& rule);
    void copyRequested(const std::set<std::string>& ruleIds);
    // A finished drag: the rules at `sourceOffsets` go to `destination`.
    void moveRequested(const std::set<size_t>& sourceOffsets, size_t destination);
    // The keyboard moved to `card`; the page scrolls it into view.
    void currentCardChanged(QWidget* card);
    void contextMenuRequested(const std::set<std::string>& ruleIds, const QPoint& globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    RuleCard* cardAt(const QPoint& pos) const;
    int indexOf(const std::string& ruleId) const;
    void select(std::set<std::string> selection);
    void startDrag();
    std::set<std::string> dropIds(const QMimeData* data) const;

    AppModel& m_model;
    MiraboTheme& m_theme;
    QVBoxLayout* m_layout;
    std::vector<std::string> m_ids;
    std::map<std::string, RuleCard*> m_cards;
    std::set<std::string> m_selection;
    std::string m_anchor;
    QPoint m_pressPos;
    std::string m_pressedId;
    bool m_deferredSelect = false;
    bool m_dragged = false;
    int m_dropIndicator = -1;
};

} // namespace mirabo
