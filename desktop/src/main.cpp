/*
 * Enters the program through lumora::lib::run, ignoring any command-line arguments.
 */
#include "lib/run.h"

int main() { lumora::lib::run(); }
