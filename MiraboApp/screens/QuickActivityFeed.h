#pragma once

#include "components/Theme.h"
#include "model/QuickActivityFeedModel.h"

#include <QWidget>

class QStackedWidget;

namespace mirabo {

class AppModel;
class LazyColumn;

// The tray panel's "Recent Activity": the newest actions of every folder,
// ten at a time, more as the user scrolls to the end. It reloads when shown
// and whenever the model announces that the stored history changed.
class QuickActivityFeed : public QWidget {
    Q_OBJECT

public:
    static constexpr int listHeight = 220;
    static constexpr int rowHeight = 44;
    static constexpr int loadMoreHeight = 32;

    QuickActivityFeed(AppModel& model, MiraboTheme& theme, QWidget* parent = nullptr);

    QuickActivityFeedModel& feed() { return m_feed; }
    LazyColumn* list() const { return m_list; }
    // Whether the list ends in the load-more indicator.
    bool showsLoadMore() const { return m_showsLoadMore; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    MiraboTheme& m_theme;
    QuickActivityFeedModel m_feed;
    QStackedWidget* m_stack = nullptr;
    LazyColumn* m_list = nullptr;
    bool m_showsLoadMore = false;
};

} // namespace mirabo
