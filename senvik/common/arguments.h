#pragma once

#include <memory>
#include <string>

#include <QStringList>

#include "senvik/common/logger.h"
#include "senvik/core/constants.h"

class QCommandLineParser;

// Command line: -i/--info, -d/--debug, -v/--verbose, -s/--samples, --data-dir, --user-data and help.
class Arguments {
public:
    enum class Outcome { ok, help, error };

    Arguments();
    ~Arguments();

    // Defines the options and parses `arguments` (program name first). On help or error,
    // message() holds the text to print and the program ends before the log is configured.
    Outcome create(const QStringList& arguments);
    const std::string& message() const { return _message; }

    // Sets the data folder, resolves the log level and console flag and configures the log.
    void set_user_log_level();
    int get_user_samples() const { return _samples; }
    // Whether -s/--samples was on the command line (it wins over the remembered count).
    bool samples_given() const { return _samples_given; }
    bool get_user_console_log() const { return _console; }
    // The folder for the log and the exported files: "data" unless --data-dir or --user-data.
    const std::string& get_user_data_dir() const { return _data_dir; }
    // The level that set_user_log_level() configures.
    Loggerlevel get_user_log_level() const;

private:
    void _parse_log_level();

    std::unique_ptr<QCommandLineParser> _parser;
    std::string _message;
    int _samples = 800;
    bool _samples_given = false;
    bool _console = true;
    std::string _data_dir{Constants::app_export_path};
};
