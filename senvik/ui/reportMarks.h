#pragma once

#include <vector>

#include <QObject>
#include <QString>

#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/protocol/configFreshness.h"

class QComboBox;
class QWidget;

// Which controls of the panel show a value the chip runs: a control whose value the chip has
// never reported, or reported before the source was lost and not since, shows its value in grey
// italics with a tool tip that says so; once the chip reports it, the control looks as usual
// again. The per-channel controls follow the focus channel.
class ReportMarks : public QObject {
    Q_OBJECT

public:
    struct Control {
        QWidget* widget;
        const char* key;  // as the chip reports it
    };

    ReportMarks(std::vector<Control> controls, QComboBox* focus_box, QObject* parent);

    // A configuration record the mirror took.
    void take_record(const Fields& record) { _freshness.take_record(record); }
    // The source came back: what the chip runs now is not known until it reports it.
    void source_returned() { _freshness.source_returned(); }
    // Shows the marks as they are now. A disabled control keeps its tool tip (it may say why it is
    // disabled); it gets the mark's tip once enabled and refreshed again.
    void refresh();

    const ConfigFreshness& freshness() const { return _freshness; }

private:
    std::vector<Control> _controls;
    QComboBox* _focus_box;
    ConfigFreshness _freshness;
};
