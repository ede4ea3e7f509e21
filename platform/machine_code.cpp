#include "platform/machine_code.h"

namespace machine_code {

QString hash_machine_id(std::string_view machine_id) { return QString::fromStdString(hashed_id(machine_id)); }

QString current() {
    try {
        return hash_machine_id(system_machine_id());
    } catch (...) {
        // No home and no system id: the requests then go without one.
        return {};
    }
}

}  // namespace machine_code
