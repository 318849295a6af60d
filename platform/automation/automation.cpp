/*
 * Keeps one replaceable probe per ShownText value in an array indexed by it, so a new kind needs
 * another slot.
 */
#include "platform/automation/automation.h"

namespace platform {

namespace {

ShownTextProbe g_probes[2];

}

void SetShownTextProbe(ShownText kind, ShownTextProbe probe)
{
    g_probes[size_t(kind)] = std::move(probe);
}

bool IsTextShown(ShownText kind, std::string const& macRomanText)
{
    ShownTextProbe const& probe = g_probes[size_t(kind)];
    return probe && probe(macRomanText);
}

}
