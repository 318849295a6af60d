// Spots, spot states and the spot action queue.

#include "chat/cw_props.h"
#include "chat/cw_scripts.h"
#include "chat/cw_spots.h"

#include "chat/cw_connect.h"
#include "chat/cw_plugins.h"
#include "chat/cw_render.h"
#include "chat/cw_requests.h"
#include "chat/cw_room.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_users.h"
#include "net/ca_cache.h"
#include "platform/be_writer.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/region/region.h"
#include "props/image_object.h"
#include "shell/ma_sound.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t cwNow()
{
    return TickCount();
}

// Sound and embedded-object names resolve like pictures, within 512 bytes.
constexpr size_t kCwMaxMediaURL = 511;

// The room hangs off the record as a handle, so two steps lead to it. A null record or a record
// without a room gives null, which lets lookups by window chain through here untested. The pointer
// holds only until the room changes, so code that runs scripts looks its spot up again.
CwRoomRec* cwRoom(CwInfoHdl record)
{
    return record && (*record)->room ? *(*record)->room : nullptr;
}

// Dirties the place the state's picture takes in the room (nothing while it has no picture).
void cwDirtyPicture(CwInfoHdl record, CwSpotRec* spot, CwStateRec* state)
{
    if (!state || !state->picture)
        return;
    Rect place = chat::SpotPictureRect(spot, state, state->picture->Bounds());
    CwDirtyRect((*record)->window, &place);
}

// The bounding box of a spot's points (room coordinates) widened by grow on every side; empty
// for a spot without points.
Rect cwOutlineBox(CwSpotRec const* spot, int16_t grow)
{
    if (!spot || spot->pointCount == 0)
        return Rect {};
    // The box starts at the first point, not at zero, so that a spot far from the origin does not
    // stretch to it. Points (h 10, v 20) and (h 50, v 5) with grow 2 give left 8, top 3, right 52,
    // bottom 22.
    Rect box = { spot->points[0].v, spot->points[0].h, spot->points[0].v, spot->points[0].h };
    for (int i = 1; i < spot->pointCount; ++i) {
        box.top = std::min(box.top, spot->points[i].v);
        box.left = std::min(box.left, spot->points[i].h);
        box.bottom = std::max(box.bottom, spot->points[i].v);
        box.right = std::max(box.right, spot->points[i].h);
    }
    // A negative inset widens. With a grow above zero even a single point or a straight line gets
    // a box that is not empty, so it is still redrawn.
    InsetRect(&box, int16_t(-grow), int16_t(-grow));
    return box;
}

// Marks the spot's outline for redrawing, with 2 pixels to spare around its points. The points are
// in room coordinates and InvalWindowRect wants the window's, hence the shift by the view's
// origin.
void cwInvalOutline(CwInfoHdl record, CwSpotRec const* spot)
{
    Rect box = cwOutlineBox(spot, 2);
    if (EmptyRect(&box))
        return;
    Rect view = (*record)->viewRect;
    OffsetRect(&box, view.left, view.top);
    InvalWindowRect((*record)->window, &box);
}

// The pause and chained actions of a state just entered (or current when the room loaded).
void cwQueueStateActions(CwInfoHdl record, CwSpotRec* spot, CwStateRec* state)
{
    // The timer must be queued before the chained actions: cwProcessActQue holds back what follows
    // a running timer of the same source spot. Its deadline is absolute, so a pause of 60 at tick
    // 1000 waits for tick 1060.
    int16_t source = int16_t(spot->id);
    int16_t target = int16_t(state->target);
    uint8_t global = (state->flags & kCwStateGlobal) ? 1 : 0;
    if (state->pause)
        cwAddAction(record, kCwActTimer, source, source, 0, cwNow() + state->pause);
    struct Chain {
        uint32_t flag;
        CwAction kind;
    };
    static constexpr Chain kChain[] = { { kCwStateToggle, kCwActInvrtToggle }, { kCwStateIncrement, kCwActIncrement },
        { kCwStateDecrement, kCwActDecrement }, { kCwStateLock, kCwActLock }, { kCwStateSetValue, kCwActSetState } };
    // A state may carry several of these flags. Their actions are queued, and so run, in the
    // table's order, not in the order of the flag bits. A set-state value travels as 16 unsigned
    // bits: -1 goes in as 65535 and cwProcessActQue turns it back into -1.
    for (Chain const& c : kChain)
        if (state->flags & c.flag)
            cwAddAction(record, c.kind, source, target, global,
                c.kind == kCwActSetState ? uint32_t(uint16_t(state->value)) : 0);
}

