// The community login dialog (see cm_login.h).

#include "app/cm_login.h"

#include "app/headless_script.h"
#include "chat/cw_connect.h"
#include "chat/cw_window.h"
#include "chat/pw_prompt.h"
#include "net/dv_community.h"
#include "net/nw_transport.h"
#include "platform/control/control.h"
#include "platform/dialog/dialog.h"
#include "platform/memory/memory.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "shell/cm_colors.h"
#include "shell/dvf_errors.h"
#include "shell/dvf_framework.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

constexpr int16_t kCmLoginButtonID = 2950;
constexpr int16_t kCmGuestButtonID = 2951;
constexpr int16_t kCmJoinButtonID = 2952;
constexpr int16_t kCmSubmitButtonID = 2953;
constexpr int16_t kCmRememberBoxID = 2954;
constexpr int16_t kCmForgotButtonID = 2955;
constexpr int16_t kCmBackButtonID = 2956;

// The controls' references: what a press does.
enum CmAction : int32_t { kCmLogin = 0, kCmRemember = 1, kCmGuest = 2, kCmJoin = 3, kCmForgot = 4, kCmSubmit = 5, kCmBack = 6 };

// Fields 0 and 1 are the login page's name and password; 2 to 5 are the join page's name,
// password, password again and e-mail.
constexpr int kCmFieldCount = 6;
constexpr int16_t kCmNoField = -1; // Stored as 65535.
// In top, left, bottom, right order. Each row lies kCmFieldStep lower, so row 3 has its top at 74
// + 3 x 51 = 227.
constexpr Rect kCmFirstField { 74, 57, 90, 348 };
constexpr int16_t kCmFieldStep = 51;
constexpr int16_t kCmNameMax = 32;
constexpr int16_t kCmPasswordMax = 32;
constexpr int16_t kCmEmailMax = 255;
constexpr Rect kCmPanel { 20, 20, 226, 385 };
constexpr int16_t kCmSeparatorV = 295;
constexpr int16_t kCmStatusTop = 4;
constexpr uint8_t kCmKeyReturn = 13;
constexpr uint8_t kCmKeyEnter = 3;
constexpr uint8_t kCmKeyEscape = 27;
constexpr uint8_t kCmKeyTab = 9;
// A quarter of a second at 60 ticks a second; handed to the modal loop as its idle wait.
constexpr UInt32 kCmIdleWaitTicks = 15;

// The dialog's whole state, in a handle held by the window's reference. Handlers and buttons steer
// the modal loop through done and guest: done alone means logged in, both together mean the user
// left without a login. The community client is borrowed from MaGetCommunity, and cmFree does not
// dispose of it.
struct CmInfoRec {
    WindowRef window;
    ControlRef loginButton;
    ControlRef guestButton;
    ControlRef joinButton;
    ControlRef submitButton;
    ControlRef rememberBox;
    ControlRef forgotButton;
    ControlRef backButton;
    int16_t activeField;
    chat::TextFieldRec fields[kCmFieldCount];
    uint8_t running;
    uint8_t done;
    uint8_t guest;
    uint8_t activation;
    uint8_t page; // 0 login, 1 join.
    char status[256];
    char prompt[256];
    dvCommunity* community;
};
using CmInfoHdl = CmInfoRec**;

WindowRef g_cmWindow = nullptr;

// The script's community-login under way: its answer, noted by whoever sees the client's status
// change first (the dialog clears the change, so a login sent before the dialog opened is
// answered there too).
struct CmScriptRec {
    bool pending { false };
    int outcome { 0 }; // 1 accepted, -1 refused (error says why), 0 not yet.
    std::string error;
};
// One slot: a new script login overwrites the one before it, along with its outcome.
CmScriptRec g_cmScript;

// The first answer wins. It clears pending, so a later status change, or one from a login the user
// typed with no script waiting, leaves the outcome alone.
void cmScriptAnswer(bool loggedIn, std::string const& error)
{
    if (!g_cmScript.pending)
        return;
    g_cmScript.pending = false;
    g_cmScript.outcome = loggedIn ? 1 : -1;
    g_cmScript.error = error;
}

CmInfoHdl cmRecord(WindowRef window)
{
    return reinterpret_cast<CmInfoHdl>(chat::RecordOfWindow(window, g_cmWindow));
}

