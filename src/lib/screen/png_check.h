#pragma once

#include <string>
#include <string_view>

// The largest screen a screenshot may show, each way: 8K and room beside it. A PNG that
// claims more is refused before its pixels are inflated.
inline constexpr unsigned MAX_SCREEN_SIDE = 16384;

// Why `bytes` is not one whole PNG file ("" when it is): every chunk read and its CRC
// checked, the image data inflated row by row to its last row, and the file ended by its
// IEND chunk. A picture cut off half-way, with a broken chunk or an image data stream
// that ends early fails here. Memory: one row at a time.
std::string png_problem(std::string_view bytes);
