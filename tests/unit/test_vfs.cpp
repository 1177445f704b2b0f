// Path resolution over the mount table: longest mounts first, the root mount
// catching everything else, relative paths going to the current mount.
#include <gtest/gtest.h>

#include <cstring>

#include "extmod/vfs.h"
#include "py/ovstate.h"

namespace {

// The table is linked by hand and needs no VM; small integers stand in for the mounted objects
// because only paths are resolved. The records are members, so every test gets fresh ones, and
// TearDown clears the global pointers before they are destroyed.
class vfs_lookup : public ::testing::Test {
protected:
    ov_vfs_mount_t root{"/", 1, ov_obj_new_small_int(1), nullptr};
    // The number is the length of the path. This record precedes root because the longer path has
    // to be tried first.
    ov_vfs_mount_t sd{"/sd", 3, ov_obj_new_small_int(2), &root};
    void SetUp() override {
        OV_STATE_VM(vfs_mount_table) = &sd;
        OV_STATE_VM(vfs_cur) = nullptr;
    }
    void TearDown() override {
        OV_STATE_VM(vfs_mount_table) = nullptr;
        OV_STATE_VM(vfs_cur) = nullptr;
    }
};

TEST_F(vfs_lookup, resolves_to_the_mount_and_the_path_inside_it) {
    // "/sdx" begins with "/sd" but goes on with neither a slash nor the end of the string, so it
    // belongs to root.
    struct {
        const char *path;
        ov_vfs_mount_t *want;
        const char *inner;
    } cases[] = {
        {"/sd/x", &sd, "/x"},        {"/sdx", &root, "/sdx"}, {"/sd", &sd, "/"},
        {"/sd/", &sd, "/"},          {"/lib/a.py", &root, "/lib/a.py"},
        {"code.py", &root, "code.py"},  // no current mount: taken as absolute
        {"sd/y", &sd, "/y"},
    };
    for (const auto &c : cases) {
        const char *inner = nullptr;
        EXPECT_EQ(ov_vfs_lookup_path(c.path, &inner), c.want) << c.path;
        EXPECT_STREQ(inner, c.inner) << c.path;
    }
}

TEST_F(vfs_lookup, the_tree_root_and_missing_mounts) {
    const char *inner = "unset";
    // A null result means the root of the whole tree, which is distinct from OV_VFS_NONE, where no
    // mount matches.
    EXPECT_EQ(ov_vfs_lookup_path("/", &inner), nullptr);
    EXPECT_EQ(ov_vfs_lookup_path("", &inner), nullptr);
    OV_STATE_VM(vfs_mount_table) = &sd;
    sd.next = nullptr;  // nothing at "/"
    EXPECT_EQ(ov_vfs_lookup_path("/lib", &inner), OV_VFS_NONE);
    EXPECT_EQ(ov_vfs_lookup_path("/sd/a", &inner), &sd);
    EXPECT_STREQ(inner, "/a");
}

TEST_F(vfs_lookup, relative_paths_go_to_the_current_mount_unchanged) {
    OV_STATE_VM(vfs_cur) = &sd;
    const char *inner = nullptr;
    EXPECT_EQ(ov_vfs_lookup_path("a/b", &inner), &sd);
    // No slash is put in front, unlike the case without a current mount.
    EXPECT_STREQ(inner, "a/b");
    EXPECT_EQ(ov_vfs_lookup_path("", &inner), &sd);
    EXPECT_STREQ(inner, "");
    EXPECT_EQ(ov_vfs_lookup_path("/lib", &inner), &root);
    EXPECT_STREQ(inner, "/lib");
}

}  // namespace
