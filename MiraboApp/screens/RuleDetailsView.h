#pragma once

#include "components/Theme.h"
#include "model/ModelValues.h"

#include <QWidget>

namespace mirabo {

// The read-only "IF" and "DO" summary of a rule that an expanded card
// shows. Every text can be selected and copied.
class RuleDetailsView : public QWidget {
    Q_OBJECT

public:
    RuleDetailsView(const Rule& rule, MiraboTheme& theme, QWidget* parent = nullptr);
};

} // namespace mirabo
