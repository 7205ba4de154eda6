/*
 * Wraps two QMessageBox calls that block until the user answers; any answer to the question but
 * Yes returns false.
 */
#include "senvik/ui/popUp.h"

#include <QMessageBox>

void PopUp::warning(QWidget* parent, const QString& title, const QString& message)
{
    QMessageBox::warning(parent, title, message, QMessageBox::Ok);
}

bool PopUp::question_yes_no(QWidget* parent, const QString& title, const QString& message)
{
    return QMessageBox::question(parent, title, message, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
