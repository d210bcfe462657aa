/*
 * Passes the command line to Execute and returns its result.
 */
#include "commands/execute.hpp"

int main(int argc, char** argv) { return tesselctl::commands::Execute(argc, argv); }