// A live picture: the new state shows the old state's picture until its own arrives fresh.
void cwRefetchLivePicture(CwInfoHdl record, CwSpotRec* spot, CwStateRec* old, CwStateRec* state)
{
    CwRoomRec* room = cwRoom(record);
    // This is a handover, not a copy: the old state is left without a picture. The old place has
    // to be dirtied before this, as CwSetSpotState does, because cwDirtyPicture does nothing for a
    // state with no picture.
    if (old && old != state && (old->flags & kCwStateLiveData) && old->picture && old->picture != state->picture) {
        // Pictures are shared between states: the one given up goes only when nobody shows it.
        ImageObject* own = state->picture;
        state->picture = old->picture;
        old->picture = nullptr;
        // Called after both states have been changed, so this state no longer counts as showing
        // the picture it gave up.
        chat::DropUnusedPicture(room, own);
    }
    std::string url = chat::ResolveWorldFile((*record)->mediaBaseURL, state->pictureURL);
    if (!state->pictureURL[0] || url.empty())
        return;
    // The mark comes before the request, so that the request fetches afresh instead of settling
    // for the copy already in the cache.
    CaMarkDirty(url.c_str());
    OSErr err = chat::RequestSpotPicture(record, spot, state, url.c_str(), true);
    if (err != noErr && err != -3215)
        CwLogError((*record)->window, "Requesting spot graphic", err);
}

// Plays the state's sound when the cache has it at hand; a sound still to come is not waited for.
void cwPlayStateSound(CwInfoHdl record, CwStateRec* state)
{
    if (!state->soundURL[0])
        return;
    std::string url = chat::ResolveWorldFile((*record)->mediaBaseURL, state->soundURL, kCwMaxMediaURL);
    if (url.empty())
        return;
    (void)chat::PlayCachedSound(url.c_str(), false); // Ignored: a sound that cannot play is skipped.
}

OSErr cwSendRoomLock(CwInfoHdl record, int16_t spotID, uint8_t lock)
{
    // The spot may be unknown here: the request is still sent, with 0 as its destination room. The
    // lock byte is at offset 0, then follow the room at 2, the spot at 4 and the destination at 6,
    // all big-endian.
    CwSpotRec* spot = chat::FindSpot(record, spotID);
    uint8_t payload[8];
    platform::BeWriter w(payload, sizeof payload);
    payload[0] = lock;
    w.U16At(2, uint16_t((*record)->roomID));
    w.U16At(4, uint16_t(spotID));
    w.U16At(6, spot ? spot->destRoom : 0);
    return cwSend(record, PrCode("RmLk"), payload, sizeof payload, 1);
}

}

// ---- Lookup ----------------------------------------------------------------------------------

CwSpotRec* chat::FindSpot(CwInfoHdl record, int16_t id)
{
    CwRoomRec* room = cwRoom(record);
    // Ids are compared as unsigned 16-bit values, so -1 finds the spot numbered 65535. If two
    // spots share an id, the first in the list wins.
    for (CwSpotRec* s = room ? room->spots : nullptr; s; s = s->next)
        if (s->id == uint16_t(id))
            return s;
    return nullptr;
}

CwStateRec* chat::FindState(CwSpotRec* spot, int16_t id)
{
    // A null spot gives null, so the result of FindSpot can be passed in unchecked.
    for (CwStateRec* s = spot ? spot->states : nullptr; s; s = s->next)
        if (s->id == id)
            return s;
    return nullptr;
}

bool chat::SpotLocked(CwSpotRec const* spot)
{
    // A lock is no field of its own: a closable spot is locked in any state but 0. Other spots are
    // never locked, whatever their state.
    return spot && (spot->flags & kCwSpotClosable) && spot->currentState != 0;
}

// ---- Clicks ----------------------------------------------------------------------------------

