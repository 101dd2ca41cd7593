#pragma once

namespace orva {

// The program: parses the switches, loads the settings and performs the
// encrypt action, a service-control action or the run. Returns the exit status.
int Main(int argc, char** argv);

}  // namespace orva