void cmSetStatus(CmInfoHdl record, std::string const& text)
{
    // Text beyond 255 bytes is cut. An empty status also serves as the sign of success for
    // cmSendJoin, cmPress and the script's start.
    std::snprintf((*record)->status, sizeof (*record)->status, "%s", text.c_str());
}

void cmInvalidate(WindowRef window)
{
    Rect bounds;
    GetWindowPortBounds(window, &bounds);
    InvalWindowRect(window, &bounds);
}

// The user's view of a failed open: the client's text and the system's, without numbers.
std::string cmFailure(dv_exception const& e)
{
    char description[kErrorDescSize];
    description[0] = 0;
    // Positive codes are errno values, worded by strerror; zero and negative ones go to
    // GetErrorDesc. The buffer is emptied beforehand so that it is a valid string whatever is
    // written to it.
    if (e.code > 0)
        std::snprintf(description, sizeof description, "%s", std::strerror(int(e.code)));
    else
        GetErrorDesc(description, uint32_t(e.code));
    return std::string(e.message) + ": " + description;
}

}

void cmSetTextColors(bool active)
{
    cwSetTextColors(active);
}

// text at (h, v), v the top of its line, centred in width from h when centred: black, then white
// a pixel lower, in "or" mode.
void cmDrawString(int16_t h, int16_t v, int16_t width, bool centred, char const* text)
{
    // Draws at most 255 bytes; the same n is measured for centring, so a cut text is still
    // centred.
    auto n = int16_t(std::min<size_t>(std::strlen(text), 255));
    FontInfo fi;
    GetFontInfo(&fi);
    // From h = 20 in a width of 365, a text 165 wide starts at 20 + 100 = 120. Without centring
    // the width is not used, and callers pass 0.
    if (centred)
        h = int16_t(h + (width - TextWidth(text, 0, n)) / 2);
    int16_t baseline = int16_t(v + fi.ascent);
    TextMode(srcOr);
    RGBColor const black { 0, 0, 0 };
    RGBColor const white { 0xFFFF, 0xFFFF, 0xFFFF };
    RGBForeColor(&black);
    MoveTo(h, baseline);
    DrawText(text, 0, n);
    RGBForeColor(&white);
    MoveTo(h, int16_t(baseline + 1));
    DrawText(text, 0, n);
    RGBForeColor(&black);
}

namespace {

bool cmFieldOnPage(CmInfoRec const& r, int field)
{
    return r.page == 0 ? field < 2 : field >= 2;
}

void cmDrawLoginPage(WindowRef window)
{
    (void)window;
    // The panel: a dark outline and a light one inside it.
    Rect panel = kCmPanel;
    RGBForeColor(&CMFrameDarkClr);
    FrameRoundRect(&panel, 16, 16);
    // One pixel in on each side takes two off the corner's diameter, hence 16 and then 14: the two
    // outlines stay parallel round the corners.
    InsetRect(&panel, 1, 1);
    RGBForeColor(&CMFrameLightClr);
    FrameRoundRect(&panel, 14, 14);
    RGBForeColor(&CMFrameDarkClr);
    // The separator is an etched line, dark at 295 and light just below it at 296.
    MoveTo(kCmPanel.left, kCmSeparatorV);
    LineTo(kCmPanel.right, kCmSeparatorV);
    RGBForeColor(&CMFrameLightClr);
    MoveTo(kCmPanel.left, int16_t(kCmSeparatorV + 1));
    LineTo(kCmPanel.right, int16_t(kCmSeparatorV + 1));
    int16_t const width = int16_t(kCmPanel.right - kCmPanel.left);
    TextSize(12);
    cmDrawString(kCmPanel.left, 32, width, true, "Brelm community login:");
    TextSize(9);
    cmDrawString(73, 168, 0, false, "(Not recommended if shared computer)");
    TextSize(12);
    cmDrawString(kCmPanel.left, 234, width, true, "Don't have a login?  Join us. It's free!");
    cmDrawString(kCmPanel.left, 312, width, true, "Just looking? Be our guest!");
}

void cmDrawJoinPage()
{
    int16_t const width = int16_t(kCmPanel.right - kCmPanel.left);
    TextSize(12);
    cmDrawString(kCmPanel.left, 32, width, true, "Create Brelm community login:");
    TextSize(9);
    static constexpr struct {
        int16_t v;
        char const* text;
    } kLines[] = {
        { 266, "Your e-mail address is used for administrative purposes" },
        { 278, "and in case you forget your login.  It is never shared with" },
        { 290, "third parties." },
        { 307, "By submitting you affirm that you are at least 13 years of" },
        { 319, "age." },
    };
    for (auto const& line : kLines)
        cmDrawString(kCmPanel.left, line.v, width, true, line.text);
}

}

