#pragma once
// Uploads of files to the world, in segments: 'sUpl' names the upload, each 'FAck' with that name
// lets the next segment go, and the heartbeat's pump sends at most one 'fSeg' per ready upload and
// pass. The segment with fewer than 1024 data bytes is the last; the 'FAck' after it ends the upload.
//
// 'fSeg' payload (44 + n bytes, big-endian):
//   offset size field
//   0      32   name, C string, zero-filled
//   32     2    n, the data bytes (0 to 1024)
//   34     2    zero
//   36     4    segment number, from 0
//   40     1    last: 1 when n < 1024
//   41     n    data
//   41+n   3    zero
//
// Uploads belong to their connection: they end (files closed, nothing deleted) when it ends.

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"

#include <cstdint>

constexpr uint32_t kCwSegmentData = 1024;
constexpr uint32_t kCwSegmentHeader = 41;
constexpr uint32_t kCwSegmentOverhead = 44;
constexpr size_t kCwUploadNameSize = 32;  // Names of 32 characters or more are refused.

// One running upload, in the window's list (newest first).
struct CwUploadRec {
    CwUploadRec* next;
    uint32_t fileSize;       // When the upload started.
    uint32_t bytesSent;
    FSSpec file;
    char name[kCwUploadNameSize];
    int16_t fileRef;         // Open for reading, read front to back.
    uint8_t deleteAfter;     // Delete the file once the world has it all.
    uint8_t ready;           // The world asked for the next segment.
    uint32_t segmentNumber;
    uint8_t done;            // The last segment went.
};

// Starts an upload of file under name: opens it (its error), sends 'sUpl' (its error; -50 without
// a connection). A room description's name also becomes the window's description name, so that
// the world's 'FChn' for it reloads the room. paramErr for an empty name, one of 32 characters or
// more, or one already uploading; memFullErr.
[[nodiscard]] OSErr CwUpload(WindowRef window, FSSpec const* file, char const* name, uint8_t deleteAfter,
    uint8_t roomDescription);
// 'FAck' for the named upload: lets its next segment go, or ends it after the last one (the file
// deleted when asked, the status text cleared). An unknown name is ignored.
void cwUploadAck(CwInfoHdl record, char const* name);

namespace chat {

// CwUpload for a record (the window's own work once it is found).
[[nodiscard]] OSErr StartUpload(CwInfoHdl record, FSSpec const* file, char const* name, uint8_t deleteAfter,
    uint8_t roomDescription);

// The pump, once per heartbeat pass while connected: one segment for each ready upload, and the
// status text "Uploading: %s of %s". A read or send error ends that upload with a log line.
void PumpUploads(CwInfoHdl record);
// Ends every upload of the window: files closed, records freed, nothing deleted.
void EndUploads(CwInfoHdl record);
// The 'FAck' handler.
OSErr HandleFAck(CwInfoHdl record, PayloadReader& payload);

}
