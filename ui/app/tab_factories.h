// The factories the main window builds its tabs and corner dialogs with.
#pragma once

#include "ui/screen_api/main_tabs.h"

#include <optional>

namespace main_tabs {

// The program's own: real tabs where they exist, placeholders elsewhere.
Factories default_factories();
// What the next window is built with (tests); a missing entry takes the default.
void set_factories_for_tests(std::optional<Factories> factories);
Factories current_factories();

}  // namespace main_tabs
