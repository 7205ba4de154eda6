/*
 * Turns the command line into a sample count, a data folder and log settings. create() parses and
 * checks, leaving a message when it returns help or an error; set_user_log_level() comes after it
 * and applies the stored folder and level to the whole program. The parser outlives create()
 * because the log level is looked up in it later.
 */
#include "senvik/common/arguments.h"

#include <limits>

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>

#include "senvik/common/appInfo.h"
#include "senvik/common/dataDir.h"

namespace {

const QString description =
    QString::fromUtf8(AppInfo::title.data(), AppInfo::title.size()) +
    "\nObserves and tunes a microcontroller's capacitive touch sensors: reads the chip's console\n"
    "(serial port, TCP peer or a built-in simulator), plots up to 14 channels live, lists trigger\n"
    "events, mirrors and sends the chip's configuration, and can save every record in a CSV file.";

// What follows the options: the commands that need no display, and the environment the program reads.
const QString epilogue = QStringLiteral(
    "\nCommands for a terminal (no display needed; each lists its own options with --help):\n"
    "  profile show|commands|header|save|diff|apply FILE ...\n"
    "                      configuration profiles: keep the chip's tuned configuration in a\n"
    "                      file, compare it with a chip, apply it, write it as a C header\n"
    "  station PLAN.json (--port PORT | --host HOST:PORT) ...\n"
    "                      production test of a board against the limits of a plan\n"
    "  explore PLAN.json --port PORT [--results DIR]\n"
    "                      a settings experiment: the best SNR for the scan time\n"
    "  collect [--broker URL] [--db sqlite:PATH | postgresql://USER@HOST/DB] [--import DIR]\n"
    "                      every station's results into the line's database\n"
    "\nEnvironment:\n"
    "  SENVIK_EXTRA_PORTS  Device paths added to the serial port list, separated by ':'\n"
    "                      (pseudo-terminals such as the virtual chip's /dev/pts/N)\n");

// The help screen. It is built by hand: Qt's own help text needs an application object, and the
// command line is read before one exists.
std::string help_text(const QStringList& arguments)
{
    // Keeps only what follows the last slash, so "/usr/bin/senvik" is shown as "senvik".
    const QString program = arguments.isEmpty() ? QStringLiteral("senvik") : arguments.first().section('/', -1);
    QString text = QStringLiteral("Usage: %1 [options]\n%2\n\nOptions:\n").arg(program, description);
    // These rows are separate from the options defined in create(): an option added there shows up
    // in the help only when it gets a row here too.
    const QList<QPair<QString, QString>> rows{
        {"-h, --help", "Displays help on commandline options."},
        {"-i, --info", "Enable info messages (log at info level instead of debug)"},
        {"-d, --debug", "Enable debug messages (the default level)"},
        {"-v, --verbose", "Show log messages in console (they always are: accepted, changes nothing)"},
        {"-s, --samples <samples>", "Specify number of sample to show on plot [default: 800]"},
        {"--data-dir <folder>", QStringLiteral("Keep the log and exported files in <folder> [default: %1]")
                                    .arg(QString::fromUtf8(AppInfo::data_folder.data(),
                                                           AppInfo::data_folder.size()))},
        {"--user-data", QStringLiteral("Keep the log and exported files in the user's data folder (%1)")
                            .arg(QString::fromStdString(DataDir::user_default()))},
    };
    // The negative width pads the names on the right to 24 characters, which lines up the help
    // column; the longest name has to stay within that.
    for (const auto& [names, help] : rows) text += QStringLiteral("  %1  %2\n").arg(names, -24).arg(help);
    return (text + epilogue).toStdString();
}

}  // namespace

Arguments::Arguments() = default;
// Defined here rather than in the header because the header only declares QCommandLineParser, and
// deleting it through the unique_ptr needs the full type.
Arguments::~Arguments() = default;

