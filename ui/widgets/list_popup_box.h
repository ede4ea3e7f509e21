// What a combo box of a long list needs, whatever it looks like: a list
// under the box instead of a menu (a menu is made as wide as the widest of
// all its entries, each one measured when it opens), rows of one height
// (no entry measured for the list's size) and a width that never follows
// its entries. Each box keeps its own style sheet; this only adds to it.
#pragma once

class QComboBox;

namespace list_popup_box {

// Call it after the box's own style sheet is set. `min_chars`: the width
// the box takes, in characters of its font.
void apply(QComboBox* box, int min_chars);

}  // namespace list_popup_box
