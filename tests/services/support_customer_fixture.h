// The store-and-session fixture with a customer service and the outbox
// entries it queued.
#pragma once

#include "services/customer_service.h"
#include "tests/services/support_store_session.h"

#include <string>
#include <vector>

namespace testsupport {

class CustomerServiceTest : public StoreSessionTest {
protected:
    void open_store() { StoreSessionTest::open_store(QStringLiteral("customers")); }
    std::vector<local_store::OutboxEntry> queued(const std::string& domain) {
        return local_store::outbox_list_domain(domain);
    }
    static Json payload_of(const local_store::OutboxEntry& e) {
        return Json::parse(e.at("payload_json").get<std::string>());
    }

    customer_service::CustomerService svc_;
};

}  // namespace testsupport
