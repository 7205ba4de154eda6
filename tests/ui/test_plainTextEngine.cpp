/*
 * Checks the text engine registered for PlainTextEngine::format() against Qwt's own, font by font:
 * first the four margins, then the size of a whole label, both compared exactly.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QApplication>
#include <qwt_text.h>

#include "senvik/ui/plainTextEngine.h"

namespace {

QApplication& app()
{
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "test_plainTextEngine";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

QFont font_of(int points, bool bold)
{
    QFont f;
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

}  // namespace

// The remembered margins must be those of the font asked for, also when fonts alternate, and a
// label in this format must measure as Qwt's own plain text does.
TEST(PlainTextEngine, MeasuresAsQwtsPlainTextForEveryFont)
{
    // Fonts can't be measured before the application object exists.
    app();
    const QwtPlainTextEngine reference;
    const QwtTextEngine* engine = QwtText::textEngine(PlainTextEngine::format());
    ASSERT_NE(engine, nullptr);
    const QFont fonts[] = {font_of(8, false), font_of(8, true), font_of(14, false), font_of(30, true)};
    // From the second round on, each font returns after three others, so margins kept from the
    // wrong font would show.
    for (int round = 0; round < 3; ++round) {
        for (const QFont& f : fonts) {
            SCOPED_TRACE(f.toString().toStdString());
            double l1, r1, t1, b1, l2, r2, t2, b2;
            reference.textMargins(f, QStringLiteral("-12.5"), l1, r1, t1, b1);
            // The text differs from the reference's on purpose: margins may depend on the font
            // alone.
            engine->textMargins(f, QStringLiteral("1000"), l2, r2, t2, b2);
            EXPECT_EQ(l1, l2);
            EXPECT_EQ(r1, r2);
            EXPECT_EQ(t1, t2);
            EXPECT_EQ(b1, b2);

            QwtText ours(QStringLiteral("123456.5"), PlainTextEngine::format());
            QwtText theirs(QStringLiteral("123456.5"), QwtText::PlainText);
            // MinimumLayout takes the margins off the size, so they count in this comparison too.
            for (QwtText* t : {&ours, &theirs}) t->setLayoutAttribute(QwtText::MinimumLayout);
            EXPECT_EQ(ours.textSize(f), theirs.textSize(f));
        }
    }
}
