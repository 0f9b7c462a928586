/*
 * On POSIX the arguments are left as the caller's bytes.
 */
#include "platform/arguments.h"

void ArgumentsInit(int *, char ***) {}