void cmDrawWindow(WindowRef window)
{
    CmInfoHdl record = cmRecord(window);
    if (!record)
        return;
    platform::PortSaver saver;
    chat::EraseWindowGrey(window);
    TextFont(applFont);
    if ((*record)->page == 0)
        cmDrawLoginPage(window);
    else
        cmDrawJoinPage();
    // The field labels, 10 points, above each field of the page.
    TextSize(10);
    // Taken at 10 points and used for the labels and the status line alike, so the size has to be
    // set before this.
    FontInfo fi;
    GetFontInfo(&fi);
    for (int i = 0; i < kCmFieldCount; ++i) {
        CmInfoRec const& r = **record;
        if (!cmFieldOnPage(r, i))
            continue;
        chat::TextFieldRec const& f = r.fields[i];
        Str255 label;
        // String list entries count from 1: field 0 has label 1, field 5 label 6.
        GetIndString(label, kCmLoginWindowID, int16_t(i + 1));
        std::string const text(reinterpret_cast<char const*>(label + 1), label[0]);
        // Leaves 4 pixels between the label's line and its field. With ascent 10, descent 2 and
        // leading 1, a field at 74 has its label's top at 57.
        int16_t const top = int16_t(f.frame.top - 4 - fi.descent - fi.leading - fi.ascent);
        if (f.flags & chat::kFieldEditable) {
            cmDrawString(f.frame.left, top, 0, false, text.c_str());
        } else {
            MoveTo(f.frame.left, int16_t(top + fi.ascent));
            DrawText(text.data(), 0, int16_t(text.size()));
        }
        chat::DrawTextField(&f, i == r.activeField);
    }
    // Drawn over either page, centred in the window's width in the strip above the heading.
    if ((*record)->status[0]) {
        RGBColor const red { 0xDDDD, 0, 0 };
        char const* text = (*record)->status;
        auto n = int16_t(std::strlen(text));
        Rect bounds;
        GetWindowPortBounds(window, &bounds);
        TextMode(srcOr);
        RGBForeColor(&red);
        MoveTo(int16_t((bounds.right - bounds.left - TextWidth(text, 0, n)) / 2), int16_t(kCmStatusTop + fi.ascent));
        DrawText(text, 0, n);
        RGBColor const black { 0, 0, 0 };
        RGBForeColor(&black);
    }
    RGBBackColor(&CMVBackClr);
    DrawControls(window);
    // The check box has no title of its own (its box would be erased over the text): its label is
    // drawn over the control's area.
    if ((*record)->page == 0) {
        TextSize(10);
        cmDrawString(73, 154, 0, false, "Remember login");
    }
}

namespace {

void cmActivateField(CmInfoHdl record, int16_t field)
{
    // field must be 0 to 5, as it is not checked here. The field active before is switched off
    // first, unless there was none yet, so two carets never show together.
    CmInfoRec& r = **record;
    if (r.activeField >= 0 && r.activeField < kCmFieldCount)
        chat::ActivateTextField(&r.fields[r.activeField], false);
    r.activeField = field;
    chat::ActivateTextField(&r.fields[field], true);
}

void cmShowPage(CmInfoHdl record, uint8_t page)
{
    // Switches the buttons, the page number and the active field together; drawing, clicks and Tab
    // all go by the page, so it must not be set alone. Nothing typed is cleared, and it is still
    // there when the user comes back.
    CmInfoRec& r = **record;
    ControlRef const loginControls[] = { r.loginButton, r.guestButton, r.joinButton, r.rememberBox, r.forgotButton };
    for (ControlRef c : loginControls)
        page == 0 ? ShowControl(c) : HideControl(c);
    for (ControlRef c : { r.submitButton, r.backButton })
        page == 1 ? ShowControl(c) : HideControl(c);
    r.page = page;
    cmActivateField(record, page == 0 ? 0 : 2);
    cmInvalidate(r.window);
}

std::string cmFieldText(CmInfoRec const& r, int field, size_t max)
{
    // One byte more than the longest field, the e-mail. A limit of 32 passes 33, leaving room for
    // the terminator.
    char buffer[kCmEmailMax + 1];
    chat::GetTextFieldText(&r.fields[field], buffer, std::min(sizeof buffer, max + 1));
    return buffer;
}

void cmTakeUserName(std::string const& name)
{
    // Fills the user name only when there is none yet; a name already set stays.
    if (maPrefs && !maPrefs->settings.userName[0])
        std::snprintf(maPrefs->settings.userName, sizeof maPrefs->settings.userName, "%s", name.c_str());
}

}

