#pragma once

#include <vector>

#include <QFont>

#include "senvik/ui/qwtCompat.h"  // before the other Qwt headers
#include <qwt_text.h>
#include <qwt_text_engine.h>

// Qwt's plain-text engine with its margins remembered per font. Qwt asks for the margins of every
// tick label each time the axes are laid out (every pass on a scrolling plot), and its own cache
// builds the font's description string on each lookup; the margins depend on the font alone.
// It is registered as a text format of its own: texts made with `format()` use it, all others keep
// Qwt's engine (replacing that one would leave existing texts pointing at a deleted engine).
class PlainTextEngine : public QwtPlainTextEngine {
public:
    // The text format of this engine; registers the engine with Qwt on first use.
    static QwtText::TextFormat format();

    void textMargins(const QFont& font, const QString& text, double& left, double& right, double& top,
                     double& bottom) const override;

private:
    struct Margins {
        QFont font;
        double left, right, top, bottom;
    };
    static constexpr std::size_t max_fonts = 16;
    mutable std::vector<Margins> margins_;
};
