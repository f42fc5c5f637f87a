// The smallest program that can be a probe supervisor: the supervisor entry
// and nothing else. The application's own executable is measured against it.

#include "node_checks/supervisor.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    return node_checks::supervisor_entry(args) ? 0 : 2;
}