void cmSendLogin(CmInfoHdl record)
{
    // Stores the login as the check box says, then hands it to the client. Returning without a
    // status only means it was sent: the answer comes later as a status change, which cmEvNull
    // picks up.
    CmInfoRec& r = **record;
    std::string const name = cmFieldText(r, 0, kCmNameMax);
    std::string const password = cmFieldText(r, 1, kCmPasswordMax);
    bool const remember = GetControlValue(r.rememberBox) != 0;
    if (maPrefs) {
        maPrefs->setRememberLogin(remember);
        // With the box off, the stored name and password are not touched here; emptying them is
        // the work of cmRememberChanged.
        if (remember) {
            maPrefs->setLoginName(name.c_str());
            maPrefs->setLoginPassword(password.c_str());
        }
    }
    // Before the save, so that one write carries the user name as well.
    cmTakeUserName(name);
    if (maPrefs)
        (void)maPrefs->Save(); // Ignored: the login goes on; the file says its own failure.
    if (!r.community) {
        cmSetStatus(record, "Failed to open community connection");
        return;
    }
    // Drops a change left over from an earlier attempt, which cmEvNull would otherwise take for
    // the answer to this one.
    r.community->clearStatusChanged();
    try {
        (void)r.community->login(name.c_str(), password.c_str()); // Ignored: always 0; failures throw.
    } catch (dv_exception const& e) {
        cmSetStatus(record, cmFailure(e));
    }
}

void cmSendJoin(CmInfoHdl record)
{
    CmInfoRec& r = **record;
    std::string const name = cmFieldText(r, 2, kCmNameMax);
    std::string const password = cmFieldText(r, 3, kCmPasswordMax);
    std::string const again = cmFieldText(r, 4, kCmPasswordMax);
    std::string const email = cmFieldText(r, 5, kCmEmailMax);
    // The first failed check gives the message, so two different passwords are reported before a
    // missing name. The last branch empties the status, and that is what lets the join go on
    // below.
    if (password != again)
        cmSetStatus(record, kCmPasswordsDiffer);
    else if (name.empty())
        cmSetStatus(record, kCmNameRequired);
    else if (password.empty())
        cmSetStatus(record, kCmPasswordRequired);
    else
        cmSetStatus(record, "");
    // Only marks the window for redrawing. The update reads the status later, so a failure set
    // further down shows too.
    cmInvalidate(r.window);
    if (r.status[0])
        return;
    cmTakeUserName(name);
    if (!r.community) {
        cmSetStatus(record, "Failed to open community connection");
        return;
    }
    r.community->clearStatusChanged();
    try {
        (void)r.community->join(name.c_str(), password.c_str(), email.c_str()); // Ignored: always 0; failures throw.
    } catch (dv_exception const& e) {
        cmSetStatus(record, cmFailure(e));
    }
}

