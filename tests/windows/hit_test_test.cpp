// The hit-test mask and the computed thick-frame test.
#include <gtest/gtest.h>

#include <vector>

#include "windows/hit_test.h"

namespace {

// Coordinates count from the top-left pixel, so the last column or row of a 100-pixel side is 99.
struct PointCase {
    int x, y, code;  // code 0: no decision (the default procedure answers)
};

TEST(FrameCode, BandsOfAFourPixelFrameOnA100x100Window) {
    // The points come in pairs on either side of each boundary: column 4 is still border and 5 is
    // not, column 96 is border and 95 is not. (4, 4) and (96, 4) lie in two bands at once and so
    // give a corner code instead of a side.
    const FrameWidths frame{4, 4, 4, 4};
    // Left and top bands are inclusive (columns/rows 0..4), right and bottom
    // bands exactly 4 pixels (96..99).
    const PointCase cases[] = {
        {0, 0, HTTOPLEFT}, {99, 0, HTTOPRIGHT}, {0, 99, HTBOTTOMLEFT}, {99, 99, HTBOTTOMRIGHT},
        {4, 50, HTLEFT},   {96, 50, HTRIGHT},   {50, 4, HTTOP},        {50, 96, HTBOTTOM},
        {50, 50, 0},       {5, 50, 0},          {95, 50, 0},           {50, 5, 0},
        {50, 95, 0},       {4, 4, HTTOPLEFT},   {96, 4, HTTOPRIGHT},
    };
    for (const PointCase& c : cases)
        EXPECT_EQ(FrameCode(frame, c.x, c.y, 100, 100), c.code) << c.x << "," << c.y;
}

TEST(FrameCode, ZeroLeftAndTopWidthsStillMakeRowAndColumnZeroABorder) {
    // Only the bottom width is set. An inclusive band of width 0 still covers index 0, so the
    // outermost row and column answer as border, while the bottom band starts at 100 - 5 = 95.
    const FrameWidths frame{0, 0, 0, 5};
    EXPECT_EQ(FrameCode(frame, 0, 0, 100, 100), HTTOPLEFT);
    EXPECT_EQ(FrameCode(frame, 50, 0, 100, 100), HTTOP);
    EXPECT_EQ(FrameCode(frame, 0, 50, 100, 100), HTLEFT);
    EXPECT_EQ(FrameCode(frame, 50, 95, 100, 100), HTBOTTOM);
    EXPECT_EQ(FrameCode(frame, 50, 50, 100, 100), 0);
}

TEST(MaskPaintFrame, BandsAreExactlyTheGivenWidths) {
    std::vector<uint8_t> mask(100 * 100, 0);
    // Unlike FrameCode, painting leaves index 4 out of a 4-pixel left or top band: columns 0 to 3
    // are painted and column 4 stays 0. The right and bottom bands start at 96 in both.
    MaskPaintFrame(mask.data(), 100, 100, FrameWidths{4, 4, 4, 4});
    const PointCase cases[] = {
        {4, 50, 0},
        {3, 50, HTLEFT},
        {96, 50, HTRIGHT},
        {95, 50, 0},
        {50, 3, HTTOP},
        {50, 4, 0},
        {50, 96, HTBOTTOM},
        {50, 95, 0},
        {0, 0, HTTOPLEFT},
        {99, 0, HTTOPRIGHT},
        {0, 99, HTBOTTOMLEFT},
        {99, 99, HTBOTTOMRIGHT},
        {3, 3, HTTOPLEFT},
        {96, 96, HTBOTTOMRIGHT},
    };
    for (const PointCase& c : cases)
        EXPECT_EQ(MaskCode(mask.data(), 100, 100, c.x, c.y), c.code) << c.x << "," << c.y;
}

TEST(MaskPaintFrame, OverlappingBandsFollowThePaintingOrder) {
    // Bands wider than the window: bottom rows win over top rows, the right
    // column over the left one; nothing is written outside the mask.
    std::vector<uint8_t> mask(10 * 10 + 8, 0xEE);
    // With 6-pixel bands on 10 pixels, left covers columns 0 to 5 and right 4 to 9, so (5, 0) lies
    // in both and shows which was painted last. The other three corners each lie in one horizontal
    // and one vertical band. The 8 extra bytes keep 0xEE unless a write runs past the 100 mask
    // bytes.
    MaskPaintFrame(mask.data(), 10, 10, FrameWidths{6, 6, 6, 6});
    EXPECT_EQ(MaskCode(mask.data(), 10, 10, 0, 0), HTTOPLEFT);
    EXPECT_EQ(MaskCode(mask.data(), 10, 10, 5, 0), HTTOPRIGHT);  // right column wins
    EXPECT_EQ(MaskCode(mask.data(), 10, 10, 0, 9), HTBOTTOMLEFT);
    EXPECT_EQ(MaskCode(mask.data(), 10, 10, 9, 9), HTBOTTOMRIGHT);
    for (size_t i = 100; i < mask.size(); ++i)
        EXPECT_EQ(mask[i], 0xEE);
}

TEST(MaskFillRect, ClipsToTheMaskAndIgnoresEmptyRectangles) {
    // The right and bottom edges are exclusive. (-5, -5, 3, 3) leaves columns and rows 0 to 2, 9
    // bytes, and (8, 8, 50, 50) leaves 8 and 9, 4 bytes. Zero width, a right edge left of the left
    // edge, and rectangles wholly outside paint nothing.
    struct Case {
        int l, t, r, b;
        int painted;  // bytes set afterwards
    } cases[] = {
        {-5, -5, 3, 3, 9}, {8, 8, 50, 50, 4},   {0, 0, 10, 10, 100}, {5, 5, 5, 9, 0},
        {6, 2, 3, 9, 0},   {20, 20, 30, 30, 0}, {-9, 0, -1, 10, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a clean mask, so the count belongs to one rectangle; the 16 bytes behind
        // it must stay 0.
        std::vector<uint8_t> mask(100 + 16, 0);
        MaskFillRect(mask.data(), 10, 10, c.l, c.t, c.r, c.b, HTCAPTION);
        int painted = 0;
        for (int i = 0; i < 100; ++i)
            painted += mask[i] == HTCAPTION;
        EXPECT_EQ(painted, c.painted) << c.l << "," << c.t << "," << c.r << "," << c.b;
        for (size_t i = 100; i < mask.size(); ++i)
            EXPECT_EQ(mask[i], 0);
    }
}

TEST(MaskFillRect, LaterRectanglesOverrideEarlierOnes) {
    std::vector<uint8_t> mask(100 * 100, 0);
    MaskFillRect(mask.data(), 100, 100, 0, 0, 100, 30, HTCAPTION);
    // Code 0 is written like any other code, so it cuts a hole back to no decision. The hole ends
    // before row 25 and the caption before row 30, which is why row 29 is caption again and row 30
    // is not.
    MaskFillRect(mask.data(), 100, 100, 80, 5, 95, 25, 0);  // a close button
    EXPECT_EQ(MaskCode(mask.data(), 100, 100, 10, 10), HTCAPTION);
    EXPECT_EQ(MaskCode(mask.data(), 100, 100, 85, 10), 0);
    EXPECT_EQ(MaskCode(mask.data(), 100, 100, 85, 29), HTCAPTION);
    EXPECT_EQ(MaskCode(mask.data(), 100, 100, 85, 30), 0);
}

TEST(MaskCode, OutsideTheMaskIsNoDecision) {
    std::vector<uint8_t> mask(4, HTCAPTION);
    // Each coordinate has to be checked by itself: on a 2x2 mask (2, 0) or (0, 2) can still give
    // an index within the 4 bytes and read a caption code from the wrong pixel.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {100000, 100000}})
        EXPECT_EQ(MaskCode(mask.data(), 2, 2, x, y), 0);
    EXPECT_EQ(MaskCode(mask.data(), 2, 2, 1, 1), HTCAPTION);
    // A null mask is a valid argument and gives no decision even for a point inside the given
    // size.
    EXPECT_EQ(MaskCode(nullptr, 2, 2, 1, 1), 0);
}

}  // namespace