OSErr CwSpotHit(WindowRef window, int16_t spotID, Point where, Boolean walk)
{
    // A window without a record needs no test of its own: FindSpot then finds nothing and the
    // click ends with noErr.
    CwInfoHdl record = chat::RecordOf(window);
    CwSpotRec* spot = chat::FindSpot(record, spotID);
    if (!spot)
        return noErr;
    // The spots' scripts, then a running embedded object, which may take the click.
    chat::ScriptsSpotHit(record, spotID);
    spot = chat::FindSpot(record, spotID); // A script may have changed the room.
    if (!spot)
        return noErr;
    if (CwStateRec* state = chat::FindState(spot, spot->currentState); state && state->pluginInstance) {
        Point global = where;
        {
            // LocalToGlobal works from the current port, so the window's port is set first. The
            // inner block ends the saver's life, and with it the port change, before the embedded
            // object gets the click.
            platform::PortSaver saver;
            SetPortWindowPort(window);
            LocalToGlobal(&global);
        }
        // An object that takes the click ends it here: no props are stored, nobody walks and the
        // spot's own action does not run.
        if (CwNpMouseDown(state->pluginInstance, global))
            return noErr;
    }
    if (spot->flags & kCwSpotSaveProp)
        chat::StoreWornProps(record);
    bool locked = chat::SpotLocked(spot);
    // A spot one may walk to is walked to; a locked one stops here.
    if (!(spot->flags & kCwSpotNoMove) && walk) {
        // This test comes before the walk so that a locked door does not draw the user up to it.
        // The second test below catches locked spots when no walk was due.
        if (locked)
            return noErr;
        Rect view = (*record)->viewRect;
        // The click is in window coordinates and WalkTo takes room coordinates: with the view's
        // left edge at 20, a click at h 120 walks to h 100.
        chat::WalkTo(record, Point { int16_t(where.v - view.top), int16_t(where.h - view.left) });
    }
    if (locked)
        return noErr;
    // The spot does what it is for: a lock, a link, a door or a change of another spot.
    uint8_t global = (spot->flags & kCwSpotGlobal) ? 1 : 0;
    int16_t target = int16_t(spot->target);
    // One click does one thing, and the order decides which: lock, link, door, then change of
    // another spot. A spot with both a link and a destination room opens the link and never asks
    // for the room.
    if (spot->flags & kCwSpotLock)
        return CwReqRoomLock(record, target);
    if (spot->linkURL[0]) {
        char link[sizeof spot->linkURL];
        // The link is copied to the stack because opening a connection may do away with the room,
        // and the spot's own text with it, while the call still reads it.
        std::memcpy(link, spot->linkURL, sizeof link);
        return CwOpenConnection(window, link);
    }
    if (spot->destRoom)
        return CwRequestRoom(window, spot->destRoom);
    if (spot->target) {
        // If several of these flags are set, toggle wins over increment and increment over
        // decrement. The global flag becomes the request argument: set, the world is asked; clear,
        // the spot changes here alone.
        if (spot->flags & kCwSpotToggle)
            CwInvrtToggleSpot(record, target, global);
        else if (spot->flags & kCwSpotIncrement)
            CwIncrementSpot(record, target, global);
        else if (spot->flags & kCwSpotDecrement)
            CwDecrementSpot(record, target, global);
    }
    return noErr;
}

// ---- States ----------------------------------------------------------------------------------