namespace {

// The Log In button: the fields checked, then the login.
void cmPressLogin(CmInfoHdl record)
{
    CmInfoRec& r = **record;
    // Emptied first, so that text found here afterwards belongs to this attempt; the script's
    // start relies on that.
    cmSetStatus(record, "");
    // The lengths are read straight from the edit records, with no copy of the password made for
    // the check.
    TERec const& nameTE = **r.fields[0].te;
    TERec const& passwordTE = **r.fields[1].te;
    if (nameTE.teLength == 0)
        cmSetStatus(record, kCmUsernameRequired);
    else if (passwordTE.teLength == 0)
        cmSetStatus(record, kCmPasswordRequired);
    else
        cmSendLogin(record);
    cmInvalidate(r.window);
}

void cmRememberChanged(CmInfoHdl record)
{
    ControlRef box = (*record)->rememberBox;
    // TrackControl does not flip a check box, so the value is changed here, before the test below
    // reads it.
    SetControlValue(box, GetControlValue(box) ? 0 : 1);
    // Unchecked: what was remembered goes from the file now, not at the next login.
    if (!GetControlValue(box) && maPrefs) {
        maPrefs->setRememberLogin(false);
        maPrefs->setLoginName("");
        maPrefs->setLoginPassword("");
        (void)maPrefs->Save(); // Ignored: the file says its own failure.
    }
}

void cmPress(CmInfoHdl record, ControlRef control)
{
    // One place for every press: clicks, Return and Enter, and the modal loop all come here. The
    // action is the reference that cmControl stored, not the control's ID.
    switch (GetControlReference(control)) {
    case kCmLogin:
        cmPressLogin(record);
        break;
    case kCmRemember:
        cmRememberChanged(record);
        break;
    case kCmGuest:
        (*record)->done = 1;
        (*record)->guest = 1;
        break;
    case kCmJoin:
        cmSetStatus(record, "");
        cmShowPage(record, 1);
        break;
    case kCmForgot: {
        char url[512];
        // The URL is opened only when the client gives one that is not empty; otherwise the press
        // does nothing.
        if ((*record)->community && (*record)->community->GetForgotLoginUrl(url, sizeof url)[0])
            (void)CwOpenConnection(CwActive(), url); // Ignored: it reports its own failures.
        break;
    }
    case kCmSubmit:
        // When the join was sent, the dialog goes back to the login page to wait for the answer. A
        // failure to send leaves a status as well and so stays on the join page.
        cmSendJoin(record);
        // A join stopped by its own checks stays on its page, with what was typed.
        if (!(*record)->status[0])
            cmShowPage(record, 0);
        break;
    case kCmBack:
        cmShowPage(record, 0);
        break;
    default:
        break;
    }
}

}

void cmEvNull(WindowRef window, int16_t, Point)
{
    CmInfoHdl record = cmRecord(window);
    if (!record)
        return;
    (void)NwIdle(); // Ignored: each connection's failure reaches its own owner.
    if (dvCommunity* community = (*record)->community) {
        // Idle comes before the test, so an answer that arrives in this call is handled in the
        // same pass.
        community->Idle();
        if (community->statusChanged()) {
            // Cleared before it is acted on, so each change is answered once. Success sets done
            // without guest, which CmLoginOpen reads as accepted; a refusal leaves the dialog open
            // for another try.
            community->clearStatusChanged();
            if (community->IsLoggedIn()) {
                (*record)->done = 1;
                cmScriptAnswer(true, {});
            } else {
                std::string const error = community->GetError();
                cmSetStatus(record, error.empty() ? kCmNotFound : error);
                cmScriptAnswer(false, (*record)->status);
                cmInvalidate(window);
            }
        }
    }
    CmInfoRec& r = **record;
    // Blinks the caret of the active field. TEIdle draws, so the dialog's port must be current;
    // PortSaver puts the former one back.
    if (r.activeField >= 0 && r.fields[r.activeField].te) {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        TEIdle(r.fields[r.activeField].te);
    }
}

