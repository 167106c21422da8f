#pragma once

namespace daystack {

// Starts the application and runs it until it quits; yields the process's exit status.
int run(int argc, char** argv);

}  // namespace daystack