void CwSetSpotState(CwInfoHdl record, int16_t spotID, int16_t wanted, Boolean request)
{
    // A request changes nothing here and sends the wanted state as it is, not clamped. The change
    // takes effect when the answer reaches HandleSpSt, which calls back with request off.
    if (request) {
        uint8_t payload[chat::kSpotStateSize];
        platform::BeWriter w(payload, sizeof payload);
        w.U16At(2, uint16_t(wanted));
        w.U16At(4, uint16_t(spotID));
        (void)cwSend(record, PrCode("SpSt"), payload, sizeof payload, 1); // Ignored: the world's answer shows it.
        return;
    }
    CwSpotRec* spot = chat::FindSpot(record, spotID);
    if (!spot)
        return;
    // The room's scripts may change the wanted state.
    wanted = chat::ScriptsStateChange(record, spotID, wanted);
    // The scripts just run may have replaced the room, which would leave the earlier pointer
    // dangling.
    spot = chat::FindSpot(record, spotID);
    if (!spot)
        return;
    // With a highest state of 3, a wanted 7 becomes 3 and -2 becomes 0. The inner max keeps the
    // upper bound from falling below 0, since std::clamp is undefined when its bounds are crossed.
    int16_t state = std::clamp<int16_t>(wanted, 0, std::max<int16_t>(spot->highestState, 0));
    // The old state's picture is taken away and its embedded object stopped.
    CwStateRec* old = chat::FindState(spot, spot->currentState);
    // Entering the state that is already current is not cut short: its object is stopped here and
    // started again below, and its actions are queued once more.
    if (old) {
        cwDirtyPicture(record, spot, old);
        cwStopNP(record, spot, old);
    }
    // The number is stored even when the spot has no record for that state. SpotLocked needs only
    // the number, so a closable spot without state records can still be locked and unlocked.
    spot->currentState = state;
    CwStateRec* entered = chat::FindState(spot, state);
    if (!entered)
        return;
    // The new state's actions are queued.
    cwQueueStateActions(record, spot, entered);
    // A state may set the room light.
    if (entered->flags & kCwStateRoomLight) {
        // The light touches the whole room, so the whole view is dirtied, not just the spot. The
        // level is held to 0 to 100: 130 is stored as 100.
        chat::DirtyWholeView(record);
        (*(*record)->room)->roomLight = uint16_t(std::clamp<int16_t>(entered->roomLight, 0, 100));
    }
    // A state may dress the user in props.
    if (entered->flags & kCwStateSetProps)
        chat::WearStateProps(record, entered->props, entered->propCount);
    // A state showing live data fetches its picture again.
    if (entered->flags & kCwStateLiveData)
        cwRefetchLivePicture(record, spot, old, entered);
    // The new state's picture, sound and embedded object follow.
    cwDirtyPicture(record, spot, entered);
    cwPlayStateSound(record, entered);
    // The object starts last, after cwStopNP has ended the old one. For a state entered again,
    // starting first would overwrite the pointer to the running instance.
    cwStartNP(record, spot, entered);
}

void CwIncrementSpot(CwInfoHdl record, int16_t spotID, Boolean request)
{
    CwSpotRec* spot = chat::FindSpot(record, spotID);
    // Stepping stops at the top and does not wrap round: with a highest state of 2, a spot goes 0,
    // 1, 2 and then stays, and no request is sent either.
    if (spot && spot->currentState < spot->highestState)
        CwSetSpotState(record, spotID, int16_t(spot->currentState + 1), request);
}

void CwDecrementSpot(CwInfoHdl record, int16_t spotID, Boolean request)
{
    CwSpotRec* spot = chat::FindSpot(record, spotID);
    if (spot && spot->currentState >= 1)
        CwSetSpotState(record, spotID, int16_t(spot->currentState - 1), request);
}

void CwToggleSpot(CwInfoHdl record, int16_t spotID, Boolean on, Boolean request)
{
    // On means the highest state, not state 1: a spot with states 0 to 3 goes to 3.
    if (CwSpotRec* spot = chat::FindSpot(record, spotID))
        CwSetSpotState(record, spotID, on ? spot->highestState : int16_t(0), request);
}

void CwInvrtToggleSpot(CwInfoHdl record, int16_t spotID, Boolean request)
{
    // Every state but 0 counts as on. With a highest state of 3, a spot in state 1 goes to 0, and
    // the next call takes it to 3.
    if (CwSpotRec* spot = chat::FindSpot(record, spotID))
        CwSetSpotState(record, spotID, spot->currentState != 0 ? int16_t(0) : spot->highestState, request);
}

OSErr CwExtSetSpotState(WindowRef window, int16_t spot, int16_t state, Boolean request)
{
    CwInfoHdl record = chat::RecordOf(window);
    // Just the window is checked. An unknown spot still gives noErr, because CwSetSpotState passes
    // over it in silence.
    if (!record)
        return paramErr;
    CwSetSpotState(record, spot, state, request);
    return noErr;
}

// ---- Locks -----------------------------------------------------------------------------------

OSErr CwReqRoomLock(CwInfoHdl record, int16_t spot)
{
    CwRoomRec* room = cwRoom(record);
    // The request asks for the opposite of the room's present flag, and the flag itself stays as
    // it is until HandleRmLk stores the world's answer. Two calls made before that answer both ask
    // for the same thing.
    return cwSendRoomLock(record, spot, room && room->locked ? 0 : 1);
}

OSErr CwLockSpot(WindowRef window, int16_t spotID, Boolean lock)
{
    CwInfoHdl record = chat::RecordOf(window);
    CwSpotRec* spot = chat::FindSpot(record, spotID);
    if (!spot || !(spot->flags & kCwSpotClosable))
        return paramErr;
    // A spot already as wanted sends nothing. The conversion to bool makes any nonzero lock value
    // compare equal to true.
    if (chat::SpotLocked(spot) == bool(lock))
        return noErr;
    // The request says what was asked for, whatever the room's own flag says.
    return cwSendRoomLock(record, spotID, lock ? 1 : 0);
}

