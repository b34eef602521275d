// The window's application started only where there is a display. Without one Qt ends the
// program by abort (status 134) with advice to reinstall; this says instead what is missing.
#pragma once

#include <memory>

#include "toolkit/Application.h"

namespace kvd::app {

constexpr int kNoDisplay = 2;  // exit status

// Constructs the application. When no display can be reached it prints why on standard error,
// and that kvdcopy works without one, and ends the program with kNoDisplay.
std::unique_ptr<toolkit::Application> applicationOnDisplay(int& argc, char** argv);

}  // namespace kvd::app
