// MountRights: lets a case that mounts a file system of its own (a tmpfs) run for an ordinary
// user. Run so, the case is run again by a child: this test program, given only that case,
// as root of a user and a mount namespace of its own (`unshare --map-root-user --mount`),
// where it may mount and nobody else sees the mounts; the case here takes the child's
// outcome. Run by root, and in that child, the case simply runs on. A machine that allows
// no user namespace skips the case and says so.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace plimsa::test {

struct ElsewhereOutcome {
  enum Kind { runHere, passed, skipped, failed } kind = runHere;
  std::string text;  // why it was skipped, or what failed
};

// Runs the current case in the child when this process may not mount.
ElsewhereOutcome runWhereMountsAreAllowed();

}  // namespace plimsa::test

// The first statement of a case that mounts (in its body: a skip or a return in SetUp would
// not keep the body from running).
#define PLIMSA_CASE_MOUNTS()                                                                        \
  if (const ::plimsa::test::ElsewhereOutcome elsewhere_ = ::plimsa::test::runWhereMountsAreAllowed(); \
      elsewhere_.kind != ::plimsa::test::ElsewhereOutcome::runHere) {                               \
    if (elsewhere_.kind == ::plimsa::test::ElsewhereOutcome::skipped) GTEST_SKIP() << elsewhere_.text; \
    if (elsewhere_.kind == ::plimsa::test::ElsewhereOutcome::failed) ADD_FAILURE() << elsewhere_.text; \
    return;                                                                                         \
  }
