// A recording scripting plugin for the script tests. It "runs" a script by reading directives
// from its text, "key=value" separated by ';':
//   refuse=N   BRM_PrepScript answers N          out=T / in=T  rewrites outgoing / incoming chat
//   handle=K   sets handled for key|down|up        ("-" empties, "#N" makes N letters 'x')
//   stop=L     stops the drawing at layer L      state=N       leaves N as the new spot state
//   throw=E    throws in entry point E           say=T         says T from its outgoing chat
// Every call is appended as "S <script name> <event> <details>" to the file PROBE_LOG names.

#include "plugins/include/brm_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Each script's text becomes a table of directives when it is prepared, and the later script calls
// are answered from that table. A script's handle is its place in g_scripts plus one. The calls
// that take a handle go through Enter first, which finds the record, logs the call and throws if
// the directives ask for it, before an answer is written. A plugin refcon is an index into g_apis,
// through which drawing and speech reach the right service object.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef PROBE_LANG
#define PROBE_LANG "Python"
#endif

namespace {

struct ScriptRec {
    std::string name;
    std::map<std::string, std::string> say;
    // Cleared by BRM_ScriptDel. The record itself stays in the vector, so the handles of the other
    // scripts keep their meaning.
    bool live = true;
};

std::vector<ScriptRec> g_scripts;
BrmApi* g_apis[16];
int g_apiCount = 0;

// Opens and closes the log for each line, so that a line is written out before the call it
// describes goes on. Without PROBE_LOG nothing is recorded.
void Note(std::string const& line)
{
    if (char const* path = std::getenv("PROBE_LOG"))
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
}

// The reference holds only until the next BRM_PrepScript, whose push_back may move the records.
ScriptRec& Script(BrmRefCon handle)
{
    // Handles run from 1 to the vector's size. Testing for 0 first keeps handle - 1 from wrapping
    // round.
    if (handle == 0 || handle > g_scripts.size() || !g_scripts[handle - 1].live)
        throw std::logic_error("unknown script handle");
    return g_scripts[handle - 1];
}

// A missing directive and one with an empty value both come back as an empty string.
std::string Get(ScriptRec const& s, char const* key)
{
    auto it = s.say.find(key);
    return it == s.say.end() ? std::string() : it->second;
}

// Logs before it throws, so a call that ends in an exception still leaves its line.
void Enter(BrmRefCon handle, char const* event, std::string const& details = {})
{
    ScriptRec& s = Script(handle);
    Note("S " + s.name + " " + event + (details.empty() ? "" : " " + details));
    if (Get(s, "throw") == event)
        throw std::runtime_error(event);
}

// Without a directive the text stays as it came. "#3" turns it into "xxx". The caller's buffer
// must have room for the replacement and its terminating zero.
void Rewrite(ScriptRec const& s, char const* key, char* text)
{
    std::string const to = Get(s, key);
    if (to == "-")
        text[0] = 0;
    else if (!to.empty() && to[0] == '#')
        std::memset(text, 'x', size_t(std::atoi(to.c_str() + 1))), text[std::atoi(to.c_str() + 1)] = 0;
    else if (!to.empty())
        std::strcpy(text, to.c_str());
}

}

PROBE_EXPORT int32_t BRM_Init(PlModuleInfoRec* info, const char*)
{
    std::strcpy(info->name, "Script Probe");
    std::strcpy(info->scriptLanguage, PROBE_LANG);
    return 0;
}

PROBE_EXPORT int32_t BRM_GetRefCon(BrmApi* api, uint32_t, BrmRefCon* refcon)
{
    int const n = g_apiCount < 16 ? g_apiCount++ : 15;
    g_apis[n] = api;
    *refcon = BrmRefCon(n);
    return 0;
}

PROBE_EXPORT int32_t BRM_PrepScript(BrmRefCon, char* name, char* fileName, char* text, BrmRefCon* script)
{
    ScriptRec s;
    s.name = name;
    std::string const all = text;
    // For "out=hi;stop=3" the first part is 0 to 6 and the second 7 to 13; at then becomes 14,
    // past the end, and the loop stops.
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(';', at);
        if (end == std::string::npos)
            end = all.size();
        std::string const part = all.substr(at, end - at);
        // Splits at the first '=', so a value may contain more of them. A part without '=' is
        // skipped, and a repeated key keeps its last value.
        if (size_t eq = part.find('='); eq != std::string::npos)
            s.say[part.substr(0, eq)] = part.substr(eq + 1);
        at = end + 1;
    }
    Note("S " + s.name + " Prep " + fileName + " " + all);
    // atoi gives 0 for a missing directive, which accepts the script. A refused script is logged
    // but gets no handle.
    if (int32_t refuse = std::atoi(Get(s, "refuse").c_str()))
        return refuse;
    g_scripts.push_back(s);
    *script = g_scripts.size();
    return 0;
}

