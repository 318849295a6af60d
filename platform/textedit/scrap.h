#pragma once
// The scrap's picture flavour (the scrap calls are in textedit.h).

#include "platform/mac_types.h"

// The scrap's picture: the bytes of a picture file (PNG, JPEG or GIF). Asking its size asks the
// desktop too: a PNG another program has on the clipboard becomes the picture then (with the text
// that program offers beside it, the rest of the scrap dropped); asking its data gives what the
// size call found.
constexpr OSType kScrapPictureFlavor = FourCC("PNGf");
