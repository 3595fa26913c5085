#pragma once

#include "components/Theme.h"
#include "model/ModelValues.h"
#include "screens/HistoryLogic.h"

#include <QWidget>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QComboBox;
class QStackedWidget;

namespace mirabo {

class AppModel;
class BusyIndicator;
class LazyColumn;
class StyledButton;
class ViewHeader;

// The Activity page: every recorded action in run batches, newest first,
// for all watched folders or one, with undo of one action or a whole batch,
// and Clear History. It keeps no state of its own beyond what it counted in
// the store; the rows are built only while in view and paged in as the user
// scrolls to the end.
class HistoryView : public QWidget {
    Q_OBJECT

public:
    static constexpr int batchSpacing = 14;
    static constexpr int captionHeight = 24;
    static constexpr int groupHeaderHeight = 26;
    static constexpr int loadMoreHeight = 36;

    HistoryView(AppModel& model, MiraboTheme& theme, QWidget* parent = nullptr);

    // What "Undo Batch (N)" says for a loaded batch: the applied, reversible
    // rows of the whole batch in the store, which is what its undo acts on.
    int64_t undoBatchCount(const HistoryBatch& batch) const;
    const std::vector<HistoryBatch>& batches() const { return m_batches; }

    void clearHistory();

    LazyColumn* list() const { return m_list; }
    QComboBox* folderFilter() const { return m_filter; }
    ViewHeader* header() const { return m_header; }

    // The height a row of `entry` takes at the list's current width.
    int rowHeight(const HistoryEntry& entry) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void rebuildWhenShown();
    // The heights of a row's title and path lines, as drawn.
    struct LineHeights {
        int title = 0;
        int paths = 0;
    };
    LineHeights lineHeights(const HistoryEntry& entry) const;
    bool isMarked(const HistoryEntry& entry) const;
    // The list item key of an item and what its widget shows.
    std::string shownAs(const std::string& itemKey, std::initializer_list<std::string_view> parts) const;
    // Centres the first marked row, once after the marks are set.
    void revealMarked();
    void refreshFilter();
    void refreshCounts();
    QWidget* makeCaption(const HistoryBatch& batch, QWidget* parent);
    int messageWidth() const;
    int trailingWidth() const;
    // Undo buttons are unavailable while an undo runs; the pressed one says
    // so. `key` names what the button undoes, as "entry:ID" or "batch:ID".
    void prepareUndoButton(StyledButton* button, const QString& key);
    void applyUndoState(StyledButton* button) const;
    void refreshUndoState();

    AppModel& m_model;
    MiraboTheme& m_theme;
    ViewHeader* m_header = nullptr;
    QComboBox* m_filter = nullptr;
    BusyIndicator* m_loading = nullptr;
    QStackedWidget* m_content = nullptr;
    LazyColumn* m_list = nullptr;
    QWidget* m_footer = nullptr;
    std::vector<HistoryBatch> m_batches;
    std::vector<std::vector<HistoryFileGroup>> m_groups;
    // What each list item shows ("batch:ID", "group:BATCH:ID", "entry:ID",
    // "more"), to find it again after a rebuild.
    std::vector<std::string> m_itemKeys;
    // Whole-batch undo counts of the batches on the loaded pages; counted
    // again whenever the first page is loaded anew.
    std::map<std::string, int64_t> m_undoCounts;
    mutable int m_trailingWidth = 0;
    // Measured line heights, by what each text is made from (see
    // lineHeights()).
    mutable std::unordered_map<std::string, int> m_lineHeights;
    mutable std::string m_lineKey;
    // Counts theme changes: rows built before one are not kept.
    int m_generation = 0;
    bool m_stale = false;
    // The list item of the first marked row, or -1.
    int m_firstMarkedItem = -1;
    bool m_revealPending = false;
    // What the running undo was asked for from this page; empty otherwise.
    QString m_undoing;
    // A first page was read in this turn of the event loop.
    bool m_firstPageJustRead = false;
    std::string m_locale;
    std::string m_timeZone;
};

} // namespace mirabo
