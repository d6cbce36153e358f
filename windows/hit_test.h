// Drag regions, hit testing, thick frame and follow-move.
//
// Host windows have no non-client area, so a page tells the system where it
// may be dragged or sized: either with a per-pixel mask of hit-test codes, or
// (without a mask) with four resize-border widths that are evaluated on every
// WM_NCHITTEST. A window may also carry follower windows along when it moves.
#pragma once
#include <windows.h>
#include <cstdint>

#include "host/bridge/engine.h"
#include "host/bridge/function_list.h"

// Resize-border widths: left, top, right, bottom (all 0 = no frame).
struct FrameWidths {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Any() const { return left || top || right || bottom; }
};

// ---- The mask and the computed frame test (no window needed) ----
// A mask is width × height bytes, rows top to bottom; each byte is 0 (no
// decision) or a hit-test code. Nothing is ever written or read outside it.

// Sets the bytes of [left, right) × [top, bottom), clipped, to v.
void MaskFillRect(uint8_t* mask, int width, int height, int left, int top, int right, int bottom, uint8_t v);
// Paints the frame codes: top rows, bottom rows, then the side columns.
void MaskPaintFrame(uint8_t* mask, int width, int height, FrameWidths frame);
// The mask byte at (px, py), or 0 outside the mask.
int MaskCode(const uint8_t* mask, int width, int height, int px, int py);
// The computed test of a width × height window: the code of the band that
// holds (px, py), or 0 when none does. Left and top bands are inclusive.
int FrameCode(FrameWidths frame, int px, int py, int width, int height);

// ---- Window procedure ----
class WebWindow;
// WM_NCHITTEST: the code for the cursor at lParam (screen coordinates).
LRESULT OnNcHitTest(WebWindow* window, WPARAM wParam, LPARAM lParam);
// WM_MOVE: moves every follower to the leader's new position plus its offset.
void MoveFollowers(WebWindow* window, LPARAM lParam);

// Script functions of this family.
extern const FunctionList HitTestFunctions;
