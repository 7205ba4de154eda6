#pragma once

#include <cstdlib>
#include <string>

#include <QStringList>

// The arguments of a terminal command read in order, the command's own name skipped: each
// argument, and the value that follows an option.
class CommandArguments {
public:
    explicit CommandArguments(const QStringList& arguments) : _arguments(arguments) {}

    // The next argument; false after the last.
    bool next(std::string& argument)
    {
        if (++_at >= _arguments.size()) return false;
        argument = _arguments[_at].toStdString();
        return true;
    }
    // The value after the option just read; false when the option was the last argument.
    bool value(std::string& out)
    {
        if (_at + 1 >= _arguments.size()) return false;
        out = _arguments[++_at].toStdString();
        return true;
    }
    // The value after the option just read, as a number; false when there is none or it is not one.
    bool number(double& out)
    {
        std::string text;
        return value(text) && to_number(text, out);
    }
    // A whole text that is a number ("2.5", "1e3"; not "", "2x").
    static bool to_number(const std::string& text, double& value)
    {
        char* end = nullptr;
        value = std::strtod(text.c_str(), &end);
        return !text.empty() && end && *end == '\0';
    }

private:
    const QStringList& _arguments;
    int _at = 0;
};
