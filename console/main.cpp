#include "console/run_loop.h"

int main(int argc, char **argv) { return ZoRuda2Main(argc, argv); }