Arguments::Outcome Arguments::create(const QStringList& arguments)
{
    _parser = std::make_unique<QCommandLineParser>();
    QCommandLineParser& p = *_parser;
    p.setApplicationDescription(description);
    p.addOption({{"h", "help"}, "Displays help on commandline options."});
    p.addOption({{"i", "info"}, "Enable info messages"});
    p.addOption({{"d", "debug"}, "Enable debug messages"});
    p.addOption({{"v", "verbose"}, "Show log messages in console"});
    // The default makes value() return "800" when the option is absent, so the check below runs
    // either way; only isSet() tells a given count from the default.
    p.addOption({{"s", "samples"}, "Specify number of sample to show on plot", "samples",
                 QString::number(AppInfo::default_samples)});
    p.addOption({"data-dir", "Keep the log and exported files in <folder>", "folder"});
    p.addOption({"user-data", "Keep the log and exported files in the user's data folder"});

    // parse() reports a failure to the caller, whereas process() would print and end the program
    // itself, and would need an application object.
    if (!p.parse(arguments)) {
        _message = p.errorText().toStdString() + "\n\n" + help_text(arguments);
        return Outcome::error;
    }
    // Tested after parsing, so an unknown option is reported even next to --help, but before the
    // remaining checks, so help wins over a stray argument or a bad sample count.
    if (p.isSet("help")) {
        _message = help_text(arguments);
        return Outcome::help;
    }
    if (!p.positionalArguments().isEmpty()) {
        _message = "Unexpected argument: " + p.positionalArguments().first().toStdString() + "\n\n" + help_text(arguments);
        return Outcome::error;
    }

    const QString text = p.value("samples");
    // The pattern turns away signs, which toLongLong() would accept. Parsing into 64 bits then
    // lets the range be tested before narrowing: 3000000000 is read correctly and refused for
    // exceeding an int, while a number too long even for 64 bits clears ok. 0 is accepted.
    static const QRegularExpression digits("^[0-9]+$");
    bool ok = digits.match(text).hasMatch();
    const qlonglong value = ok ? text.toLongLong(&ok) : 0;
    if (!ok || value > std::numeric_limits<int>::max()) {
        _message = "Invalid value for -s/--samples: \"" + text.toStdString() +
                   "\" (a whole number from 0 up is expected)";
        return Outcome::error;
    }
    _samples = static_cast<int>(value);
    _samples_given = p.isSet("samples");

    if (p.isSet("data-dir") && p.isSet("user-data")) {
        _message = "--data-dir and --user-data cannot be used together";
        return Outcome::error;
    }
    if (p.isSet("data-dir")) {
        const QString folder = p.value("data-dir");
        // Has to be refused here, because DataDir::set() takes an empty path as a request for the
        // default folder.
        if (folder.isEmpty()) {
            _message = "Invalid value for --data-dir: a folder name is expected";
            return Outcome::error;
        }
        // Normalises the separators and resolves dots, so "logs//a/../b/" becomes "logs/b". With
        // neither folder option, _data_dir keeps its initial value.
        _data_dir = QDir::cleanPath(QDir::fromNativeSeparators(folder)).toStdString();
    } else if (p.isSet("user-data")) {
        _data_dir = DataDir::user_default();
    }
    // The default is true at present, so --verbose makes a difference only if that constant
    // becomes false.
    _console = AppInfo::default_console_log || p.isSet("verbose");
    return Outcome::ok;
}

// Info is tested first and therefore wins when both -i and -d are given. Before create() there is
// no parser, and the logger's default level is returned.
Loggerlevel Arguments::get_user_log_level() const
{
    Loggerlevel level = Logger::log_default_level;
    if (!_parser) return level;
    if (_parser->isSet("info"))
        level = Loggerlevel::info;
    else if (_parser->isSet("debug"))
        level = Loggerlevel::debug;
    return level;
}

void Arguments::set_user_log_level()
{
    // Without a parsed command line, neither the data folder nor the log settings are touched.
    if (!_parser) {
        Logger::w("Arguments", "Parser was not created !");
        return;
    }
    _parse_log_level();
}

void Arguments::_parse_log_level()
{
    // The log file goes into the data folder, so the folder is settled first.
    DataDir::set(_data_dir);
    // The temporary exists only for what its constructor does; no Logger object is kept.
    Logger(get_user_log_level(), _console);
}
