#include <gtest/gtest.h>

#include "common/common.h"

namespace parvane {
namespace {

TEST(AddressLine, WithoutEndpointShowsTheLocalAddresses) {
  std::vector<std::string> local;
  LocalAddresses(local);
  // The stale entry shows that the list is replaced, not appended to.
  std::vector<std::string> addresses{"stale"};
  std::string expected = "http://";
  for (std::size_t i = 0; i < local.size(); ++i) expected += (i > 0 ? " | " : "") + local[i];
  EXPECT_EQ(AddressLine(80, "", addresses), expected);
  EXPECT_EQ(addresses, local);
  EXPECT_EQ(AddressLine(8080, "", addresses), expected + ":8080");
}

}  // namespace
}  // namespace parvane