// ---- The action queue ------------------------------------------------------------------------

namespace {

// Queues an action without waking the loop: the queue's own pass puts back what is not due.
void cwQueueAction(CwInfoHdl record, uint8_t kind, int16_t sourceSpot, int16_t targetSpot, uint8_t global,
    uint32_t extra)
{
    // The block is made on first use, and again after each pass, since cwProcessActQue takes the
    // old one away. The caller must hold actionMutex, as both callers do.
    if (!(*record)->actionQueue) {
        Ptr block = NewPtrClear(Size(sizeof(CwSpotActionRec) * kCwActionSlots));
        if (!block) {
            if (OSErr err = MemError(); err != noErr)
                CwLogError((*record)->window, "adding action to que", err);
            return;
        }
        (*record)->actionQueue = block;
        (*record)->actionCount = 0;
    }
    // When all slots are taken the new action is dropped and logged; those already queued keep
    // their places.
    if ((*record)->actionCount >= kCwActionSlots) {
        CwLogError((*record)->window, "action queue full", 0);
        return;
    }
    auto* slots = static_cast<CwSpotActionRec*>((*record)->actionQueue);
    slots[(*record)->actionCount++] = CwSpotActionRec { kind, sourceSpot, targetSpot, global, extra };
}

}

void cwAddAction(CwInfoHdl record, uint8_t kind, int16_t sourceSpot, int16_t targetSpot, uint8_t global, uint32_t extra)
{
    // An action run by cwProcessActQue can enter a state and so come back here on the same thread
    // while that pass holds the mutex. The lock therefore has to admit its own holder a second
    // time.
    platform::SemaphoreLock lock((*record)->actionMutex);
    cwQueueAction(record, kind, sourceSpot, targetSpot, global, extra);
    // The next pass runs it (a timer's pass sets the deadline it waits for).
    platform::WakeSoon();
}

void cwProcessActQue(CwInfoHdl record)
{
    // The room editor holds the spots still.
    if ((*record)->roomEditorWindow)
        return;
    // The queue is taken whole; actions not yet due go back into a new one.
    platform::SemaphoreLock lock((*record)->actionMutex);
    // Taking the queue whole means that actions queued during this pass land in a new block and
    // wait for the next one. Two spots that keep setting each other off thus cannot trap the loop
    // here.
    auto* taken = static_cast<CwSpotActionRec*>((*record)->actionQueue);
    uint16_t count = (*record)->actionCount;
    (*record)->actionQueue = nullptr;
    (*record)->actionCount = 0;
    if (!taken)
        return;
    // Source spots whose timer is still running. Say spot 5 queued a timer for tick 1060 and then
    // an increment: at tick 1010 the timer goes back and 5 is noted, so the increment goes back
    // behind it. At 1060 the timer is dropped and the increment runs.
    std::vector<int16_t> waiting;
    // Read once, so that all timers of a pass are measured against the same tick.
    uint32_t const now = cwNow();
    for (uint16_t i = 0; i < count; ++i) {
        CwSpotActionRec const a = taken[i];
        // Tested before the kind, so it holds back later timers of that spot too. Actions go back
        // in the order they came, which keeps each spot's sequence intact; other spots are not
        // delayed.
        if (std::find(waiting.begin(), waiting.end(), a.sourceSpot) != waiting.end()) {
            cwQueueAction(record, a.kind, a.sourceSpot, a.targetSpot, a.global, a.extra);
            continue;
        }
        switch (a.kind) {
        case kCwActInvrtToggle:
            CwInvrtToggleSpot(record, a.targetSpot, a.global);
            break;
        case kCwActIncrement:
            CwIncrementSpot(record, a.targetSpot, a.global);
            break;
        case kCwActDecrement:
            CwDecrementSpot(record, a.targetSpot, a.global);
            break;
        case kCwActLock:
            (void)CwReqRoomLock(record, a.targetSpot); // Ignored: the world's 'RmLk' shows the lock.
            break;
        case kCwActSetState:
            CwSetSpotState(record, a.targetSpot, int16_t(uint16_t(a.extra)), a.global);
            break;
        case kCwActTimer:
            // Wrap-safe: the tick count rolls over after about 2.3 years of running.
            if (int32_t(now - a.extra) < 0) {
                // Put back with its deadline unchanged, so waiting through several passes does not
                // lengthen the pause.
                cwQueueAction(record, a.kind, a.sourceSpot, a.targetSpot, a.global, a.extra);
                waiting.push_back(a.sourceSpot);
                platform::WakeAtTick(a.extra); // The loop sleeps until it runs out.
            }
            break;
        default:
            break;
        }
        // An action may have ended the connection or the room: what is left goes with it.
        if (!(*record)->room)
            break;
    }
    // Actions put back were copied into the new block, so nothing still points into this one.
    DisposePtr(reinterpret_cast<Ptr>(taken));
}

