// KernelPaths: the kernels of one vector family (MD5 lanes, yEnc, CRC-32, GF(2^16), line
// scans) that this processor runs, for tests that hold each against the portable one. A
// kernel the processor cannot run is said on standard output, once per test, so that a run
// on a narrower machine shows what it left untested instead of passing silently.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <vector>

namespace plimsa::test {

template <class Kernel, class Available, class Name>
std::vector<Kernel> runnableKernels(const char* family, std::initializer_list<Kernel> all, Available available,
                                    Name name) {
  std::vector<Kernel> runnable;
  for (const Kernel kernel : all) {
    if (available(kernel)) {
      runnable.push_back(kernel);
    } else {
      const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
      std::printf("[  UNTESTED ] %s: the %s %s kernel, which this processor cannot run\n",
                  test != nullptr ? test->name() : "", family, name(kernel));
    }
  }
  return runnable;
}

}  // namespace plimsa::test
