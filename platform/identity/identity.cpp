/*
 * Keeps one process-wide application name, which the setter replaces and the getter returns by
 * reference, not as a copy.
 */
#include "platform/identity/identity.h"

namespace platform {

namespace {

std::string& Name()
{
    static std::string* name = new std::string("Application"); // Never destroyed: read during exit.
    return *name;
}

}

void SetApplicationName(std::string name)
{
    Name() = std::move(name);
}

std::string const& ApplicationName()
{
    return Name();
}

}
