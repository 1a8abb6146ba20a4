#pragma once

#include <QString>

namespace doruvura {

// What the command line gives the console.
struct ConsoleOptions {
    int firstTickMs = 100000; // delay of the first clock tick, which runs the reload
    bool headless = false;    // no visible window; every memo line also on stdout
    QString scenarioPath;     // --simulate: camera simulator scenario instead of the vendor libraries
};

} // namespace doruvura
