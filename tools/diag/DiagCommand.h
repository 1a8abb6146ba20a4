#pragma once

#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace doruvura::diag {

// One command of doruvura-diag. `define` adds the command's options to the parser; `run` gets
// the parsed command line (settings already read from --root) and prints its result.
struct DiagCommand {
    QString name;
    QString synopsis;
    std::function<void(QCommandLineParser&)> define;
    std::function<int(const QCommandLineParser&)> run;
};

// Exit statuses of every command: the call succeeded (for emission-check: the vehicle passed),
// the service refused or failed; a usage error is 2 (usageError).
inline constexpr int kSucceeded = 0;
inline constexpr int kFailed = 1;

// Registers a command at static-initialisation time; use one static Registration per command.
struct Registration {
    explicit Registration(DiagCommand command);
};

// Prints one JSON object as the command's answer (compact, UTF-8, newline).
void printJson(const QJsonObject& object);
// Prints a text as it is (for the transport's raw answers), with a newline.
void printText(const QString& text);
// Prints an error for the operator on stderr; returns the exit status 2.
int usageError(const QString& message);

} // namespace doruvura::diag
