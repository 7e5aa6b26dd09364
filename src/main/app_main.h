#pragma once

namespace kx::app {

// The program entry: the shared start-up steps, then one headless mode or the GUI road.
// Returns the process exit code.
int app_main();

}  // namespace kx::app
