/*
 * Lets the platform prepare argc and argv, then returns ZoRuda2Main's status.
 */
#include "console/run.h"
#include "platform/arguments.h"

int main(int argc, char **argv) {
  ArgumentsInit(&argc, &argv);
  return ZoRuda2Main(argc, argv);
}
