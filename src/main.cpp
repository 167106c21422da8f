/*
 * Hands the command line to daystack::run and exits with its result.
 */
#include "app/run.h"

int main(int argc, char** argv) { return daystack::run(argc, argv); }
