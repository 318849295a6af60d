// Saving the chat window's world as a bookmark.

#include "chat/cw_window.h"

#include "platform/mac_errors.h"
#include "shell/ma_bookmarks.h"

#include <cstring>

OSErr CwSaveFavorite(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return noErr;
    char url[sizeof (*record)->worldURL];
    char name[sizeof (*record)->siteName];
    memcpy(url, (*record)->worldURL, sizeof url);
    url[sizeof url - 1] = '\0';
    memcpy(name, (*record)->siteName, sizeof name);
    name[sizeof name - 1] = '\0';

    OSErr err = noErr;
    if (!maBookmarks)
        err = fnfErr;     // The bookmarks are not available in this run.
    else if (!url[0])
        err = paramErr;   // No world to save.
    else if (err = maBookmarks->Add(name[0] ? name : url, url); err == noErr)
        err = maBookmarks->Save();
    if (err != noErr)
        CwLogError(window, "saving favorite", err);
    return noErr;
}
