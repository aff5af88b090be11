// Fixed-point scales of the stroke drawing, in one place. Coordinates are 24.8 fixed point from
// the moment a point reaches the drawing operations; the start, end and side distances are kept
// at AGG's medium resolution (1/16 pixel).
#pragma once

#include <agg_line_aa_basics.h>

namespace zz::ink {

inline constexpr int kSubpixelShift = agg::line_subpixel_shift;  // 8
inline constexpr int kSubpixelScale = agg::line_subpixel_scale;  // 256
inline constexpr int kSubpixelMask = agg::line_subpixel_mask;    // 255
inline constexpr int kPixelCentre = kSubpixelScale / 2;          // 128
inline constexpr int kMrShift = agg::line_mr_subpixel_shift;     // 4
inline constexpr int kMrScale = agg::line_mr_subpixel_scale;     // 16

// Longest segment body drawn in one piece (1024 pixels); longer ones are halved.
inline constexpr int kMaxPieceLength = agg::line_max_length;  // 262144

inline constexpr double kSmootherWidth = 1.0;  // pixels
inline constexpr double kMinInkWidth = 1.0;    // narrower widths are drawn as this
// Wider widths are drawn as this: spans are cut at 32 and 132 covers anyway, and it keeps every
// product of the span loops far inside their integer types.
inline constexpr double kMaxInkWidth = 256.0;

// Covers of one body span: the centre pixel, 15 forward and 16 backward along the minor axis.
inline constexpr int kBodySpanForward = 15;
inline constexpr int kBodySpanBackward = 16;
inline constexpr int kBodySpanCovers = kBodySpanForward + 1 + kBodySpanBackward;  // 32
// Covers of one join or cap span, counted from its left end; pixels beyond are not painted.
inline constexpr int kDiscSpanCovers = 132;
// Radius in pixels of the widest disc: (total half-width of kMaxInkWidth + 255) / 256.
inline constexpr int kMaxDiscRadius = 129;

// Points farther than this from the origin (pixels) are never converted to subpixels as they
// stand: segments are clipped to the surface first, discs there are off the surface anyway.
inline constexpr double kSafeCoordinate = 1 << 20;

}  // namespace zz::ink
