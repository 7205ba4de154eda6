// A compact panel: small print and tight grids, drop-downs sized for a few characters (their lists
// still show the full names), and tool tips for the marked Sleep Config settings.
#include <algorithm>
#include <array>

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "senvik/common/qtText.h"
#include "senvik/ui/compactPanel.h"

#include "senvik/core/constants.h"

namespace {

constexpr int kComboChars = 3;
constexpr double kPanelPoints = 7.0;
constexpr int kPanelMargin = 4;
constexpr int kPanelSpacing = 3;
constexpr int kPanelRowSpacing = 1;  // rows of the groups close together: the plots keep the height

}  // namespace

void compact_panel(Ui_MainWindow& ui)
{
    // The marked Sleep Config settings go to the chip with "Deep sleep" only, not when changed.
    const QString sent_with_sleep = QStringLiteral("*: sent to the chip with \"Deep sleep\", not when changed");
    ui.label_30->setToolTip(QStringLiteral("Wake-up channel: the channel that wakes the chip from sleep\n") + sent_with_sleep);
    for (QWidget* marked : {static_cast<QWidget*>(ui.label_28), static_cast<QWidget*>(ui.label_29),
                            static_cast<QWidget*>(ui.label_34), static_cast<QWidget*>(ui.label_36)})
        marked->setToolTip(sent_with_sleep);
    ui.label_32->setToolTip(QStringLiteral("Wake-up value: the wake-up channel's value when it woke the chip"));

    for (QGroupBox* group : {ui.groupBox_2, ui.groupBox_5, ui.groupBox_3, ui.groupBox_6, ui.groupBox}) {
        for (auto* w : group->findChildren<QWidget*>()) {
            QFont font = w->font();
            font.setPointSizeF(kPanelPoints);
            w->setFont(font);
        }
        if (auto* grid = qobject_cast<QGridLayout*>(group->layout())) {
            grid->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
            grid->setHorizontalSpacing(kPanelSpacing);
            grid->setVerticalSpacing(kPanelRowSpacing);
        }
        for (auto* box : group->findChildren<QComboBox*>()) {
            // The Connect group's drop-downs are sized for their texts.
            if (box == ui.comboBox_source || box == ui.comboBox_port || box == ui.comboBox_portspd) continue;
            box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            box->setMinimumContentsLength(kComboChars);
        }
    }
}

void label_source_boxes(Ui_MainWindow& ui, SourceType source)
{
    struct Captions {
        const char* source;
        const char* port;
        const char* speed;
    };
    static const Captions serial{"Source: where the chip's console is read", "Serial port", "Speed (baud)"};
    static const Captions socket{"Source: where the chip's console is read", "Host (a name or an address)",
                                 "TCP port of the host"};
    static const Captions simulator{"Source: where the chip's console is read", "Simulator",
                                    "Simulator period (s): one reading of every channel per period"};
    const Captions& c = source == SourceType::SocketClient ? socket
                        : source == SourceType::simulator  ? simulator
                                                           : serial;
    ui.comboBox_source->setToolTip(QString::fromLatin1(c.source));
    ui.comboBox_port->setToolTip(QString::fromLatin1(c.port));
    ui.comboBox_portspd->setToolTip(QString::fromLatin1(c.speed));
    ui.comboBox_source->setAccessibleName(QStringLiteral("Source"));
    ui.comboBox_port->setAccessibleName(QString::fromLatin1(c.port));
    ui.comboBox_portspd->setAccessibleName(QString::fromLatin1(c.speed));
}