OSStatus cmEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    CmInfoHdl record = cmRecord(window);
    if (!record || !event)
        return noErr;
    *handled = true;
    switch (part) {
    case inDrag:
        DragWindow(window, event->where, nullptr);
        return noErr;
    case inGoAway:
        // Closing the window counts as going on as a guest, but only when the button is released
        // inside the close box.
        if (TrackGoAway(window, event->where)) {
            (*record)->done = 1;
            (*record)->guest = 1;
        }
        return noErr;
    case inContent:
        break;
    default:
        return noErr;
    }
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Point local = event->where;
    // The event has global coordinates; the controls and field frames are in the window's own.
    GlobalToLocal(&local);
    ControlRef control = nullptr;
    if (FindControl(local, window, &control) != kControlNoPart && control) {
        // A press dragged off the control and released elsewhere does nothing.
        if (TrackControl(control, local, nullptr) != kControlNoPart)
            cmPress(record, control);
        return noErr;
    }
    for (int16_t i = 0; i < kCmFieldCount; ++i) {
        CmInfoRec& r = **record;
        // The page test is needed because the pages share positions: fields 0 and 2 have the same
        // frame, so by the point alone a join-page click would land in field 0.
        if (!cmFieldOnPage(r, i) || !PtInRect(local, &r.fields[i].frame))
            continue;
        if (event->modifiers & controlKey)
            break;
        // The clicked field is made active before TEClick, so that typing follows the click. With
        // Shift the selection is extended.
        if (i != r.activeField) {
            cmActivateField(record, i);
            cmInvalidate(window);
        }
        TEClick(local, (event->modifiers & shiftKey) != 0, r.fields[i].te);
        break;
    }
    return noErr;
}

OSStatus cmEvKeyDown(WindowRef window, int16_t, EventRecord* event, Boolean* handled)
{
    CmInfoHdl record = cmRecord(window);
    if (!record || !event)
        return noErr;
    *handled = true;
    // No command reaches the fields: nothing of a password is cut or copied to the clipboard.
    if ((event->modifiers & (cmdKey | controlKey)) || (*record)->activeField < 0)
        return noErr;
    uint8_t ch = uint8_t(event->message & charCodeMask);
    switch (ch) {
    case kCmKeyReturn:
    case kCmKeyEnter:
        // Each page's own button: a login from the login page, a join from the join page.
        if ((*record)->page == 0)
            cmPress(record, (*record)->loginButton);
        else
            cmPress(record, (*record)->submitButton);
        return noErr;
    case kCmKeyEscape:
        (*record)->done = 1;
        (*record)->guest = 1;
        return noErr;
    // Goes round the fields of the current page: on the join page field 3 leads to 4, and field 5
    // to 2 + (5 - 2 + 1) % 4 = 2. Shift is not looked at, so it moves forward as well.
    case kCmKeyTab: {
        CmInfoRec& r = **record;
        int16_t first = r.page == 0 ? 0 : 2;
        int16_t count = r.page == 0 ? 2 : 4;
        cmActivateField(record, int16_t(first + (r.activeField - first + 1) % count));
        cmInvalidate(window);
        return noErr;
    }
    default:
        break;
    }
    platform::PortSaver saver;
    SetPortWindowPort(window);
    // Whatever was not taken above goes to the active field, drawn in the dialog's port.
    chat::TextFieldKey(&(*record)->fields[(*record)->activeField], *event);
    return noErr;
}

OSStatus cmEvActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    if (CmInfoHdl record = cmRecord(window))
        chat::ModalDialogActivated(&(*record)->activation);
    *handled = true;
    return noErr;
}

OSStatus cmEvDeActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    if (CmInfoHdl record = cmRecord(window))
        chat::ModalDialogDeactivated(&(*record)->activation);
    *handled = true;
    return noErr;
}

OSStatus cmEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    cmDrawWindow(window);
    *handled = true;
    return noErr;
}

namespace {

void cmFree(CmInfoHdl record)
{
    // Also runs for a dialog whose creation stopped partway, hence the tests for a missing edit
    // record or text before the wipe.
    for (chat::TextFieldRec& f : (*record)->fields) {
        // The typed password is wiped before its memory goes back.
        if (f.te && (f.flags & chat::kFieldMasked) && (**f.te).hText)
            std::memset(*(**f.te).hText, 0, size_t(GetHandleSize((**f.te).hText)));
        chat::DisposeTextField(&f);
    }
    // Wiped before it is released, as the status and prompt are held in it too.
    std::memset(*record, 0, sizeof(CmInfoRec));
    DisposeHandle(reinterpret_cast<Handle>(record));
}

ControlRef cmControl(WindowRef window, int16_t id, int16_t h, int16_t v, CmAction action, bool visible)
{
    // Gives null when the control cannot be made; CmLoginOpen checks all seven together
    // afterwards. Controls of the join page are made hidden, until cmShowPage shows them.
    ControlRef c = GetNewControl(id, window);
    if (!c)
        return nullptr;
    MoveControl(c, h, v);
    SetControlReference(c, SRefCon(action));
    if (!visible)
        HideControl(c);
    return c;
}

// The direct login of a script line when no dialog is up.
bool cmScriptDirectStart(std::string const& name, std::string const& password, std::string* error)
{
    dvCommunity* community = MaGetCommunity();
    if (!community)
        return false;
    // The outcome hook takes the next change as the answer when no dialog is up, so an old one has
    // to go before the login is sent.
    community->clearStatusChanged();
    try {
        (void)community->login(name.c_str(), password.c_str()); // Ignored: always 0; failures throw.
    } catch (dv_exception const& e) {
        *error = cmFailure(e);
        return false;
    }
    return true;
}

}

