#include "console/run.h"

int main(int argc, char **argv) { return ZoRuda2Main(argc, argv); }
