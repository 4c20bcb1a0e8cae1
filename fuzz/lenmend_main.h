// lenmend's main, renamed by -Dmain=lenmend_main when its source is built
// into a fuzz target.
#ifndef FUZZ_LENMEND_MAIN_H
#define FUZZ_LENMEND_MAIN_H

int lenmend_main(int argc, char **argv);

#endif
