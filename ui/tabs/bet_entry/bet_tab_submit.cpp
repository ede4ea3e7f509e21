// The bet-entry screen's submission: the submit gate and the orders it sends.
#include "ui/tabs/bet_entry/bet_tab.h"

// Submission is built with the submission work: until then no order is sent.

void BetTab::do_submit() {
    if (_bet_content_parsing || _bet_submit_in_progress) return;
    if (_submit_started_for_tests) _submit_started_for_tests();
}