OSErr CmLoginOpen(Point position, char const* prompt, char* name, int16_t nameMax, char* password, int16_t passwordMax)
{
    // One dialog at a time. A buffer given for the name or password needs at least one byte, for
    // its terminator; either may be null when the caller does not want it.
    if (!gWinTracking || g_cmWindow || (name && nameMax < 1) || (password && passwordMax < 1))
        return paramErr;
    WinFuncRec funcs {};
    funcs.evNull = cmEvNull;
    funcs.evMouseDown = cmEvMouseDown;
    funcs.evUpdate = cmEvUpdate;
    funcs.evActivate = cmEvActivate;
    funcs.evDeActivate = cmEvDeActivate;
    funcs.evKeyDown = cmEvKeyDown;
    OSErr err = noErr;
    WindowRef window = chat::OpenRecordWindow(kCmLoginWindowID, funcs, sizeof(CmInfoRec), position, &err);
    if (!window)
        return err;
    // Set before anything can call the handlers, since cmRecord compares against it.
    g_cmWindow = window;
    auto record = reinterpret_cast<CmInfoHdl>(GetWRefCon(window));
    (*record)->window = window;
    (*record)->activeField = kCmNoField;
    (*record)->community = MaGetCommunity();
    if (prompt)
        std::snprintf((*record)->prompt, sizeof (*record)->prompt, "%s", prompt);

    (*record)->loginButton = cmControl(window, kCmLoginButtonID, 167, 190, kCmLogin, true);
    (*record)->guestButton = cmControl(window, kCmGuestButtonID, 167, 336, kCmGuest, true);
    (*record)->joinButton = cmControl(window, kCmJoinButtonID, 167, 255, kCmJoin, true);
    (*record)->submitButton = cmControl(window, kCmSubmitButtonID, 207, 337, kCmSubmit, false);
    (*record)->rememberBox = cmControl(window, kCmRememberBoxID, 54, 152, kCmRemember, true);
    (*record)->forgotButton = cmControl(window, kCmForgotButtonID, 284, 152, kCmForgot, true);
    (*record)->backButton = cmControl(window, kCmBackButtonID, 125, 337, kCmBack, false);
    CmInfoRec& made = **record;
    // A missing control only sets err: the fields and the loop below are then skipped, and
    // everything made so far goes through the common teardown at the end.
    for (ControlRef c : { made.loginButton, made.guestButton, made.joinButton, made.submitButton, made.rememberBox,
             made.forgotButton, made.backButton })
        if (!c)
            err = memFullErr;

    // In field order. Rows start again at 0 for the join page, whose fields take the same places
    // as the login page's.
    static constexpr struct {
        uint8_t flags;
        int16_t max;
        int16_t row;
    } kFields[kCmFieldCount] = {
        { chat::kFieldEditable, kCmNameMax, 0 },
        { chat::kFieldEditable | chat::kFieldMasked, kCmPasswordMax, 1 },
        { chat::kFieldEditable, kCmNameMax, 0 },
        { chat::kFieldEditable | chat::kFieldMasked, kCmPasswordMax, 1 },
        { chat::kFieldEditable | chat::kFieldMasked, kCmPasswordMax, 2 },
        { chat::kFieldEditable, kCmEmailMax, 3 },
    };
    TextSize(10);
    for (int i = 0; i < kCmFieldCount && err == noErr; ++i) {
        Rect frame = kCmFirstField;
        OffsetRect(&frame, 0, int16_t(kFields[i].row * kCmFieldStep));
        if (!chat::NewTextField(&(*record)->fields[i], frame, kFields[i].flags, kFields[i].max))
            err = memFullErr;
    }
    // A remembered login is filled in but not sent; the user still has to press the button.
    if (err == noErr && maPrefs && maPrefs->getRememberLogin()) {
        chat::SetTextFieldText(&(*record)->fields[0], maPrefs->getLoginName().c_str());
        chat::SetTextFieldText(&(*record)->fields[1], maPrefs->getLoginPassword().c_str());
        SetControlValue((*record)->rememberBox, 1);
    }

    if (err == noErr) {
        (*record)->activeField = 0;
        chat::ActivateTextField(&(*record)->fields[0], true);
        ShowWindow(window);
        SelectWindow(window);
        (*record)->running = 1;
        (*record)->activation = 2;
        // Returns once done is set. The functions capture the handle, not a pointer into the
        // record, and look the record up on each call. The second one ends the dialog as a guest.
        chat::RunModalDialogLoop({ window, kCmIdleWaitTicks, [record] { return (*record)->done != 0; },
            [record] {
                (*record)->done = 1;
                (*record)->guest = 1;
            },
            [record](ControlRef pressed) {
                cmPress(record, pressed);
                return false;
            },
            [record] { return &(*record)->activation; } });
        (*record)->running = 0;

        // A guest gets userCanceledErr and the caller's buffers stay untouched. Otherwise the
        // texts are copied out here, before cmFree wipes the fields.
        if ((*record)->guest) {
            err = userCanceledErr;
        } else {
            if (name)
                chat::GetTextFieldText(&(*record)->fields[0], name, size_t(nameMax));
            if (password)
                chat::GetTextFieldText(&(*record)->fields[1], password, size_t(passwordMax));
        }
    }
    // Every path that made the window ends here. The global goes first, so that handlers called
    // during the teardown find no record; the record is freed before its window.
    g_cmWindow = nullptr;
    gWinTracking->CloseWindow(window);
    cmFree(record);
    DisposeWindow(window);
    return err;
}

