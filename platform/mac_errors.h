#pragma once
// Every result code of the program, named once. Toolbox codes keep their toolbox names; codes that
// carry a meaning of the program's own get names of ours.

#include "platform/mac_types.h"

enum : OSErr {
    noErr = 0,
    // General and memory.
    paramErr = -50,
    memFullErr = -108,
    nilHandleErr = -109,
    memWZErr = -111,
    memLockedErr = -117,
    userCanceledErr = -128,
    unimpErr = -4,
    // Files.
    dirFulErr = -33,
    dskFulErr = -34,
    nsvErr = -35,
    ioErr = -36,
    bdNamErr = -37,
    fnOpnErr = -38,
    eofErr = -39,
    posErr = -40,
    tmfoErr = -42,
    fnfErr = -43,
    wPrErr = -44,
    fLckdErr = -45,
    vLckdErr = -46,
    fBsyErr = -47,
    dupFNErr = -48,
    opWrErr = -49,
    rfNumErr = -51,
    permErr = -54,
    wrPermErr = -61,
    fsDataTooBigErr = -1310, // A file larger than its reader takes.
    dirNFErr = -120,
    // Resources.
    resNotFound = -192,
    resFNotFound = -193,
    addResFailed = -194,
    mapReadErr = -199,
    resourceInMemory = -188,
    // QuickDraw.
    cMatchErr = -150,
    cTempMemErr = -151,
    cNoMemErr = -152,
    cRangeErr = -153,
    cProtectErr = -154,
    cDevErr = -155,
    cResErr = -156,
    // Apple events.
    errAEDescNotFound = -1701,
    errAEParamMissed = -1715,
    errAENotAEDesc = -1704,
    errAEEventNotHandled = -1708,
    errAEWrongDataType = -1703,
    // Gestalt.
    gestaltUndefSelectorErr = -5551,
    // Internet Config.
    icPrefNotFoundErr = -666,
    icPermErr = -667,
    icTruncatedErr = -668,
    icPrefDataErr = -670,
    icNoPerm = -667,
};

enum : OSStatus {
    eventNotHandledErr = -9874,
    eventLoopTimedOutErr = -9875,
};

// The program's own codes.
enum : OSErr {
    // A cache entry whose file is still being downloaded has no file yet.
    kErrCacheNoFileYet = -58,
    // The world connection was closed because of the content settings; what else arrived is dropped.
    kErrClosedByContentSettings = -3260,
    // A path was longer than its buffer or the path limit.
    kErrPathTooLong = -1410,
    // A picture or icon's data could not be decoded.
    kErrBadImage = -3270,
    // Mark-up nested deeper than its parser follows.
    kErrMarkupTooDeep = -3290,
};
