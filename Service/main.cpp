/*
 * Program entry: passes the arguments to orva::Main and returns its exit code.
 */
#include "Service/Entry.h"

int main(int argc, char** argv) { return orva::Main(argc, argv); }
