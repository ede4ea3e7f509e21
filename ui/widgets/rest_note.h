// The grey line under a list that shows only the first rows of a reply:
// "另有 N 项未显示", hidden when nothing was left out.
#pragma once

#include <cstddef>

class QLabel;

namespace rest_note {

// A hidden plain-text label in the look of the odds pop-ups' count line.
QLabel* make();
// Shows "另有 N 项未显示" on `note`, or hides it for 0.
void show_rest(QLabel* note, std::size_t rest);

}  // namespace rest_note
