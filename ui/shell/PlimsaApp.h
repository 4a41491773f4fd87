// PlimsaApp: the windowed program. It first decides whether it is the library's program (the
// library's lock, else its files go to the program that holds it and this launch ends), then
// listens for later launches, and only then builds the session (the demo against the
// built-in news server with "--demo", else the user's own library), the main window with its
// menu bar and the quit path, and runs Qt's event loop. A change of
// the session's model (to the sample server and back) rebuilds the window's content and
// starts the new model.
#pragma once

#include <functional>
#include <string>

namespace plimsa::ui {

class AppSession;
class CommandLine;
class DemoEnvironment;
class MainWindow;

namespace PlimsaApp {

// Called on the main thread once the window is open and later launches are listened for,
// right before the event loop runs: how a test looks at the running program from inside.
using Started = std::function<void(MainWindow&, AppSession&)>;

// Runs the window until the program quits; the process's exit status.
int run(int argc, char** argv, const CommandLine& line, const Started& started = {});
// Names the application: its file's name for settings and sockets, the product's name in
// window and dialog titles. Called once the application object exists.
void nameApplication();

// The window title for the model's demo environment: the program's name, with
// " - Sample server" for the sample and " (demo: made-up posts, no network)" for the demo.
std::string windowTitle(const DemoEnvironment* demo);

inline constexpr const char* demoStartFailure = "Demo mode could not start its stand-in news server: ";
inline constexpr const char* noDisplay =
    "There is no display to open Veldrian's window on; 'veldrian --demo' and 'veldrian --selfcheck --demo' "
    "also run without one (QT_QPA_PLATFORM=offscreen).";
// The sockets of the user's own program and of the demo, which never take each other's files.
inline constexpr const char* instanceName = "veldrian.socket";
inline constexpr const char* demoInstanceName = "veldrian-demo.socket";
// The locks: the library's beside its settings, the demo's in the runtime folder.
inline constexpr const char* lockName = "veldrian.lock";
inline constexpr const char* demoLockName = "veldrian-demo.lock";
// A launch waits this long for the library's program to take its files.
inline constexpr int handOverSeconds = 10;
inline constexpr const char* notTaken =
    "Veldrian is already running with this library, and it did not take the files of this launch.";

// The library's lock: beside the settings ($XDG_CONFIG_HOME/veldrian), which name the
// library's folders; the demo's in the runtime folder, empty when the desktop gives none.
std::string lockPath(bool demo);

}  // namespace PlimsaApp
}  // namespace plimsa::ui