void chat::DiscardActions(CwInfoHdl record)
{
    if (!record)
        return;
    // Called from within a pass, this frees just the new queue. The block being worked through is
    // held by cwProcessActQue alone, which frees it itself.
    auto drop = [&] {
        if ((*record)->actionQueue)
            DisposePtr(static_cast<Ptr>((*record)->actionQueue));
        (*record)->actionQueue = nullptr;
        (*record)->actionCount = 0;
    };
    // A record may have no mutex; its queue is then dropped without a lock.
    if (DVF_Semaphore mutex = (*record)->actionMutex) {
        platform::SemaphoreLock lock(mutex);
        drop();
    } else {
        drop();
    }
}

void chat::QueueCurrentStates(CwInfoHdl record)
{
    CwRoomRec* room = cwRoom(record);
    // The spots of a loaded room already stand in their states, so CwSetSpotState never entered
    // those. This makes up the part that matters then: objects, props and queued actions. Sounds
    // are not played, and no live picture is fetched again.
    for (CwSpotRec* spot = room ? room->spots : nullptr; spot; spot = spot->next) {
        CwStateRec* state = FindState(spot, spot->currentState);
        if (!state)
            continue;
        cwStartNP(record, spot, state);
        if (state->flags & kCwStateSetProps)
            WearStateProps(record, state->props, state->propCount);
        cwQueueStateActions(record, spot, state);
    }
}

// ---- Embedded objects ------------------------------------------------------------------------

void cwStartNP(CwInfoHdl record, CwSpotRec* spot, CwStateRec* state)
{
    if (!state || !state->embed || !spot)
        return;
    // A spot without points has no box to give an object: nothing is started.
    if (spot->pointCount == 0)
        return;
    CwEmbedObjectRec const* embed = state->embed;
    std::string const url = chat::ResolveWorldFile((*record)->mediaBaseURL, embed->src, kCwMaxMediaURL);
    Rect frame = chat::SpotBounds(spot);
    Rect const view = (*record)->viewRect;
    // The object's frame is in window coordinates: bounds starting at h 40 in a view whose left
    // edge is 20 give a frame starting at 60.
    OffsetRect(&frame, view.left, view.top);
    // Two parallel arrays: the name and the value at one index belong together. They hold pointers
    // into the parameter records, not copies, and the arrays themselves last only until this
    // function returns.
    std::vector<char const*> names, values;
    for (CwParamAtomRec const* p = embed->params; p; p = p->next) {
        names.push_back(p->name);
        values.push_back(p->value);
    }
    char base[sizeof (*record)->mediaBaseURL];
    std::memcpy(base, (*record)->mediaBaseURL, sizeof base);
    // The old pointer is overwritten without a look, so an instance already running in this state
    // must be stopped first.
    state->pluginInstance = CwNpNew(embed->mimeType, base, url.c_str(), &frame, uint16_t(names.size()),
        names.data(), values.data());
    // A failed start leaves null behind, which the event functions below take as no object, so the
    // spot goes on working without it.
    if (!state->pluginInstance)
        CwLogError((*record)->window, "Plugin failed", paramErr);
}

void cwStopNP(CwInfoHdl, CwSpotRec*, CwStateRec* state)
{
    if (!state)
        return;
    void* instance = state->pluginInstance;
    // Cleared before the object is ended, so that nothing running during CwNpEnd can find the
    // dying instance through the state. For a state with no object running, CwNpEnd receives null.
    state->pluginInstance = nullptr;
    CwNpEnd(instance);
}

