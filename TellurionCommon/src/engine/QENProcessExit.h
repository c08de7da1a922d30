#pragma once

#include <cstddef>
#include <memory>
#include <string>

class QENWrapper;

// Every engine that holds a running SDK, so that none is left running when the process ends or
// the library that holds the engine's code is unloaded.
//
// Why: the SDK is a library with statics of its own (its event registry, for one), and exit()
// runs the destructors of statics newest first while threads go on running. An engine still up
// then has its event thread take an event the SDK's registry has already freed, and the engine's
// own code may be unmapped under the thread when its library is unloaded. So the engines are
// ended first, by an exit handler: handlers run newest first, and at a library's unload (dlclose)
// those of that library run, so one registered after the SDK made its statics runs before their
// destructors. The handler is registered once per process (per load of the library that holds
// this code), by the first engine that starts the SDK; so that no statics of the SDK are made
// after it, that first start keeps the SDK's library loaded until the process ends (a destroy
// lets go of its own hold only; a later start finds the library, and its statics, as they were).
// The SDK is expected to have made what it frees at exit by the time its first start returns,
// and a process to load one SDK library. A program still ends its engines itself where it can
// (the host's controller, a plug-in's NP_Shutdown through endAll()); the handler catches the rest
// (exit() from anywhere, a page that keeps the call object).
//
// State: the set of covered engines changes on cover() (init, once the SDK runs), forget() (when
// the engine lets go of the SDK: destroy, a refused start, the destructor) and endAll(). Held as
// weak references, so an engine that goes away on its own is never reached. The first cover()
// also keeps the library and registers the handler; nothing undoes either.
//
// Threads: any; endAll() must not run on an engine's event thread (that engine is skipped, as
// its thread cannot join itself).
namespace QENProcessExit {

// Covers `engine`, whose SDK, loaded from `sdkLibraryPath`, has just started.
void cover(const std::weak_ptr<QENWrapper>& engine, const std::string& sdkLibraryPath);
void forget(const QENWrapper* engine);
// Destroys every covered engine: its event thread is joined, its queued events are given back,
// its core is destroyed and the SDK is released. Returns how many engines it destroyed.
std::size_t endAll();

}  // namespace QENProcessExit
