/*
 * Compares each control's freshness with the look it has now and changes font, palette and tool
 * tip only where they differ. refresh() runs at construction and whenever the focus box changes.
 * take_record() and source_returned() alter the freshness alone, so a refresh() has to follow
 * before the marks show it.
 */
#include "senvik/ui/reportMarks.h"

#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QPalette>
#include <QWidget>

namespace {

const char* const kUnreportedTip = "Not reported by the chip yet: this is the window's value";
const char* const kStaleTip =
    "Reported before the source was lost and not since: the chip may run another value now";

}  // namespace

ReportMarks::ReportMarks(std::vector<Control> controls, QComboBox* focus_box, QObject* parent)
    : QObject(parent), _controls(std::move(controls)), _focus_box(focus_box)
{
    setObjectName(QStringLiteral("report_marks"));
    connect(_focus_box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ReportMarks::refresh);
    refresh();
}

void ReportMarks::refresh()
{
    const int focus = _focus_box->currentIndex();
    for (const Control& c : _controls) {
        const ConfigFreshness::State state = _freshness.state(c.key, focus);
        const bool marked = state != ConfigFreshness::State::fresh;
        // The mark is remembered as a property on the widget. An unset property reads as false, so
        // a fresh control that was never marked keeps its font and palette untouched.
        if (marked != c.widget->property("senvik_marked").toBool()) {
            c.widget->setProperty("senvik_marked", marked);
            // Grey and italic: set apart from a disabled control, whose frame greys too.
            QFont font = c.widget->font();
            font.setItalic(marked);
            c.widget->setFont(font);
            if (marked) {
                QPalette p = c.widget->palette();
                const QColor grey(0x70, 0x70, 0x70);
                // The Disabled colour group is left out, so a disabled control keeps its usual
                // grey.
                for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
                    p.setColor(QPalette::Active, role, grey);
                    p.setColor(QPalette::Inactive, role, grey);
                }
                c.widget->setPalette(p);
            } else {
                // An empty palette drops the colours set on the widget, which then inherits them
                // again.
                c.widget->setPalette(QPalette());
            }
        }
        if (!c.widget->isEnabled()) continue;
        const QString tip = state == ConfigFreshness::State::unreported ? QString::fromUtf8(kUnreportedTip)
                            : state == ConfigFreshness::State::stale    ? QString::fromUtf8(kStaleTip)
                                                                        : QString();
        // A fresh control gets an empty tip, so a tip set elsewhere on an enabled control in this
        // list is lost here.
        if (c.widget->toolTip() != tip) c.widget->setToolTip(tip);
    }
}