Rect chat::SpotBounds(CwSpotRec const* spot)
{
    if (!spot || spot->pointCount == 0)
        return Rect {};
    // The edges start inside out, so the first point sets all four. Without the test for no points
    // above, this reversed rectangle would be returned. Unlike cwOutlineBox, nothing is added
    // around the points.
    Rect r { 32767, 32767, -32768, -32768 };
    for (int i = 0; i < spot->pointCount; ++i) {
        r.left = std::min(r.left, spot->points[i].h);
        r.right = std::max(r.right, spot->points[i].h);
        r.top = std::min(r.top, spot->points[i].v);
        r.bottom = std::max(r.bottom, spot->points[i].v);
    }
    return r;
}

void chat::NpIdle(CwInfoHdl record)
{
    CwRoomRec* room = cwRoom(record);
    Rect const view = (*record)->viewRect;
    for (CwSpotRec* spot = room ? room->spots : nullptr; spot; spot = spot->next) {
        CwStateRec* state = FindState(spot, spot->currentState);
        if (!state || !state->pluginInstance)
            continue;
        Rect const box = SpotBounds(spot);
        // Here the box stays in room coordinates and the view's origin goes along separately,
        // unlike the frame given to CwNpNew, which is already shifted.
        CwNpNullEvent(state->pluginInstance, nullEvent, (*record)->mousePos, &box, view.left, view.top);
    }
}

void chat::NpUpdate(CwInfoHdl record)
{
    CwRoomRec* room = cwRoom(record);
    Rect const view = (*record)->viewRect;
    // Only the object of the current state is drawn; those of other states are passed over.
    for (CwSpotRec* spot = room ? room->spots : nullptr; spot; spot = spot->next)
        if (CwStateRec* state = FindState(spot, spot->currentState); state && state->pluginInstance)
            CwNpUpdate(state->pluginInstance, view.left, view.top);
}

void chat::NpMouseUp(CwInfoHdl record, EventRecord const* event)
{
    CwRoomRec* room = cwRoom(record);
    for (CwSpotRec* spot = room ? room->spots : nullptr; spot; spot = spot->next)
        for (CwStateRec* state = spot->states; state; state = state->next)
            if (state->pluginInstance)
                (void)CwNpMouseUp(state->pluginInstance, event); // Ignored: a mouse-up belongs to all.
}

bool chat::NpKeyDown(CwInfoHdl record, EventRecord const* event)
{
    CwRoomRec* room = cwRoom(record);
    // Stays 0 when no object is running, and the caller then learns that the key was not taken.
    int32_t last = 0;
    for (CwSpotRec* spot = room ? room->spots : nullptr; spot; spot = spot->next) {
        for (CwStateRec* state = spot->states; state; state = state->next) {
            if (!state->pluginInstance)
                continue;
            last = CwNpKeyDown(state->pluginInstance, event);
            if (last == 1)
                break;
        }
    }
    return last != 0;
}

// ---- The room editor -------------------------------------------------------------------------

void cwSetEditSpot(WindowRef window, CwSpotRec* spot)
{
    CwInfoHdl record = chat::RecordOf(window);
    CwRoomRec* room = cwRoom(record);
    if (!room)
        return;
    // The old outline is invalidated from the old spot's points, so that spot must still exist
    // when this is called. Pass null to clear the choice before deleting the edited spot.
    if (room->editedSpot)
        cwInvalOutline(record, room->editedSpot);
    room->editedSpot = spot;
    chat::DirtyWholeView(record);
    if (spot)
        cwInvalOutline(record, spot);
}

void cwRefreshEditSpot(WindowRef window, CwSpotRec* spot)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!cwRoom(record) || !spot)
        return;
    cwDrawEditSpot(window);
    // Takes in 4 pixels around the points, wider than the 2 used when the choice changes.
    Rect box = cwOutlineBox(spot, 4);
    if (!EmptyRect(&box))
        CwDirtyRect(window, &box);
    // The editor may show another state than the one the spot is in, so the picture is looked up
    // by editorState, not currentState.
    cwDirtyPicture(record, spot, chat::FindState(spot, int16_t(spot->editorState)));
}

// ---- Accessors -------------------------------------------------------------------------------

int16_t CwGetSpotCount(WindowRef window)
{
    CwRoomRec* room = cwRoom(chat::RecordOf(window));
    int16_t n = 0;
    for (CwSpotRec* s = room ? room->spots : nullptr; s; s = s->next)
        ++n;
    return n;
}

