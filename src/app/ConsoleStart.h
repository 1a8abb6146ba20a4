#pragma once

namespace doruvura {

// Process start of the console: command line, program folder, single instance, main window,
// message loop. Returns the exit status.
int runConsole(int argc, char* argv[]);

} // namespace doruvura
