#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "virtualChipProcess.h"

namespace testsupport {

// A virtual chip on a pseudo-terminal that writes every command it receives to a log in a
// temporary folder; its pty is offered to the window's port list.
class LoggedChip {
public:
    // `args` go to the chip besides its log.
    explicit LoggedChip(std::vector<std::string> args = {})
        : _log(_dir.filePath("chip.log")), _chip(with_log(std::move(args), _log))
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
    // Types a line into the chip's own console (not logged: it does not come through the port).
    void send_stdin(const std::string& line) { _chip.send_stdin(line); }

private:
    static std::vector<std::string> with_log(std::vector<std::string> args, const QString& log)
    {
        args.insert(args.end(), {"--log", log.toStdString()});
        return args;
    }

    QTemporaryDir _dir;
    QString _log;
    VirtualChipProcess _chip;
};

}  // namespace testsupport
