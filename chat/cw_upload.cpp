// Uploads of files to the world.

#include "chat/cw_upload.h"

#include "chat/cw_room.h"
#include "platform/event/event.h"

#include "platform/memory/memory.h"
#include "platform/pstring.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

CwUploadRec* cwFindUpload(CwInfoHdl record, char const* name)
{
    for (CwUploadRec* u = (*record)->uploads; u; u = u->next) {
        if (std::strcmp(u->name, name) == 0)
            return u;
    }
    return nullptr;
}

void cwUnlinkUpload(CwInfoHdl record, CwUploadRec* upload)
{
    for (CwUploadRec** link = &(*record)->uploads; *link; link = &(*link)->next) {
        if (*link == upload) {
            *link = upload->next;
            return;
        }
    }
}

void cwFreeUpload(CwUploadRec* upload)
{
    (void)FSClose(upload->fileRef); // Ignored: a file read to its end closes.
    DisposePtr(reinterpret_cast<Ptr>(upload));
}

// Ends an upload that failed: logged, file closed, never deleted (the world does not have it all).
void cwFailUpload(CwInfoHdl record, CwUploadRec* upload, char const* what, OSErr err)
{
    std::string line = std::string(what) + " \"" + upload->name + "\"";
    CwLogError((*record)->window, line.c_str(), err);
    cwUnlinkUpload(record, upload);
    cwFreeUpload(upload);
}

void cwStatusText(CwInfoHdl record, char const* text)
{
    Str255 p;
    platform::ToPascal(text, p);
    CwSetStatus((*record)->window, p, false);
}

}

OSErr CwUpload(WindowRef window, FSSpec const* file, char const* name, uint8_t deleteAfter, uint8_t roomDescription)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    return chat::StartUpload(record, file, name, deleteAfter, roomDescription);
}

OSErr chat::StartUpload(CwInfoHdl record, FSSpec const* file, char const* name, uint8_t deleteAfter,
    uint8_t roomDescription)
{
    if (!file || !name)
        return paramErr;
    size_t nameLength = std::strlen(name);
    // The name travels in a 32-byte field with its terminator; a second upload of the same name
    // could not tell its acknowledgements from the first one's.
    if (nameLength == 0 || nameLength >= kCwUploadNameSize || cwFindUpload(record, name))
        return paramErr;
    int16_t ref = 0;
    if (OSErr err = FSpOpenDF(file, fsRdPerm, &ref); err != noErr)
        return err;
    // The file's size is checked before the world hears of the upload: a refusal after 'sUpl'
    // would leave the world waiting for a file that never comes.
    long size = 0;
    if (OSErr err = GetEOF(ref, &size); err != noErr || size < 0 || uint64_t(size) > 0xFFFFFFFFu) {
        (void)FSClose(ref); // Ignored: opened for reading.
        return err != noErr ? err : OSErr(paramErr);
    }
    auto* upload = reinterpret_cast<CwUploadRec*>(NewPtrClear(sizeof(CwUploadRec)));
    if (!upload) {
        (void)FSClose(ref); // Ignored: opened for reading.
        return memFullErr;
    }
    upload->fileRef = ref;
    // The world is told the name first; the segments follow from the heartbeat.
    if (OSErr err = cwSend(record, PrCode("sUpl"), name, uint32_t(nameLength + 1), 1); err != noErr) {
        cwFreeUpload(upload);
        return err;
    }
    upload->file = *file;
    upload->deleteAfter = deleteAfter;
    std::memcpy(upload->name, name, nameLength + 1);
    if (roomDescription)
        std::snprintf((*record)->roomDescName, sizeof (*record)->roomDescName, "%s", name);
    // The upload joins the window's list, sent a segment at a time.
    upload->fileSize = uint32_t(size);
    upload->next = (*record)->uploads;
    (*record)->uploads = upload;
    // A room description sent up shows at once as the room it describes.
    if (roomDescription)
        cwResetRoom((*record)->window);
    return noErr;
}

void cwUploadAck(CwInfoHdl record, char const* name)
{
    CwUploadRec* upload = cwFindUpload(record, name);
    if (!upload)
        return;
    if (!upload->done) {
        upload->ready = 1;
        return;
    }
    cwUnlinkUpload(record, upload);
    FSSpec file = upload->file;
    bool remove = upload->deleteAfter;
    cwFreeUpload(upload);
    if (remove) {
        if (OSErr err = FSpDelete(&file); err != noErr)
            CwLogError((*record)->window, "deleting the uploaded file", err);
    }
    cwStatusText(record, "");
}

void chat::PumpUploads(CwInfoHdl record)
{
    if (!(*record)->uploads)
        return;
    uint8_t segment[kCwSegmentOverhead + kCwSegmentData];
    uint64_t total = 0;
    uint64_t sent = 0;
    // Each upload that is ready sends its next segment.
    CwUploadRec* next = nullptr;
    for (CwUploadRec* u = (*record)->uploads; u; u = next) {
        next = u->next;
        total += u->fileSize;
        if (u->ready) {
            platform::WakeSoon(); // One segment a pass, at the busy cadence.
            std::memset(segment, 0, sizeof segment);
            long count = kCwSegmentData;
            OSErr err = FSRead(u->fileRef, &count, segment + kCwSegmentHeader);
            if (err != noErr && err != eofErr) {
                // The world would store a cut file as whole: the upload ends here instead.
                cwFailUpload(record, u, "reading the upload", err);
                continue;
            }
            u->bytesSent += uint32_t(count);
            std::memcpy(segment, u->name, kCwUploadNameSize);
            segment[32] = uint8_t(count >> 8);
            segment[33] = uint8_t(count);
            uint32_t number = u->segmentNumber++;
            segment[36] = uint8_t(number >> 24);
            segment[37] = uint8_t(number >> 16);
            segment[38] = uint8_t(number >> 8);
            segment[39] = uint8_t(number);
            if (uint32_t(count) < kCwSegmentData) {
                segment[40] = 1;
                u->done = 1;
            }
            u->ready = 0;
            err = cwSend(record, PrCode("fSeg"), segment, kCwSegmentOverhead + uint32_t(count), 1);
            if (err != noErr) {
                cwFailUpload(record, u, "sending the upload", err);
                continue;
            }
        }
        sent += u->bytesSent;
    }
    // The status line shows how much of the uploads has gone.
    if (total || sent) {
        char sentText[kCwSizeStrLen];
        char totalText[kCwSizeStrLen];
        char status[2 * kCwSizeStrLen + 16];
        std::snprintf(status, sizeof status, "Uploading: %s of %s", cwSizeStr(sentText, sent), cwSizeStr(totalText, total));
        cwStatusText(record, status);
    }
}

void chat::EndUploads(CwInfoHdl record)
{
    while (CwUploadRec* u = (*record)->uploads) {
        (*record)->uploads = u->next;
        cwFreeUpload(u);
    }
}

OSErr chat::HandleFAck(CwInfoHdl record, PayloadReader& payload)
{
    char name[256];
    payload.CString(name, sizeof name);
    cwUploadAck(record, name);
    return noErr;
}
