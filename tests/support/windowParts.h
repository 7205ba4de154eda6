#pragma once

// The window's parts found as a user of the object tree would: widgets and features by object
// name or type, as the window's tests and scripts reach them without the window's members.

#include <QComboBox>
#include <QObject>
#include <QString>
#include <QTableWidget>

#include "senvik/core/constants.h"

template <class Part>
Part* part(const QObject& w, const char* name = nullptr)
{
    return name ? w.findChild<Part*>(QString::fromLatin1(name)) : w.findChild<Part*>();
}

// Rows of a table filled so far, from the top.
inline int filled_rows(const QTableWidget* t)
{
    int n = 0;
    while (n < t->rowCount() && t->item(n, 0)) ++n;
    return n;
}

// The source the window's source selector names.
inline SourceType source_of(const QObject& w)
{
    return source_from_index(part<QComboBox>(w, "comboBox_source")->currentIndex()).value_or(SourceType::serial);
}
