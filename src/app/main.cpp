/*
 * Passes the command line on and returns runConsole's result as exit code.
 */
#include "app/ConsoleStart.h"

int main(int argc, char* argv[])
{
    return doruvura::runConsole(argc, argv);
}
