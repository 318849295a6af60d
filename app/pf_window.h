#pragma once
// The preferences window: the settings of the preferences store on two pages, "General" (user
// name, home world, cache size, boxes, text sizes and fonts) and "Content" (bookmarked worlds
// only, ratings, unrated worlds, the four rating limits, the content settings password). Edits
// stay in the window until OK writes them and saves; Cancel and the close box drop them. A new
// content password is the exception: it takes effect once it has been typed twice alike. While
// a content password is set, the Content page asks for it.
//
// One window at a time: opening it again brings the open one to the front.

#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/menu/menu.h"
#include "platform/window/window.h"

#include <cstdint>

constexpr int16_t kPfWindowID = 2800;      // 'WIND', 'STR#' 2800 (field labels), 2820 (boxes), 2840 (pop-ups)
constexpr int16_t kPfOKButtonID = 2800;    // 'CNTL'
constexpr int16_t kPfCancelButtonID = 2801;
constexpr int16_t kPfSetPasswordID = 2802;
constexpr int16_t kPfClearCacheID = 2803;
constexpr int16_t kPfRatingMenuID = 67;    // Menus 67 to 70: the four rating limits.
constexpr int16_t kPfFontMenuID = 71;
constexpr int16_t kPfSizeMenuID = 72;
constexpr uint32_t kPfCacheMinMB = 1;
constexpr uint32_t kPfCacheMaxMB = 4095;   // The limit is kept in bytes in 32 bits.

// Opens the window for the chat window (the active one when null). 0 when it opened (or could
// not be made), the memory error when its record could not be made.
OSErr PfOpen(WindowRef chatWindow);
// Closes it without saving anything.
void PfClose(WindowRef window);

namespace app {

// The open preferences window, or null.
WindowRef PfWindow();
// The page shown: 0 General, 1 Content.
int PfPage(WindowRef window);
// Chooses a page as a click on its row does (the content password asked for first when set).
void PfChoosePage(WindowRef window, int page);

// Value mapping of the pop-ups.
int16_t PfSizeItem(uint16_t size);  // (size - 10) / 2 + 1, within the size menu.
uint16_t PfItemSize(int16_t item);  // item * 2 + 8.
// The font menu's item showing a font number (the application font shows as Geneva), and the
// font number of an item (one that names no family, or above 65534, becomes 1).
int16_t PfFontItem(MenuRef fontMenu, uint16_t font);
uint16_t PfItemFont(MenuRef fontMenu, int16_t item);
// Megabytes typed into the cache field, within kPfCacheMinMB..kPfCacheMaxMB (digits beyond what
// a number holds count as the most).
uint32_t PfCacheMB(char const* digits);

}
