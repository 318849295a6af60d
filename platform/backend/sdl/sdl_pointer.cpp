// The program's cursor as an SDL pointer.

#include "platform/backend/sdl/sdl_pointer.h"

namespace platform {

// Repacks the shape's 16-bit rows as byte pairs for SDL, which needs no byte-order test because
// shifts pick the halves.
SDL_Cursor* MakeSdlPointer(Cursor const& shape)
{
    Uint8 data[32];
    Uint8 mask[32];
    for (int row = 0; row < 16; ++row) {
        // High byte first: 0x8001 gives 0x80, 0x01.
        data[2 * row] = Uint8(shape.data[row] >> 8);
        data[2 * row + 1] = Uint8(shape.data[row]);
        mask[2 * row] = Uint8(shape.mask[row] >> 8);
        mask[2 * row + 1] = Uint8(shape.mask[row]);
    }
    // SDL refuses a hot spot outside the image, so 16 becomes 15.
    int const hotX = shape.hotSpot.h < 0 ? 0 : (shape.hotSpot.h > 15 ? 15 : shape.hotSpot.h);
    int const hotY = shape.hotSpot.v < 0 ? 0 : (shape.hotSpot.v > 15 ? 15 : shape.hotSpot.v);
    return SDL_CreateCursor(data, mask, 16, 16, hotX, hotY);
}

}
