/*
 * Answers Qwt's margin queries from a short list of fonts and asks the base engine only for a font
 * not in it; format() supplies the text format that leads Qwt here.
 */
#include "senvik/ui/plainTextEngine.h"

QwtText::TextFormat PlainTextEngine::format()
{
    static const auto registered = [] {
        const auto f = static_cast<QwtText::TextFormat>(QwtText::OtherFormat + 1);
        QwtText::setTextEngine(f, new PlainTextEngine);  // Qwt takes ownership
        return f;
    }();
    return registered;
}

void PlainTextEngine::textMargins(const QFont& font, const QString& text, double& left, double& right,
                                  double& top, double& bottom) const
{
    for (const Margins& m : margins_) {
        if (m.font == font) {
            left = m.left;
            right = m.right;
            top = m.top;
            bottom = m.bottom;
            return;
        }
    }
    QwtPlainTextEngine::textMargins(font, text, left, right, top, bottom);
    // With 16 fonts remembered, the 17th empties the list first, which keeps it bounded.
    if (margins_.size() >= max_fonts) margins_.clear();
    margins_.push_back({font, left, right, top, bottom});
}
