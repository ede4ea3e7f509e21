// Capture of text double-clicked in other programs' windows (a low-level
// mouse hook on Windows). Screens ask here whether this machine has a way
// to do it before they offer the switch.
#pragma once

namespace dblclick_capture {

// True when a capture backend exists on this platform. Linux has none yet.
bool available();

}  // namespace dblclick_capture
