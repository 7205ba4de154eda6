/*
 * Declares a warning box and a yes/no question, where true means Yes.
 */
#pragma once

#include <QString>

class QWidget;

// Modal message boxes.
class PopUp {
public:
    static void warning(QWidget* parent, const QString& title, const QString& message);
    static bool question_yes_no(QWidget* parent, const QString& title, const QString& message);
};