std::string CmLoginStatusText()
{
    CmInfoHdl record = g_cmWindow ? cmRecord(g_cmWindow) : nullptr;
    return record ? std::string((*record)->status) : std::string();
}

void CmRegisterScriptLogin()
{
    g_cmScript = CmScriptRec {};
    app::HsLoginHooksRec hooks;
    hooks.start = [](std::string const& name, std::string const& password, std::string* error) {
        // Marked as pending before anything is sent, because cmScriptAnswer ignores an answer that
        // nobody waits for.
        g_cmScript = CmScriptRec { true, 0, {} };
        CmInfoHdl record = g_cmWindow ? cmRecord(g_cmWindow) : nullptr;
        // With no dialog up the client is asked directly. If that fails to start, pending is taken
        // back, so a later change is not read as its answer.
        if (!record) {
            if (cmScriptDirectStart(name, password, error))
                return true;
            g_cmScript.pending = false;
            return false;
        }
        // The login page, filled as a user would, and its button pressed.
        if ((*record)->page != 0)
            cmShowPage(record, 0);
        platform::PortSaver saver;
        SetPortWindowPort(g_cmWindow);
        chat::SetTextFieldText(&(*record)->fields[0], name.c_str());
        chat::SetTextFieldText(&(*record)->fields[1], password.c_str());
        cmPressLogin(record);
        // cmPressLogin empties the status first, so text here means this login was not sent: a
        // field was empty or the client failed. True only says that it is on its way.
        if ((*record)->status[0]) {
            *error = (*record)->status;
            g_cmScript.pending = false;
            return false;
        }
        return true;
    };
    hooks.outcome = [](std::string* error) {
        // While the dialog is up, cmEvNull reads and clears the change, so it is looked at here
        // only without one. The change is not cleared, but the answer ends pending, and later
        // calls return the stored outcome.
        if (g_cmScript.pending && !g_cmWindow) {
            // No dialog to see the answer: the client's own change tells it.
            dvCommunity* community = MaGetCommunity();
            if (community && community->statusChanged())
                cmScriptAnswer(community->IsLoggedIn(), community->GetError().empty() ? kCmNotFound : community->GetError());
        }
        if (g_cmScript.outcome < 0)
            *error = g_cmScript.error;
        return g_cmScript.outcome;
    };
    app::HsSetCommunityLogin(std::move(hooks));
}
