/*
 * Passes the arguments to klEditorMain and returns its exit code.
 */
#include "app/kleditorrun.h"

int main(int argc, char** argv) { return klEditorMain(argc, argv); }
