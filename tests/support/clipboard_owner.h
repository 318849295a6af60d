#pragma once
// Another program holding the X clipboard, in a process of its own on a given display: it owns
// CLIPBOARD and answers requests for "image/png" as a real program might, well or badly.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// How the other program answers a request for "image/png".
enum class OwnerAnswer : uint8_t {
    Whole,   // The bytes in one property.
    Pieces,  // INCR: a size bound, then the bytes a piece at a time.
    Silent,  // Never answers.
    Refuse,  // Has no picture.
    LateOnce, // The first request answered whole after lateMs, the rest never.
};

struct OwnerSpec {
    OwnerAnswer answer { OwnerAnswer::Whole };
    std::string bytes;
    size_t piece { 4096 };
    unsigned long bound { 0 }; // The INCR size bound; 0: the true size.
    int piecesThenSilence { -1 }; // INCR pieces sent before it stops answering; -1: all.
    int lateMs { 0 };
    std::string text; // Offered as UTF8_STRING too, when not empty.
};

// Started with the object (ready() once it owns the clipboard), killed with it.
class ClipboardOwner {
public:
    ClipboardOwner(std::string const& display, OwnerSpec const& spec);
    ~ClipboardOwner();
    ClipboardOwner(ClipboardOwner const&) = delete;
    ClipboardOwner& operator=(ClipboardOwner const&) = delete;
    bool ready() const { return m_ready; }

private:
    pid_t m_pid { -1 };
    bool m_ready { false };
};

}
