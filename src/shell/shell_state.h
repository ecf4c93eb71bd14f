#pragma once
// Process-wide switches set once by the entry point and read everywhere afterwards.
#include <cstdint>
#include <string>

namespace BEXMOND {

extern char g_errorLogFileName[256];  // from "-errlog="; empty means the default log file
extern bool g_interactive;            // false once "-ni" or "/ni" is seen
extern uint32_t g_debugMask;          // bits 2, 4, 8 for debug1..3
extern bool g_debugEnabled;
extern bool g_stopOnFailedRead;       // cleared by the entry point before parsing
extern std::string g_arguments;       // the command line after the program's name, for the audit

// The debug-level scan over a list of words ("-debug1" ... "/debug3").
void SetDebugLevel(int count, const char* const* words);

}  // namespace BEXMOND
