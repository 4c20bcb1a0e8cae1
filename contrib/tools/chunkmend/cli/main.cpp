/*
 * Passes the arguments through unchanged; chunkmend_main's return value becomes the exit status.
 */
#include "cli/program.h"

int main(int argc, char **argv) { return chunkmend::chunkmend_main(argc, argv); }
