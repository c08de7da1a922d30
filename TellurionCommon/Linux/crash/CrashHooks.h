#pragma once

// The host program's crash hooks: the callbacks its crash handler calls and its terminate
// handler (what the run time calls on a pure-virtual call or an unhandled exception).
bool filterCallback(void* context);
bool dumpCallback(const char* dumpFolder, const char* dumpId, void* context, bool succeeded);
// Logs the coming crash, then aborts, so that the crash handler writes a dump.
[[noreturn]] void pureCallHandler();
