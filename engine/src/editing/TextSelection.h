// Selecting ordinary text (not inside a text control): the point under the
// pointer, what a selection covers box by box, its text, and word and
// paragraph selection. The selection itself is kept in the document's
// editing data; positions are offsets into the text boxes show.
#pragma once

#include "editing/FormControls.h"
#include "layout/LayoutTree.h"

#include <string>
#include <vector>

namespace wke {

// The nearest selectable text position to a point in view coordinates;
// false when the page shows no selectable text.
bool textPointAt(LayoutTree& tree, float x, float y, TextPoint& out);

// The part [start, end) of each text box the selection covers, in order.
struct SelectedRun {
    const LayoutBox* box;
    size_t start, end;
};
std::vector<SelectedRun> selectedRuns(Document* d, LayoutTree& tree);
// The selected text, with a line break between blocks.
std::wstring selectedText(Document* d, LayoutTree& tree);
bool hasTextSelection(Document* d);
// Returns whether there was something to clear.
bool clearTextSelection(Document* d);
// The word (or run of spaces) around a point, and the whole block of text
// around it.
void selectWordAt(Document* d, LayoutTree& tree, const TextPoint& at);
void selectBlockAt(Document* d, LayoutTree& tree, const TextPoint& at);

}  // namespace wke
