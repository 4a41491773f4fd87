// PlimsaMain: where the program starts. It reads the command line once and does one of
// these things: prints its usage ("--help") or its version ("--version"), refuses an
// unknown switch, writes the icon files into a folder ("--make-icon" and a folder), runs the
// self-check against the built-in news server ("--selfcheck" with "--demo"), or runs the
// window. All but the last two end before any application object exists.
#pragma once

namespace plimsa::ui::PlimsaMain {

inline constexpr const char* selfCheckRefused =
    "--selfcheck only runs together with --demo (it never touches a real server).";

// The process's exit status.
int run(int argc, char** argv);

}  // namespace plimsa::ui::PlimsaMain
