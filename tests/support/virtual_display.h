#pragma once
// A virtual X server (Xvfb) on a display number of its own choosing, stopped with the object.
// name() is empty when it could not start (tests then skip).

#include <sys/types.h>

#include <string>

namespace testsupport {

class VirtualDisplay {
public:
    // size as Xvfb takes it: WIDTHxHEIGHTxDEPTH.
    explicit VirtualDisplay(char const* size = "1024x768x24");
    ~VirtualDisplay();
    VirtualDisplay(VirtualDisplay const&) = delete;
    VirtualDisplay& operator=(VirtualDisplay const&) = delete;

    std::string const& name() const { return m_name; }

private:
    pid_t m_server { -1 };
    std::string m_name;
};

}
