// A store opened on the test's program folder for the length of one test, its
// notifications going to an observer of the test's own kind. `Base` holds the folder, so
// the folder is there before the store opens and after it closes.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "store/share_store.h"
#include "temp_program_folder.h"

namespace parvane::testing {

// A test with a temporary program folder of the shipped files.
class WithProgramFolder : public ::testing::Test {
 protected:
  TempProgramFolder folder_;
};

template <typename Observer, typename Base = WithProgramFolder>
class OpenStoreTest : public Base {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.StoreOpen());
    store_.SetObserver(observer_);
  }
  void TearDown() override {
    store_.SetObserver(nullptr);
    store_.StoreClose();
  }

  ShareStore store_;
  std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
};

}  // namespace parvane::testing
