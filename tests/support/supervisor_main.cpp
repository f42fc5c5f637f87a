// The main of test programs that start probe supervisors. A supervisor is a
// copy of the running program, as in the application, so the process is
// offered to the supervisor entry before GoogleTest sees it.

#include "node_checks/supervisor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    if (node_checks::supervisor_entry(args))
        return 0;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
