// Placeholders for main-window methods whose subsystem has not filled them in yet, so that
// the program links. Each subsystem deletes a placeholder here when it implements the
// method in its own Unit_main_<subsystem>.cpp.

#include "shell/Unit_main.h"
