// Benchmarks: a failure of the harness ends the run, since its figures would
// mean nothing.
#include <cstdio>
#include <cstdlib>

#include "tests/support/process.h"

namespace zoruda2_test {

void ReportFailure(const std::string &what) {
  fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  exit(1);
}

} // namespace zoruda2_test
