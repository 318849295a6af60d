// The service object's table as plugins built against it see it: every operation in its slot,
// through the C++ class and through the C table alike.

#include "plugins/pl_brm.h"

#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>

// Gives the slot of an operation in the C table, looked up by its row in kRows. It has C linkage
// so that code built as C can define it, and the row numbers must mean the same on both sides.
extern "C" size_t PlAbiCSlot(int row);

namespace {

// The slot a virtual member function occupies in the common C++ ABI: its pointer holds one more
// than the byte offset in the table.
template<typename F>
size_t Slot(F f)
{
    // Such a pointer is two words, the function part and an adjustment to this. A compiler with
    // another layout stops here at build time instead of giving wrong slots.
    static_assert(sizeof(F) == 2 * sizeof(ptrdiff_t));
    ptrdiff_t raw;
    // Copies the first word, the function part. memcpy is used because a member function pointer
    // cannot be cast to an integer.
    std::memcpy(&raw, &f, sizeof raw);
    return size_t(raw - 1) / sizeof(void*);
}

struct RowRec {
    char const* name;
    size_t slot;
};

// Writes the operation once and makes both the name and the slot from it, so a failure message
// cannot name a different operation from the one measured. Taking the address this way needs a
// name that is not overloaded.
#define ROW(cls, op) { #op, Slot(&cls::op) }
// The order is the contract: a row's index plus 2 is its expected slot. brelm_api's own operations
// continue where drovana_api's end, so DVF_NewWindow at row 61 must be in slot 63. A new operation
// belongs at the end; one put in the middle moves all later slots, and a plugin built earlier
// would call the wrong function.
RowRec const kRows[] = {
    ROW(drovana_api, DVF_NewHandleClear),
    ROW(drovana_api, DVF_DisposeHandle),
    ROW(drovana_api, DVF_TickCount),
    ROW(drovana_api, DVF_Random),
    ROW(drovana_api, DVF_BitTst),
    ROW(drovana_api, DVF_BitSet),
    ROW(drovana_api, DVF_BitClr),
    ROW(drovana_api, DVF_GetPrefsFolder),
    ROW(drovana_api, DVF_LockOffScreen),
    ROW(drovana_api, DVF_UnlockOffScreen),
    ROW(drovana_api, DVF_ErRegister),
    ROW(drovana_api, DVF_LocalToGlobalRect),
    ROW(drovana_api, DVF_UpdateOffScreen),
    ROW(drovana_api, DVF_GetDominantDev),
    ROW(drovana_api, DVF_DisplayError),
    ROW(drovana_api, DVF_Frame3d),
    ROW(drovana_api, DVF_ResizeHandle),
    ROW(drovana_api, DVF_DisplayOffscreen),
    ROW(drovana_api, DVF_DisplayPixmap),
    ROW(drovana_api, DVF_CreatePixMap),
    ROW(drovana_api, DVF_DisposePixMap),
    ROW(drovana_api, DVF_CreateGWorld),
    ROW(drovana_api, DVF_DisposeGWorld),
    ROW(drovana_api, DVF_GetGWorld),
    ROW(drovana_api, DVF_SetGWorld),
    ROW(drovana_api, DVF_DrawString),
    ROW(drovana_api, DVF_MoveTo),
    ROW(drovana_api, DVF_LineTo),
    ROW(drovana_api, DVF_RGBForeColor),
    ROW(drovana_api, DVF_RGBBackColor),
    ROW(drovana_api, DVF_FrameRect),
    ROW(drovana_api, DVF_FillRect),
    ROW(drovana_api, DVF_FrameOval),
    ROW(drovana_api, DVF_FillOval),
    ROW(drovana_api, DVF_isKeyDown),
    ROW(drovana_api, DVF_StringWidth),
    ROW(drovana_api, DVF_GetFNum),
    ROW(drovana_api, DVF_TextFont),
    ROW(drovana_api, DVF_TextSize),
    ROW(drovana_api, DVF_GetFontInfo),
    ROW(drovana_api, DVF_PenSize),
    ROW(drovana_api, DVF_StillDown),
    ROW(drovana_api, DVF_GetPortBitMapForCopyBits),
    ROW(drovana_api, DVF_CopyBits),
    ROW(drovana_api, DVF_CopyDeepMask),
    ROW(drovana_api, DVF_NewPtrClear),
    ROW(drovana_api, DVF_DisposePtr),
    ROW(drovana_api, DVF_MemError),
    ROW(drovana_api, DVF_GetGWorldPixMap),
    ROW(drovana_api, DVF_GetPixRowBytes),
    ROW(drovana_api, DVF_DeCompressImage),
    ROW(drovana_api, DVF_CompressImage),
    ROW(drovana_api, DVF_GetPtrSize),
    ROW(drovana_api, DVF_RectRgn),
    ROW(drovana_api, DVF_GetPortBounds),
    ROW(drovana_api, DVF_SetWRefCon),
    ROW(drovana_api, DVF_GetWRefCon),
    ROW(drovana_api, DVF_DragWindow),
    ROW(drovana_api, DVF_GetWindowBounds),
    ROW(drovana_api, DVF_TrackGoAway),
    ROW(drovana_api, DVF_NewButton),
    ROW(brelm_api, DVF_NewWindow),
    ROW(brelm_api, DVF_CloseWindow),
    ROW(brelm_api, DVBR_Say),
    ROW(brelm_api, DVBR_Whisper),
    ROW(brelm_api, DVBR_LogStr),
    ROW(brelm_api, DVBR_LogErrStr),
    ROW(brelm_api, DVBR_LocalMsg),
    ROW(brelm_api, DVBR_StatusMsg),
    ROW(brelm_api, DVBR_IsRegistered),
    ROW(brelm_api, DVBR_GetRegHash),
    ROW(brelm_api, DVBR_MyID),
    ROW(brelm_api, DVBR_GetUserName),
    ROW(brelm_api, DVBR_GetRoomUserCount),
    ROW(brelm_api, DVBR_GetUserPos),
    ROW(brelm_api, DVBR_GetIdxRoomUser),
    ROW(brelm_api, DVBR_HitSpot),
    ROW(brelm_api, DVBR_SetSpotState),
    ROW(brelm_api, DVBR_GetSpotState),
    ROW(brelm_api, DVBR_GetSpotTitle),
    ROW(brelm_api, DVBR_GetSpotCount),
    ROW(brelm_api, DVBR_GetIdxSpot),
    ROW(brelm_api, DVBR_GetSpotDest),
    ROW(brelm_api, DVBR_InSpot),
    ROW(brelm_api, DVBR_IsLocked),
    ROW(brelm_api, DVBR_LockSpot),
    ROW(brelm_api, DVBR_SetProp),
    ROW(brelm_api, DVBR_HaveProp),
    ROW(brelm_api, DVBR_GetTopPropID),
    ROW(brelm_api, DVBR_PutProp),
    ROW(brelm_api, DVBR_ClearProps),
    ROW(brelm_api, DVBR_DropProp),
    ROW(brelm_api, DVBR_DonProp),
    ROW(brelm_api, DVBR_DoffProp),
    ROW(brelm_api, DVBR_FaceColor),
    ROW(brelm_api, DVBR_Face),
    ROW(brelm_api, DVBR_NumProps),
    ROW(brelm_api, DVBR_RemoveProp),
    ROW(brelm_api, DVBR_GotoRoom),
    ROW(brelm_api, DVBR_OpenConnection),
    ROW(brelm_api, DVBR_SetPos),
    ROW(brelm_api, DVBR_GetMouseRmPos),
    ROW(brelm_api, DVBR_PlaySound),
    ROW(brelm_api, DVBR_FetchSound),
    ROW(brelm_api, DVBR_RoomMsg),
    ROW(brelm_api, DVBR_GetRoomName),
    ROW(brelm_api, DVBR_GetSiteName),
    ROW(brelm_api, DVBR_SendData),
    ROW(brelm_api, DVBR_DirtyRect),
    ROW(brelm_api, DVBR_GetSpotRect),
    ROW(brelm_api, DVBR_FetchData),
    ROW(brelm_api, DVBR_PlaySoundData),
    ROW(brelm_api, DVBR_StopSounds),
    ROW(brelm_api, DVBR_SendPost),
    ROW(brelm_api, DVBR_RenderImage),
    ROW(brelm_api, DVBR_GetMyRank),
    ROW(brelm_api, DVBR_GetMyGroup),
    ROW(brelm_api, DVBR_RebuildAvatar),
    ROW(brelm_api, DVBR_DirtyUserRgn),
    ROW(brelm_api, DVBR_PrepP2P),
    ROW(brelm_api, DVBR_OpenPeerChannel),
    ROW(brelm_api, DVBR_SendPeerData),
    ROW(brelm_api, DVBR_RequestStatSpace),
};
#undef ROW

}

TEST(PlAbi, EveryOperationKeepsItsSlot)
{
    // Catches a row lost from the end of the list, which the loop alone would miss because the
    // remaining rows would still match. It has to be changed together with the list.
    ASSERT_EQ(std::size(kRows), 123u);
    for (size_t row = 0; row < std::size(kRows); ++row) {
        SCOPED_TRACE(kRows[row].name);
        // The destructor's two entries come first.
        EXPECT_EQ(kRows[row].slot, row + 2);
        // The class and the C table are checked against the same number separately, so a failure
        // tells which of the two has moved. Row 0 is slot 2 and the last, row 122, is slot 124.
        // EXPECT lets the loop go on, and the rows that fail show where a shift begins.
        EXPECT_EQ(PlAbiCSlot(int(row)), row + 2);
    }
    // Row -1 is a special request for the table's first entry and does not follow the row + 2
    // rule, which would give 1.
    EXPECT_EQ(PlAbiCSlot(-1), 0u); // The C table starts with the destructor's entries too.
}
