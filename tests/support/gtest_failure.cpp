// Tests: a failure of the harness is a failure of the running test.
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace zoruda2_test {

void ReportFailure(const std::string &what) { ADD_FAILURE() << what; }

} // namespace zoruda2_test
