/*
 * Carries the program from its command line to its exit status. The constructor ends in one of
 * three states: a terminal command has already run, the arguments ended the start (help or error,
 * `_args` null), or a QApplication is ready. run() returns the stored status in the first two and
 * shows the window in the third. close() ends the event loop and the log, and is reached from both
 * run() and the destructor.
 */
#include "senvik/app.h"

#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <fmt/format.h>

#include "senvik/app/terminalCommand.h"
#include "senvik/common/architecture.h"
#include "senvik/core/constants.h"
#include "senvik/processors/processorStages.h"
#include "senvik/ui/mainWindow.h"

Senvik::Senvik(int& argc, char** argv)
{
    {
        QStringList arguments;
        for (int k = 0; k < argc; ++k) arguments << QString::fromLocal8Bit(argv[k]);
        // Decided before the log and QApplication exist, so a terminal command starts without
        // either.
        if (TerminalCommand::is_terminal_command(arguments)) {
            _terminal = true;
            _exit_status = TerminalCommand::run(argc, argv);
            return;
        }
    }
    _args = _init_logger(argc, argv, _exit_status);
    if (!_args) return;
    _app = std::make_unique<QApplication>(argc, argv);
    // The program's resources hold the icon; a build without them keeps Qt's default.
    QIcon icon;
    for (int size : {48, 256}) {
        const QString file = QStringLiteral(":/icons/senvik-%1.png").arg(size);
        if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QString::fromUtf8(Constants::app_id.data(), Constants::app_id.size()));
}

Senvik::~Senvik() { close(); }

std::unique_ptr<Arguments> Senvik::_init_logger(int argc, char** argv, int& exit_status)
{
    QStringList arguments;
    for (int k = 0; k < argc; ++k) arguments << QString::fromLocal8Bit(argv[k]);
    auto args = std::make_unique<Arguments>();
    switch (args->create(arguments)) {
    case Arguments::Outcome::help:
        std::fprintf(stdout, "%s", args->message().c_str());
        exit_status = 0;
        return nullptr;
    case Arguments::Outcome::error:
        std::fprintf(stderr, "%s\n", args->message().c_str());
        exit_status = 1;
        return nullptr;
    case Arguments::Outcome::ok:
        break;
    }
    // Reached only for valid arguments; help and errors are printed directly, with no log.
    args->set_user_log_level();
    return args;
}

void Senvik::_fail()
{
    Logger::e("Senvik", fmt::format("Senvik requires the Qt runtime {}.{} or later to run, found {}",
                                    MinimalRuntime::major, MinimalRuntime::minor,
                                    Architecture::get_runtime_version()));
}

int Senvik::run()
{
    if (_terminal || !_args) return _exit_status;
    if (!Architecture::is_runtime_version(MinimalRuntime::major, MinimalRuntime::minor)) {
        _fail();
        close();
        return 1;
    }
    Logger::i("Senvik", "Starting Senvik");
    ProcessorStages::install();
    {
        std::error_code ec;
        // If the absolute path cannot be made, the folder is logged as given. Otherwise the text
        // is tidied: "/a/./b/../c" becomes "/a/c".
        const std::filesystem::path folder = std::filesystem::absolute(_args->get_user_data_dir(), ec);
        Logger::i("Senvik", "Data folder: " + (ec ? _args->get_user_data_dir() : folder.lexically_normal().string()));
    }
    {
        // The inner scope destroys the window while `_app` still lives, since Qt widgets must not
        // outlast the QApplication. It also puts the window's end before the log is closed.
        MainWindow window(_args->get_user_samples());
        window.setWindowTitle(QString::fromStdString(fmt::format("{} - {}", Constants::app_title, Constants::app_version)));
        window.restore_settings(_args->samples_given());
        window.show();
        _app->exec();
        Logger::i("Senvik", "Finishing Senvik\n");
        window.close();
    }
    close();
    return 0;
}

void Senvik::close()
{
    // run() closes and the destructor calls again, so `_closed` turns the second call into a
    // no-op. Without `_args` the normal start never completed and there is nothing to end.
    if (_closed || !_args) return;
    _closed = true;
    if (_app) _app->quit();
    Logger::close();
}
