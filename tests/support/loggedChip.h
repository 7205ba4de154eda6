#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "virtualChipProcess.h"

namespace testsupport {

// A virtual chip on a pseudo-terminal that writes every command it receives to a log in a
// temporary folder; its pty is offered to the window's port list.
class LoggedChip {
public:
    LoggedChip() : _log(_dir.filePath("chip.log")), _chip({"--log", _log.toStdString()})
    {
        if (started()) qputenv("SENVIK_EXTRA_PORTS", pty().toUtf8());
    }

    bool started() const { return _dir.isValid() && _chip.started(); }
    QString pty() const { return QString::fromStdString(_chip.path()); }
    // The commands the chip has received so far, one per line.
    QStringList commands() const
    {
        QFile f(_log);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir _dir;
    QString _log;
    VirtualChipProcess _chip;
};

}  // namespace testsupport
