// The chat window's side of the prop list and the prop offer.

#include "chat/cw_proplist.h"

#include "chat/cw_props.h"
#include "props/pl_list.h"
#include "platform/textedit/textedit.h"
#include "props/pm_store.h"

#include <vector>

namespace {

// Hands out the held prop's own image and mask handles, not copies of the pixels. On false, out is
// left untouched.
bool cwPlPicture(PmPropID const& id, props::PlPictureRec* out)
{
    chat::DecodedPropRec const* held = chat::HeldProp(id);
    if (!held)
        return false;
    out->header = held->header;
    out->image = held->image;
    out->mask = held->mask;
    return true;
}

// A successful store also refreshes the chat window's open prop list, so this can call back into
// the list that asked.
OSErr cwPlStore(WindowRef window, PmPropID const& id)
{
    CwInfoHdl record = chat::RecordOf(window);
    return record ? chat::StorePropInChest(record, id) : OSErr(paramErr);
}

WindowRef cwPlListOf(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    return record ? (*record)->propListWindow : nullptr;
}

// 'GPrp': read as 'Plst' is, then offered.
OSErr cwHandleGPrp(CwInfoHdl record, chat::PayloadReader& in)
{
    in.Skip(4); // The user who offers.
    uint16_t const count = in.U16();
    in.Skip(2);
    // Comes before the vector is sized, since count is the sender's and can reach 65535. Two
    // references need 120 bytes here.
    in.Need(count, kCwPropRefSize);
    if (count == 0)
        return noErr; // An offer of nothing: no window.
    std::vector<PmPropID> ids(count);
    for (PmPropID& id : ids) {
        for (uint32_t& w : id.creator)
            w = in.U32();
        id.created = in.U32();
        // Each reference is 60 bytes and the id took 20, so skipping 40 lands on the next creator.
        in.Skip(kCwPropRefSize - 20); // Version and file name: an offer fetches nothing.
    }
    (void)props::PaOpen((*record)->window, (*record)->propListWindow, count, ids.data()); // Null: nothing shows.
    return noErr;
}

}

void chat::InstallPropListCalls()
{
    props::PlOwnerCallsRec calls {};
    calls.toggle = CwPrp_ToggleProp;
    calls.naked = CwPrp_Naked;
    calls.closed = CwPrp_ListClose;
    calls.picture = cwPlPicture;
    calls.store = cwPlStore;
    calls.listOf = cwPlListOf;
    props::PlSetChatCalls(calls);
}

WindowRef chat::OpenPropList(CwInfoHdl record)
{
    if (WindowRef open = (*record)->propListWindow) {
        SelectWindow(open);
        return open;
    }
    // A failed open stores null, so the next call tries again.
    WindowRef list = props::PlOpen((*record)->window, false);
    (*record)->propListWindow = list;
    return list;
}

std::span<chat::HandlerRec const> chat::PropListHandlers()
{
    // Static because the returned span points into the table after the return.
    static constexpr HandlerRec kTable[] = { { PrCode("GPrp"), cwHandleGPrp } };
    return kTable;
}

void chat::ClosePropWindows(CwInfoHdl record)
{
    if (WindowRef list = (*record)->propListWindow)
        props::PlClose(list); // Tells us first (CwPrp_ListClose), which clears propListWindow.
    (*record)->propListWindow = nullptr;
    // Runs even with no list open, as offers are separate windows.
    props::PaCloseAll((*record)->window);
}

OSErr CwPaste(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    ScrapRef scrap = nullptr;
    int32_t size = 0;
    // An empty text flavor counts as no text, and size is compared only once both calls succeed.
    bool const text = GetCurrentScrap(&scrap) == noErr && GetScrapFlavorSize(scrap, FourCC("TEXT"), &size) == noErr
        && size > 0;
    if (text && (*record)->entry) {
        // TEPaste inserts from TextEdit's private scrap, so the clipboard must be copied there
        // first or older text would go in.
        if (OSErr err = TEFromScrap(); err != noErr)
            return err;
        TEPaste((*record)->entry);
        return noErr;
    }
    // Also reached with text on the clipboard when the window has no entry field.
    if (WindowRef list = (*record)->propListWindow)
        props::PlPaste(list);
    return noErr;
}

// noErr does not mean something was undone: it is also the answer with no list open.
OSErr CwUndo(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    if (WindowRef list = (*record)->propListWindow)
        props::PlUndo(list);
    return noErr;
}
