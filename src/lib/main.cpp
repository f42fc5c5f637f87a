#include "lib/run.h"
#include "node_checks/supervisor.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    // A probe supervisor is a copy of this program started by a node check;
    // it must never build the application.
    if (node_checks::supervisor_entry(args))
        return 0;
    args.erase(args.begin());
    return app::run(args);
}
