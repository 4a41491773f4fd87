// SampleWords: the texts of the sample server and of the switch between it and the user's own
// library.
#pragma once

#include <string>

#include "core/base/Brand.h"

namespace plimsa::ui {

struct SampleWords {
  static constexpr const char* setUpReal = "Set up a real server";
  static constexpr const char* backToMine = "Back to my server";
  static constexpr const char* downloadsRunning =
      "Downloads are running, or being checked, repaired or unpacked. Let them finish or stop them first, then try "
      "the sample server.";
  static constexpr const char* stillOpening =
      "Your header list is still being opened. Try the sample server again in a moment.";
  static constexpr const char* leaveQuestion = "Sample downloads are still running. Leave the sample anyway?";
  static constexpr const char* leaveQuestionHelp =
      "Leaving ends them and removes the sample's files. Your own settings and downloads are not touched.";
  static constexpr const char* leaveAnyway = "Leave the Sample";
  static constexpr const char* stay = "Stay";
  static constexpr const char* couldNotStart = "The sample server could not start: ";
  // The window's title while the sample runs.
  static const std::string& windowTitle() {
    static const std::string text = std::string(Brand::appName) + " - Sample server";
    return text;
  }
  // The alert for files from outside the sample folder while the sample runs.
  static const std::string& fileKept() {
    static const std::string text = std::string(
                                        "You are trying the sample server. This file is kept for your own setup: it "
                                        "opens when you leave the sample (\"") +
                                    backToMine + "\" or \"" + setUpReal + "\").";
    return text;
  }
};

}  // namespace plimsa::ui
