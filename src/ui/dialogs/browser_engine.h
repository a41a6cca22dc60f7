#pragma once

// The browser engine (Chromium inside Qt WebEngine) refuses to start as root
// unless its sandbox is turned off.

// Called by the program's start-up before the application object is made: lets
// the engine share the windows' graphics contexts and, only when the program
// runs as root, turns the engine's sandbox off, saying so in one line on stderr.
void PrepareBrowserEngine();

// Adds "--no-sandbox" to QTWEBENGINE_CHROMIUM_FLAGS when asRoot and the flag is
// not there yet, printing the one line; true when it added the flag.
bool DisableSandboxWhenRoot(bool asRoot);
