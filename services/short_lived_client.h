// A client without a token for one call (login, public configuration,
// sign-up, recovery, password reset), closed after the call whatever it did.
#pragma once

#include "services/api_client.h"

#include <QString>
#include <utility>

namespace short_lived_client {

template <class F>
auto with_client(const QString& base, F&& fn) {
    ApiClient client(base);
    struct Closer {
        ApiClient& c;
        ~Closer() {
            try {
                c.close();
            } catch (...) {
            }
        }
    } closer{client};
    return std::forward<F>(fn)(client);
}

}  // namespace short_lived_client
