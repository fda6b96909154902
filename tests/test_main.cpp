// Every test must give back every counted block it took.
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/uMemoryEx.h"

namespace {
// Filled by the listener after each test and printed once all tests have run.
std::vector<std::string> GLeakers;

class TLeakCheck : public testing::EmptyTestEventListener {
  int64_t FBefore = 0;
  // Remembers the counted total before each test, so a test's net change in either direction is
  // reported.
  void OnTestStart(const testing::TestInfo&) override { FBefore = MemoryEx::AllocatedBytes(); }
  void OnTestEnd(const testing::TestInfo& AInfo) override {
    const int64_t After = MemoryEx::AllocatedBytes();
    if (After != FBefore)
      GLeakers.push_back(std::string(AInfo.test_suite_name()) + "." + AInfo.name() + " kept " +
                         std::to_string(After - FBefore) + " counted bytes");
  }
};
} // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new TLeakCheck);
  int Result = RUN_ALL_TESTS();
  for (const auto& L : GLeakers)
    std::cerr << "LEAK: " << L << std::endl;
  // Bytes still counted after every test, such as those held by globals, also fail the run and
  // trigger CheckMemoryLeak.
  if (!GLeakers.empty() || MemoryEx::AllocatedBytes() != 0) {
    MemoryEx::CheckMemoryLeak();
    Result = 1;
  }
  return Result;
}
