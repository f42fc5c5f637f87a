// The main of the programs labelled real_cores. Like the application, such a
// program is its own probe supervisor, so the process is offered to the
// supervisor entry before GoogleTest sees it. When every test it ran was
// skipped (no real cores), it ends with 77, which CTest reports as skipped
// rather than passed.

#include "node_checks/supervisor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int SKIPPED = 77;

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    if (node_checks::supervisor_entry(args))
        return 0;
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (status == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
        return SKIPPED;
    return status;
}
