/*
 * Enters through chunkmend_main_literal; defining main, it needs its own executable.
 */
#include "cli/program.h"

int main(int argc, char **argv) { return chunkmend::chunkmend_main_literal(argc, argv); }
