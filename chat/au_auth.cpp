// The authentication dialog.

#include "chat/au_auth.h"

#include "chat/cw_connect.h"
#include "chat/cw_window.h"
#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/textedit/textedit.h"
#include "shell/dvf_framework.h"

#include <cstring>

namespace {

// Runs a modal dialog that collects a name and a password and hands both to CwSendAuthReq for the
// active chat window. Item text passes through a Pascal string into C buffers on the stack. The
// dialog must stay alive until both items are read, and the password buffers are overwritten once
// used.
constexpr DialogItemIndex kAuName = 3;
constexpr DialogItemIndex kAuPassword = 4;

// The item's text as a C string (at most 255 characters).
void auItemText(DialogRef dialog, DialogItemIndex item, char out[256])
{
    DialogItemType type = 0;
    Handle handle = nullptr;
    Rect box;
    GetDialogItem(dialog, item, &type, &handle, &box);
    Str255 text {};
    if (handle)
        GetDialogItemText(handle, text);
    // The length byte is at most 255, so text and terminator fit the 256 bytes of out. Without a
    // handle text stays zeroed and out becomes an empty string.
    std::memcpy(out, text + 1, text[0]);
    out[text[0]] = 0;
    // The Pascal copy is wiped too: a password leaves nothing behind on the stack.
    volatile uint8_t* wipe = text;
    for (size_t i = 0; i < sizeof text; ++i)
        wipe[i] = 0;
}

void auWipe(char* text, size_t size)
{
    // Writing through a volatile pointer keeps the optimiser from dropping stores to a buffer that
    // is not read again.
    volatile char* p = text;
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

}

OSErr AuOpen()
{
    DialogRef dialog = GetNewDialog(kAuDialogID, nullptr, reinterpret_cast<WindowRef>(-1));
    if (!dialog)
        return noErr;
    // The password shows as bullets and is never copied out.
    if (kAuPassword <= CountDITL(dialog) && dialog->items[kAuPassword - 1].te)
        platform::TESetMasked(dialog->items[kAuPassword - 1].te, true);
    (void)SetDialogDefaultItem(dialog, ok);
    (void)SetDialogCancelItem(dialog, cancel);
    SelectDialogItemText(dialog, kAuName, 0, 32767);
    MsPlaceWindow(GetDialogWindow(dialog), Point { 0, 0 }, MsOpenPlace::Centred);
    ShowWindow(GetDialogWindow(dialog));
    DialogItemIndex hit = 0;
    while (hit != ok && hit != cancel) {
        // Tested before each ModalDialog call, so a quit takes the cancel path: nothing is sent
        // and the dialog is still disposed.
        if (platform::QuitSignalled()) {
            hit = cancel;
            break;
        }
        ModalDialog(nullptr, &hit);
    }
    OSErr result = noErr;
    if (hit == ok) {
        char name[256];
        char password[256];
        auItemText(dialog, kAuName, name);
        auItemText(dialog, kAuPassword, password);
        result = CwSendAuthReq(CwActive(), name, password);
        auWipe(password, sizeof password);
    }
    DisposeDialog(dialog);
    return result;
}