int16_t CwGetIdxSpot(WindowRef window, int16_t index)
{
    CwRoomRec* room = cwRoom(chat::RecordOf(window));
    int16_t i = 0;
    // Counts from 0, so valid indexes run up to CwGetSpotCount less one. Anything outside that
    // range, negatives included, gives -1.
    for (CwSpotRec* s = room ? room->spots : nullptr; s && index >= 0; s = s->next, ++i)
        if (i == index)
            return int16_t(s->id);
    return -1;
}

int16_t CwGetSpotState(WindowRef window, int16_t spotID)
{
    CwSpotRec* spot = chat::FindSpot(chat::RecordOf(window), spotID);
    // An unknown spot also gives 0, so the caller cannot tell it from a spot in state 0.
    return spot ? spot->currentState : 0;
}

OSErr CwGetSpotTitle(WindowRef window, int16_t spotID, char* out)
{
    CwSpotRec* spot = chat::FindSpot(chat::RecordOf(window), spotID);
    if (!spot || !out)
        return paramErr;
    // The whole field is copied whatever the title's length, so the caller's buffer must be as
    // large as spot->title. The last byte is then forced to zero in case the title fills the
    // field.
    std::memcpy(out, spot->title, sizeof spot->title);
    out[sizeof spot->title - 1] = 0;
    return noErr;
}

OSErr CwGetSpotDestRoom(WindowRef window, int16_t spotID, int16_t* out)
{
    CwSpotRec* spot = chat::FindSpot(chat::RecordOf(window), spotID);
    if (!spot || !out)
        return paramErr;
    *out = int16_t(spot->destRoom);
    return noErr;
}

OSErr CwGetSpotBoundRect(WindowRef window, int16_t spotID, Rect* out)
{
    CwSpotRec* spot = chat::FindSpot(chat::RecordOf(window), spotID);
    if (!spot || !out)
        return paramErr;
    *out = Rect {};
    // The bounds come from the spot's region, not its points. A spot without a region gives an
    // empty rectangle and still noErr.
    if (spot->region)
        GetRegionBounds(spot->region, out);
    return noErr;
}

Boolean CwSpotLocked(WindowRef window, int16_t spotID)
{
    return chat::SpotLocked(chat::FindSpot(chat::RecordOf(window), spotID));
}

Boolean CwUserInSpot(WindowRef window, int16_t spotID)
{
    CwInfoHdl record = chat::RecordOf(window);
    CwSpotRec* spot = chat::FindSpot(record, spotID);
    // The record is tested here because CwGetMyID and FindUser should run only for a real chat
    // window. A missing spot, user or region means the user is not inside.
    CwUserRec* own = record ? chat::FindUser(record, CwGetMyID(window)) : nullptr;
    return spot && own && spot->region && PtInRgn(own->position, spot->region);
}

// ---- Server messages -------------------------------------------------------------------------

OSErr chat::HandleSpSt(CwInfoHdl record, PayloadReader& payload)
{
    payload.Need(1, kSpotStateSize);
    uint8_t toggle = payload.U8();
    payload.Skip(1);
    int16_t state = payload.I16();
    int16_t spot = payload.I16();
    if (!FindSpot(record, spot))
        return noErr;
    // With the toggle byte set, the state says only on or off: 1 takes a spot with a highest state
    // of 4 to 4. Without it, 1 means state 1. Request is 0 in both calls; otherwise the message
    // would be sent back to the world instead of taking effect.
    if (toggle)
        CwToggleSpot(record, spot, state != 0, 0);
    else
        CwSetSpotState(record, spot, state, 0);
    return noErr;
}

OSErr chat::HandleRmLk(CwInfoHdl record, PayloadReader& payload)
{
    payload.Need(1, kRoomLockSize);
    uint16_t roomID = payload.U16();
    uint8_t locked = payload.U8();
    CwRoomRec* room = cwRoom(record);
    if (!room)
        return noErr;
    // The message has two uses. For the room the user is in, it just sets the flag that
    // CwReqRoomLock reads for its next request; no spot changes.
    if (roomID == uint16_t((*record)->roomID)) {
        room->locked = locked;
        return noErr;
    }
    // Doors into that room show its lock. Collected first: a state entered may queue, not unlink.
    std::vector<int16_t> doors;
    for (CwSpotRec* s = room->spots; s; s = s->next)
        if (s->destRoom == roomID)
            doors.push_back(int16_t(s->id));
    // Each door is looked up again by its id, because entering a state runs scripts that may
    // change the room. An id that is gone by then is passed over.
    for (int16_t id : doors)
        CwToggleSpot(record, id, locked != 0, 0);
    return noErr;
}
