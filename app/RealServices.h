// The services main.cpp hands the window: Qt's message boxes and folder dialog, the system
// beep, the wall clock and the program file's own path.
#pragma once

#include "Services.h"

class QWidget;

namespace kvd::app {

// Dialogs are parented to the window once it exists (setParentWindow).
Services realServices();
void setParentWindow(const Services& services, QWidget* window);

}  // namespace kvd::app