PROBE_EXPORT int32_t BRM_ScriptDel(BrmRefCon, BrmRefCon script)
{
    // If this throws, the script stays live.
    Enter(script, "Del");
    Script(script).live = false;
    return 0;
}

PROBE_EXPORT int32_t BRM_ScriptEvent(BrmRefCon, void* event, uint8_t* handled, BrmRefCon script)
{
    PlScriptEventRec const* e = static_cast<PlScriptEventRec const*>(event);
    std::string kind = e->kind == kBrmScriptKey ? "key" : e->kind == kBrmScriptMouseDown ? "down" : "up";
    std::string details = kind + " " + (e->kind == kBrmScriptKey
        ? std::to_string(e->u.key.charCode) + " " + std::to_string(e->u.key.keyCode) + " " + std::to_string(e->u.key.modifiers)
        : std::to_string(e->u.where.h) + "," + std::to_string(e->u.where.v));
    Enter(script, "Event", details + " " + std::to_string(e->unused));
    if (Get(Script(script), "handle") == kind)
        *handled = 1;
    return 0;
}

PROBE_EXPORT int32_t BRM_ScriptSignOn(BrmRefCon, BrmRefCon script)
{
    Enter(script, "SignOn");
    return 0;
}

PROBE_EXPORT int32_t BRM_ScriptEnter(BrmRefCon, uint32_t userID, BrmRefCon script)
{
    Enter(script, "Enter", std::to_string(userID));
    return 0;
}

PROBE_EXPORT int32_t BRM_ScriptLeave(BrmRefCon, uint32_t userID, BrmRefCon script)
{
    Enter(script, "Leave", std::to_string(userID));
    return 0;
}

PROBE_EXPORT int32_t BRM_ScriptRender(BrmRefCon refcon, GrafPtr, GDHandle, int32_t layer, BrmRefCon script,
                                      uint8_t* stop)
{
    Enter(script, "Render", std::to_string(layer));
    // The empty check matters because atoi of an empty string is 0, which would stop the drawing
    // at layer 0.
    std::string const at = Get(Script(script), "stop");
    if (!at.empty() && std::atoi(at.c_str()) == layer) {
        *stop = 1;
        // Leaves a colour behind, which the program must put back.
        g_apis[refcon]->DVF_RGBForeColor(255, 0, 0);
    }
    return 0;
}

PROBE_EXPORT int32_t BRM_ScriptInChat(BrmRefCon, uint32_t speaker, char* text, BrmRefCon script)
{
    // Logged before Rewrite, so the log shows the text as it arrived.
    Enter(script, "InChat", std::to_string(speaker) + " " + text);
    Rewrite(Script(script), "in", text);
    return 0;
}

PROBE_EXPORT int32_t BRM_ScriptOutChat(BrmRefCon refcon, char* text, BrmRefCon script)
{
    Enter(script, "OutChat", text);
    Rewrite(Script(script), "out", text);
    if (std::string const say = Get(Script(script), "say"); !say.empty())
        g_apis[refcon]->DVBR_Say(say.c_str());
    return 0;
}

PROBE_EXPORT int32_t BRM_ScriptSpotHit(BrmRefCon, int16_t spotID, BrmRefCon script)
{
    Enter(script, "SpotHit", std::to_string(spotID));
    return 0;
}

PROBE_EXPORT int32_t BRM_ScriptSpotHitEx(BrmRefCon, int16_t spotID, BrmRefCon script)
{
    Enter(script, "SpotHitEx", std::to_string(spotID));
    return 0;
}

PROBE_EXPORT int32_t BRM_ScriptStateChange(BrmRefCon, int16_t spotID, int16_t* state, BrmRefCon script)
{
    Enter(script, "StateChange", std::to_string(spotID) + " " + std::to_string(*state));
    // Testing for an empty string, not for zero, lets "state=0" set the state to 0.
    if (std::string const to = Get(Script(script), "state"); !to.empty())
        *state = int16_t(std::atoi(to.c_str()));
    return 0;
}
