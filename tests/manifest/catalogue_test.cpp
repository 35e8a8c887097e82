// The permission catalogue compared whole with the hand-written fixture: every manifest, permission,
// default-set member and their order.
#include <gtest/gtest.h>

#include "catalogue_description.hpp"
#include "manifest/permissions.hpp"

namespace tarnwick::manifest {
namespace {

using base::Json;
using namespace fixture;

TEST(Catalogue, equals_the_fixture_in_every_manifest_permission_and_default_set_member) {
    const Json built = describe(permission_manifests());
    const Json expected = expected_catalogue();
    ASSERT_EQ(built.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i][0].get<std::string>());
        EXPECT_EQ(built[i][0], expected[i][0]);
        EXPECT_EQ(built[i][1]["default_set"], expected[i][1]["default_set"]);
        EXPECT_EQ(built[i][1]["permissions"], expected[i][1]["permissions"]);
        EXPECT_EQ(built[i][1]["permission_sets"], 0);
        EXPECT_EQ(built[i][1]["extra"], nullptr);
    }
}

}  // namespace
}  // namespace tarnwick::manifest
