#pragma once

#include <string_view>

namespace zov::docktile {

// Whether the bytes begin as a BMP file does ("BM").
bool hasBmpSignature(std::string_view bytes);

// Whether a BMP file's headers hold what the image loader takes as given and allocates before it
// reads on: an information header of one of the sizes that the format's versions define, a
// palette that ends before the pixels, and pixels that start within the file. Files of a few
// bytes made it ask for up to 4 GiB each way.
bool hasSoundBmpHeaders(std::string_view bytes);

} // namespace zov::docktile
