#include "platform/dblclick_capture.h"

namespace dblclick_capture {

// No backend is built for any platform yet (the Windows hook comes with the
// entry aids), so the switch stays off everywhere.
bool available() { return false; }

}  // namespace dblclick_capture
